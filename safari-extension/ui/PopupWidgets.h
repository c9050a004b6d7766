#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QWidget>

class QVariantAnimation;

namespace safariextension::ui {

// The popover's text styles, derived from the widget's (body) font.
QFont popupBodyFont(QFont font);
QFont popupSemiboldFont(QFont font);
QFont popupCalloutFont(QFont font);
QFont popupCaptionFont(QFont font);

// A wrapping label; `secondary` draws it in the palette's secondary text
// colour (the placeholder role), following palette changes.
QLabel *popupLabel(const QString &text, const QFont &font, bool secondary, QWidget *parent);

// A hairline across the popover, in a faint tone of the text colour.
class PopupDivider : public QWidget
{
    Q_OBJECT

public:
    explicit PopupDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A small indeterminate progress indicator: spokes turning while it is shown.
class PopupProgressIndicator : public QWidget
{
    Q_OBJECT

public:
    static constexpr int side = 16;

    explicit PopupProgressIndicator(QWidget *parent = nullptr);

    bool spinning() const;
    QSize sizeHint() const override { return {side, side}; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation *m_turn;
    int m_step = 0;
};

// A small switch. It keeps no value of its own: a click asks for the other
// value through toggleRequested(), and the owner sets what it then shows.
class PopupSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit PopupSwitch(const QString &label, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {32, 18}; }

Q_SIGNALS:
    void toggleRequested(bool on);

protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent *event) override;
};

// A row of an optional progress indicator and a wrapping text that assistive
// technologies read as one element: the text.
class PopupStatusRow : public QWidget
{
    Q_OBJECT

public:
    explicit PopupStatusRow(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    void setBusy(bool busy);
    bool busy() const;

    QLabel *label() const { return m_label; }
    PopupProgressIndicator *progress() const { return m_progress; }

private:
    PopupProgressIndicator *m_progress;
    QLabel *m_label;
};

} // namespace safariextension::ui
