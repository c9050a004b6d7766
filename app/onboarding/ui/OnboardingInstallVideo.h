#pragma once

#include <QWidget>

#include <optional>

namespace onboarding::ui {

// A looping, muted video over its poster. Until the first frame of the video
// can be shown, and whenever playback is disabled, the poster shows (aspect
// fill, over a grey of white level 0.95). No fade.
class OnboardingVideoView : public QWidget
{
    Q_OBJECT

public:
    OnboardingVideoView(std::optional<QString> videoPath, std::optional<QString> posterPath,
                        QWidget *parent = nullptr);
    ~OnboardingVideoView() override;

    // Enabling twice makes one player; disabling drops it (a later enable
    // starts the video from its beginning).
    void setPlaybackEnabled(bool enabled);
    bool hasPlayer() const;
    // A video frame is shown over the poster.
    bool showsVideo() const;
};

// The browser screen's header video: the bundle's install video and poster,
// played unless motion is reduced; stops when hidden or destroyed.
class OnboardingInstallVideo : public QWidget
{
    Q_OBJECT

public:
    explicit OnboardingInstallVideo(bool reduceMotion, QWidget *parent = nullptr);

    void setReduceMotion(bool reduceMotion);
    OnboardingVideoView *videoView() const { return m_view; }

private:
    OnboardingVideoView *m_view;
    bool m_reduceMotion;
};

} // namespace onboarding::ui
