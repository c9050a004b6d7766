#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;

namespace kit {

// The kit's multi-line field: an editor inset 9 × 8 pt in the input frame,
// a placeholder while empty, and margins whose clicks focus the editor. The
// editor's objectName is the identifier.
class QmdTextArea : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    QmdTextArea(const QString &title, const QString &identifier, const std::optional<QString> &accessibilityTitle,
                qreal height, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    bool focused() const;

    QPlainTextEdit *editor() const { return m_editor; }
    QLabel *placeholder() const { return m_placeholder; }

Q_SIGNALS:
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPlainTextEdit *m_editor;
    QLabel *m_placeholder;
};

} // namespace kit
