#pragma once

#include "app/ui-kit/QmdSettingsStyle.h"

#include <QLayout>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kit {

// A group of settings rows on an 18 pt rounded card; the card adds no padding.
class QmdSettingsCard : public QWidget
{
    Q_OBJECT

public:
    explicit QmdSettingsCard(QWidget *parent = nullptr);

    QVBoxLayout *contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QVBoxLayout *m_layout;
};

// The line between two rows of a card, inset 14 pt on both sides.
class QmdSettingsDivider : public QWidget
{
    Q_OBJECT

public:
    explicit QmdSettingsDivider(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Places a row's title and control: on one line when both fit at their ideal
// widths (with a 12 pt spacer and 12 pt spacings), otherwise the title above
// (wrapping) and the control at the trailing edge of its own line.
class QmdSettingsRowArrangement : public QLayout
{
    Q_OBJECT

public:
    QmdSettingsRowArrangement(QLabel *title, QWidget *control, QWidget *parent);
    ~QmdSettingsRowArrangement() override;

    settings::RowArrangement arrangementFor(int width) const;
    int titleIdealWidth() const;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect &rect) override;

private:
    QSize controlSize() const;

    QLabel *m_title;
    QList<QLayoutItem *> m_items; // title, control
};

// One settings row. The title is hidden from assistive technologies when the
// control already carries it.
class QmdSettingsRowLayout : public QWidget
{
    Q_OBJECT

public:
    QmdSettingsRowLayout(const QString &title, bool labelIsAccessibilityHidden, QWidget *content,
                         QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QWidget *content() const { return m_content; }
    settings::RowArrangement arrangement() const;
    QmdSettingsRowArrangement *arrangementLayout() const { return m_layout; }

private:
    QLabel *m_title;
    QWidget *m_content;
    QmdSettingsRowArrangement *m_layout;
};

} // namespace kit
