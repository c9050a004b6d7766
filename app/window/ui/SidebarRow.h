#pragma once

#include "app/model/LibraryRecords.h"

#include <QWidget>

class QLabel;
class QHBoxLayout;

namespace window::ui {

// One row of the sidebar's source list: a symbol, a title, and on the
// trailing side a count or a status accessory. Clicking it chooses its
// destination; the sidebar marks the chosen row.
class SidebarRow : public QWidget
{
    Q_OBJECT

public:
    SidebarRow(const QString &title, const QString &symbol, model::Destination destination, QWidget *parent = nullptr);

    const model::Destination &destination() const { return m_destination; }
    QString title() const;
    QString symbol() const { return m_symbol; }
    void setTitle(const QString &title);
    void setSymbol(const QString &symbol);
    // No count text when absent.
    void setCount(std::optional<qint64> count);
    QLabel *countLabel() const { return m_count; }

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;

Q_SIGNALS:
    void chosen(const model::Destination &destination);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Between the title and the count: subclasses add their accessories here.
    QHBoxLayout *row() const { return m_row; }
    // Extra painting under the content (drop highlight).
    virtual void paintBackground(QPainter &) {}

private:
    model::Destination m_destination;
    QString m_symbol;
    bool m_selected = false;
    QHBoxLayout *m_row;
    QWidget *m_icon;
    QLabel *m_title;
    QLabel *m_count;
};

} // namespace window::ui
