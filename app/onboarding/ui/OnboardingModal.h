#pragma once

#include "app/onboarding/OnboardingSteps.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace capture {
class CaptureCoordinator;
}
namespace library {
class LibrarySession;
}
namespace model {
struct FrameItem;
}
namespace preferences {
class Preferences;
}

namespace onboarding {
class OnboardingCoordinator;
}

namespace onboarding::ui {

// What the sheet works with; either coordinator may be missing.
struct OnboardingModalContext
{
    OnboardingCoordinator *onboarding = nullptr;
    capture::CaptureCoordinator *capture = nullptr;
    library::LibrarySession *session = nullptr;
    // The application's preferences when there is no capture coordinator to read them from.
    preferences::Preferences *preferences = nullptr;
};

// The sheet's content: the screen for the route, its buttons wired to the
// coordinators and the library, the visible step reported to analytics, the
// connection refreshed while a browser is needed, and a shortcut recording
// stopped when the shortcut screen goes away.
class OnboardingModal : public QWidget
{
    Q_OBJECT

public:
    explicit OnboardingModal(OnboardingModalContext context, QWidget *parent = nullptr);
    ~OnboardingModal() override;

    std::optional<OnboardingPresentationRoute> route() const { return m_route; }
    // Shows the screen for the route (none: an empty card while the sheet closes).
    void setRoute(std::optional<OnboardingPresentationRoute> route);
    // The screen shown now.
    QWidget *screen() const { return m_screen; }
    // The desktop's or the application's reduced motion.
    bool reduceMotion() const;

    // "View Frame": the library shows the frame's collection unfiltered, the
    // viewer opens it, and the sequence ends.
    void viewFrame(const model::FrameItem &frame);
    // The saved frame's folder: the listed folder's name, else its parent directory's.
    static QString folderName(const library::LibrarySession &session, const model::FrameItem &frame);

    // The application became active or resigned.
    void applicationStateChanged(bool active);
    // Refreshes the connection now when the route needs a browser (the sheet appeared, or the route changed).
    void refreshConnection();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    void reduceMotionChanged();
    void lastSavedFrameChanged();
    QString savedFrameFolderName(const model::FrameItem &frame) const;
    QWidget *makeScreen();
    QWidget *makeFinishCard(std::function<void()> finish);
    QWidget *makeShortcutScreen(capture::CaptureCoordinator &capture);
    void continueFromBrowser();
    void reportVisibleStep();
    void stopShortcutRecording();

    OnboardingModalContext m_context;
    std::optional<OnboardingPresentationRoute> m_route;
    QWidget *m_screen = nullptr;
};

} // namespace onboarding::ui
