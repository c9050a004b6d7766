#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace window::ui {

// A centred explanation of why there is nothing to show: a symbol, a bold
// title, a secondary description and an optional button. All text is plain.
class ContentUnavailableView : public QWidget
{
    Q_OBJECT

public:
    explicit ContentUnavailableView(QWidget *parent = nullptr);

    void setContent(const QString &symbol, const QString &title, const QString &description);
    // No button when the title is empty.
    void setButton(const QString &title, bool prominent);
    // Fills its whole rectangle with the text background colour.
    void setOpaque(bool opaque) { m_opaque = opaque; update(); }

    QString symbol() const { return m_symbol; }
    QLabel *title() const { return m_title; }
    QLabel *description() const { return m_description; }
    QPushButton *button() const { return m_button; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    bool m_opaque = false;
    QWidget *m_icon;
    QLabel *m_title;
    QLabel *m_description;
    QPushButton *m_button;
};

} // namespace window::ui
