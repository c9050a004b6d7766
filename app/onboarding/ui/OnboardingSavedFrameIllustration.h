#pragma once

#include "app/model/LibraryRecords.h"
#include "app/onboarding/OnboardingSavedFrameMotion.h"
#include "app/window/ui/SourceIcon.h"

#include "platform/Clock.h"

#include <QImage>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QTimer;

namespace window::ui {
class TimecodePill;
}

namespace onboarding::ui {

// What the illustration works with; tests give their own.
struct OnboardingSavedFrameServices
{
    // Loads the image at the URL, its larger side at most the given pixels.
    using Loader = std::function<QCoro::Task<std::optional<QImage>>(QUrl, std::int64_t, std::stop_token)>;

    platform::Clock *clock = nullptr; // the system clock when none
    Loader loader;                    // the shared image pipeline when none
    window::ui::SourceIcon::Loader iconLoader;
};

// The first saved frame celebrated on the light grey stage: a white card with
// its thumbnail (and video position) rises into place, a green check badge
// pops onto its corner and sends out one fading ring; the source's icon and
// the frame's title sit at the bottom. It plays once, when the thumbnail load
// has finished (with or without an image); with reduced motion everything
// shows at once. The pose is a function of the clock's time since that load,
// redrawn every 16 ms while it moves and the widget is shown.
class OnboardingSavedFrameIllustration : public QWidget
{
    Q_OBJECT

public:
    using Services = OnboardingSavedFrameServices;
    using Loader = Services::Loader;

    OnboardingSavedFrameIllustration(const model::FrameItem &frame, bool reduceMotion, double designScale,
                                     QWidget *parent = nullptr, Services services = {});
    ~OnboardingSavedFrameIllustration() override;

    const model::FrameItem &frame() const { return m_frame; }
    // A new file or revision loads its thumbnail again (the placeholder
    // meanwhile) but does not play the celebration again.
    void setFrame(const model::FrameItem &frame);
    bool reduceMotion() const { return m_reduceMotion; }
    // Turning it on settles everything at once; turning it off keeps the state.
    void setReduceMotion(bool reduce);
    double designScale() const { return m_scale; }

    // The loaded thumbnail of the current file and revision; none while it
    // loads, or when there is no image.
    std::optional<QImage> thumbnail() const;
    bool loading() const { return m_task != nullptr; }
    bool celebrationStarted() const { return m_celebrationStart.has_value() || m_settled; }
    // The redraw timer runs.
    bool animating() const;
    OnboardingSavedFramePose pose() const;
    QSizeF imageSize() const;
    OnboardingSavedFrameLayout::Geometry geometry() const;
    std::optional<QString> pillText() const { return OnboardingSavedFrameLayout::pillText(m_frame); }
    // The pill's place on the picture at rest; none when there is no pill or it does not fit.
    std::optional<QRectF> pillRect() const;
    window::ui::SourceIcon *sourceIcon() const { return m_icon; }
    QWidget *caption() const { return m_caption; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Loaded
    {
        QString requestID;
        std::optional<QImage> image;
    };

    void startLoading();
    void cancelLoading();
    QCoro::Task<void> load(QUrl url, std::int64_t pixels, QString requestID, std::shared_ptr<std::stop_source> stop);
    void loaded(const QString &requestID, std::optional<QImage> image);
    void settle();
    void updateTimer();
    bool moving() const;
    void layoutCaption();
    void updatePill();
    const QPixmap &cardPixmap(qreal ratio);
    void paintBadge(QPainter &painter, const OnboardingSavedFramePose &pose, QPointF centre) const;

    model::FrameItem m_frame;
    bool m_reduceMotion;
    double m_scale;
    platform::Clock &m_clock;
    Loader m_loader;
    QString m_requestID;
    std::optional<Loaded> m_loaded;
    QImage m_glow; // the picture blurred, with room for the blur around it
    QPixmap m_glowPixmap; // m_glow at its drawn size in device pixels
    std::shared_ptr<std::stop_source> m_task;
    std::optional<platform::Clock::MonotonicTime> m_celebrationStart;
    bool m_settled = false;
    QTimer *m_frames;
    window::ui::TimecodePill *m_pill;
    QWidget *m_caption;
    window::ui::SourceIcon *m_icon;
    QWidget *m_title;
    QPixmap m_card;
    bool m_cardValid = false;
};

} // namespace onboarding::ui
