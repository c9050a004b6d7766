#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace capture {
class BrowserConnectionGroup;
class CaptureCoordinator;
} // namespace capture

namespace kit {
class QmdButton;
}

namespace onboarding::ui {

class OnboardingCard;
class OnboardingInstallVideo;

// The screen that asks the user to connect a browser: the install video, both
// browsers' connection rows, what still keeps capture from being ready (with
// the folder chooser when a folder is missing) and "Continue", enabled once
// capture is ready. Everything is read from the capture coordinator each time
// it changes; refresh() redraws after a change the coordinator does not
// announce (the library's folders).
class OnboardingBrowserView : public QWidget
{
    Q_OBJECT

public:
    OnboardingBrowserView(capture::CaptureCoordinator &capture, bool reduceMotion, std::function<void()> onContinue,
                          QWidget *parent = nullptr);

    void setReduceMotion(bool reduceMotion);
    void refresh();

    OnboardingCard *card() const { return m_card; }
    OnboardingInstallVideo *installVideo() const { return m_video; }
    capture::BrowserConnectionGroup *connections() const { return m_connections; }
    QLabel *readinessLabel() const { return m_readiness; }
    QPushButton *chooseFolderButton() const { return m_chooseFolder; }
    kit::QmdButton *continueButton() const { return m_continue; }

private:
    capture::CaptureCoordinator &m_capture;
    std::function<void()> m_onContinue;
    OnboardingCard *m_card = nullptr;
    OnboardingInstallVideo *m_video = nullptr;
    capture::BrowserConnectionGroup *m_connections = nullptr;
    QLabel *m_readiness = nullptr;
    QPushButton *m_chooseFolder = nullptr;
    kit::QmdButton *m_continue = nullptr;
};

} // namespace onboarding::ui
