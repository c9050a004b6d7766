#pragma once

#include <QWidget>

namespace platform {
class Bundle;
}

namespace shell {

class FeedbackControl;

// "About Quillmote": the name, "Version <short version> (<build>)" and the
// icon, as plain text. One at most; opening it again brings it to the front.
class AboutWindow : public QWidget
{
    Q_OBJECT

public:
    AboutWindow(const QString &shortVersion, const QString &build, QWidget *parent = nullptr);

    static QString versionLine(const QString &shortVersion, const QString &build);
};

// The feedback window ("feedback"): 520 × 600, "Send Feedback". Until the
// composer exists it says so, and tells the feedback stand-in whether it shows.
class FeedbackWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize defaultSize{520, 600};

    explicit FeedbackWindow(FeedbackControl &feedback, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    FeedbackControl &m_feedback;
};

} // namespace shell
