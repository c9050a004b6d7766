#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace updater {

// One window of the standard driver: a title, a sentence, optional release
// notes and progress, and a row of buttons. It is answered at most once: a
// button or closing the window runs its action, hides the window and reports
// answered(). All texts are shown as plain text.
class UpdaterDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UpdaterDialog(const QString &objectName, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setText(const QString &text);
    void setNotes(const QString &notes);
    // 0...1; nothing shows a busy bar.
    void setProgress(std::optional<double> fraction);
    void setDetail(const QString &detail);

    // A button that answers the window with `action`.
    QPushButton *addAnswer(const QString &objectName, const QString &text, std::function<void()> action,
                           bool isDefault = false);
    // A button that runs `action` on every press and leaves the window open.
    QPushButton *addButton(const QString &objectName, const QString &text, std::function<void()> action);
    // What closing the window answers; without it, closing only hides it.
    void setCloseAnswer(std::function<void()> action) { m_closeAnswer = std::move(action); }

    bool isAnswered() const { return m_answered; }
    // Taken away without an answer: another step replaced it.
    void retire();

    QLabel *titleLabel() const { return m_title; }
    QLabel *textLabel() const { return m_text; }
    QPlainTextEdit *notesView() const { return m_notes; }
    QProgressBar *progressBar() const { return m_progress; }
    QLabel *detailLabel() const { return m_detail; }

Q_SIGNALS:
    void answered();

public Q_SLOTS:
    void reject() override;

private:
    void answer(const std::function<void()> &action);

    QLabel *m_title;
    QLabel *m_text;
    QPlainTextEdit *m_notes;
    QProgressBar *m_progress;
    QLabel *m_detail;
    QHBoxLayout *m_buttons;
    std::function<void()> m_closeAnswer;
    bool m_answered = false;
};

} // namespace updater
