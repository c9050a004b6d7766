#pragma once

#include "app/preferences/ShortcutChord.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace capture {
class CaptureCoordinator;
}
namespace kit {
class QmdBackButton;
class QmdButton;
} // namespace kit
namespace platform {
class Clock;
}
namespace shortcuts {
class ShortcutSettingRow;
class ShortcutStore;
} // namespace shortcuts

namespace onboarding::ui {

class OnboardingCard;
class OnboardingShortcutIllustration;

// What the shortcut screen shows, read from the capture coordinator.
struct OnboardingShortcutState
{
    // The capture command's first chord; none when the desktop refused the
    // global shortcut or the command has no chord.
    std::optional<preferences::ShortcutChord> shortcut;
    bool connected = false; // a browser is connected
    bool ready = false;     // capture can start now
    // Why capture is not ready, else the last capture failure.
    std::optional<QString> captureError;
    // While the desktop refuses it for a cause of its own, that cause in one
    // sentence (the notice then says it instead of its own words).
    std::optional<QString> shortcutUnavailableCause = std::nullopt;

    bool operator==(const OnboardingShortcutState &) const = default;
};

OnboardingShortcutState shortcutScreenState(const capture::CaptureCoordinator &capture);

// The screen that teaches the capture shortcut: the animated keys in the
// header, the capture command's shortcut row (to change the chord here), the
// notices (shortcut unavailable, browser disconnected, capture error, in that
// order) and "Go to Library", enabled while connected and ready. Back and
// "Reconnect" both return to the browser screen. A recording in the row stops
// when the screen goes away.
class OnboardingShortcutView : public QWidget
{
    Q_OBJECT

public:
    // `clock` drives the illustration: the system clock when none.
    OnboardingShortcutView(shortcuts::ShortcutStore &shortcuts, const OnboardingShortcutState &state,
                           bool reduceMotion, std::function<void()> onBack, std::function<void()> onFinish,
                           platform::Clock *clock = nullptr, QWidget *parent = nullptr);
    ~OnboardingShortcutView() override;

    const OnboardingShortcutState &state() const { return m_state; }
    void setState(const OnboardingShortcutState &state);
    void setReduceMotion(bool reduceMotion);

    OnboardingCard *card() const { return m_card; }
    OnboardingShortcutIllustration *illustration() const { return m_illustration; }
    kit::QmdBackButton *backButton() const { return m_back; }
    shortcuts::ShortcutSettingRow *shortcutRow() const { return m_row; }
    QLabel *unavailableNotice() const { return m_unavailable; }
    QWidget *disconnectedNotice() const { return m_disconnected; }
    QPushButton *reconnectButton() const { return m_reconnect; }
    QWidget *errorNotice() const { return m_error; }
    QLabel *errorLabel() const { return m_errorText; }
    kit::QmdButton *finishButton() const { return m_finish; }

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void rebuildShortcutRow();
    void stopRecording();
    void refresh();

    QPointer<shortcuts::ShortcutStore> m_shortcuts;
    OnboardingShortcutState m_state;
    std::function<void()> m_onBack;
    std::function<void()> m_onFinish;
    OnboardingCard *m_card = nullptr;
    OnboardingShortcutIllustration *m_illustration = nullptr;
    kit::QmdBackButton *m_back = nullptr;
    QWidget *m_rowBackdrop = nullptr;
    shortcuts::ShortcutSettingRow *m_row = nullptr;
    QLabel *m_unavailable = nullptr;
    QWidget *m_disconnected = nullptr;
    QPushButton *m_reconnect = nullptr;
    QWidget *m_error = nullptr;
    QLabel *m_errorText = nullptr;
    kit::QmdButton *m_finish = nullptr;
};

} // namespace onboarding::ui
