#pragma once

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

#include <QFileDialog>
class QStackedLayout;

namespace feedback {
class FeedbackController;
}

namespace feedback::ui {

class FeedbackComposerForm;
class FeedbackComposerSuccess;
class FeedbackFileDropSurface;

// The feedback window ("feedback", "Send Feedback", 520 × 600): the form
// until the service confirms the report, then the success view. It opens
// the file picker, takes dropped files anywhere, highlights a file drag,
// announces errors and the receipt, and reports its openings and closings
// to the controller. The controller holds every value shown.
class FeedbackComposerView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize defaultSize{520, 600};
    // What the file picker offers.
    static const QStringList &fileExtensions();

    FeedbackComposerView(FeedbackController &controller, bool reducedMotion, QWidget *parent = nullptr);
    ~FeedbackComposerView() override;

    FeedbackComposerForm *form() const { return m_form; }
    FeedbackComposerSuccess *success() const { return m_success; }
    FeedbackFileDropSurface *dropSurface() const { return m_drop; }
    QWidget *dropHighlight() const { return m_highlight; }
    // The file picker while it is open.
    QFileDialog *fileDialog() const { return m_fileDialog; }

    // Opens the file picker (several files of the offered types).
    void chooseFiles();
    // The picker's answer: the chosen files, or nothing when it failed.
    void receiveFiles(const std::optional<QList<QUrl>> &urls);

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // Told to assistive technologies.
    void announced(const QString &message);

private:
    void refresh();
    void refreshHighlight();
    void errorMessageChanged();
    void receivedChanged();
    void announce(const QString &message);

    FeedbackController &m_controller;
    QStackedLayout *m_stack;
    FeedbackComposerForm *m_form;
    FeedbackComposerSuccess *m_success;
    QWidget *m_highlight;
    FeedbackFileDropSurface *m_drop;
    QPointer<QFileDialog> m_fileDialog;
    bool m_dropTargeted = false;
    std::optional<QString> m_shownError;
    bool m_shownReceived = false;
};

} // namespace feedback::ui
