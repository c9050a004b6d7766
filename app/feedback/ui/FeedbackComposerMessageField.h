#pragma once

#include <QWidget>

class QLabel;

namespace kit {
class QmdTextArea;
}

namespace feedback::ui {

// The message editor and, from 9,000 counted scalars on, the counter under it
// ("9,000/10,000"), red past the limit. Typing is never blocked.
class FeedbackComposerMessageField : public QWidget
{
    Q_OBJECT

public:
    static constexpr int counterThreshold = 9000;
    static constexpr int limit = 10000;

    explicit FeedbackComposerMessageField(QWidget *parent = nullptr);

    // The Unicode scalars of the message without leading and trailing white
    // space and line breaks: what validation limits.
    static qsizetype messageCount(const QString &message);
    static QString counterText(qsizetype count);

    QString message() const;
    // Leaves the editor (and its cursor) alone when the text is unchanged.
    void setMessage(const QString &message);

    kit::QmdTextArea *textArea() const { return m_area; }
    QLabel *counter() const { return m_counter; }
    bool counterOverLimit() const { return m_overLimit; }

Q_SIGNALS:
    void messageEdited(const QString &message);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refreshCounter();

    kit::QmdTextArea *m_area;
    QLabel *m_counter;
    bool m_overLimit = false;
};

} // namespace feedback::ui
