#pragma once

#include <QImage>
#include <QWidget>

#include <optional>

namespace images {
class VideoFrameSource;
}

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

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showFrame(const QImage &frame);

    std::optional<QString> m_videoPath;
    QImage m_poster;
    // A child of this view while playback is enabled (and a video exists).
    images::VideoFrameSource *m_player = nullptr;
    // The current video frame; none while the poster shows.
    QImage m_frame;
};

// The browser screen's header video: the bundle's install video and poster,
// played unless motion is reduced; stops when hidden or destroyed.
class OnboardingInstallVideo : public QWidget
{
    Q_OBJECT

public:
    explicit OnboardingInstallVideo(bool reduceMotion, QWidget *parent = nullptr);
    // The same with other files than the bundle's.
    OnboardingInstallVideo(bool reduceMotion, std::optional<QString> videoPath, std::optional<QString> posterPath,
                           QWidget *parent = nullptr);
    ~OnboardingInstallVideo() override;

    void setReduceMotion(bool reduceMotion);
    OnboardingVideoView *videoView() const { return m_view; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updatePlayback();

    OnboardingVideoView *m_view;
    bool m_reduceMotion;
    // Between a hide and the next show; a new widget counts as shown.
    bool m_hidden = false;
};

} // namespace onboarding::ui
