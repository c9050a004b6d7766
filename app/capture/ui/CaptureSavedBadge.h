#pragma once

// The saved-frame confirmation: the card (thumbnail, "Frame Saved" or
// "Screenshot Saved", the pixel size) and the panel content that plays it once.

#include "app/capture/CaptureBadgeSequence.h"
#include "app/capture/CaptureToasts.h"
#include "app/preferences/Preferences.h"
#include "app/preferences/SettingValues.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <stop_token>

namespace capture {

// The card's layout and drawing; every length is multiplied by the scale.
class CaptureSavedBadge
{
public:
    struct Colours
    {
        std::optional<QColor> fill; // none for glass: the material alone
        QColor title;
        QColor sizeLine;
    };

    CaptureSavedBadge(int width, int height, preferences::CaptureBadgeTint tint, CaptureBadgeKind kind, QImage thumbnail,
                      double presentationScale, const QFont &baseFont);

    static QString sizeText(int width, int height);
    static QString accessibleName(CaptureBadgeKind kind, int width, int height);
    static Colours colours(preferences::CaptureBadgeTint tint, const QColor &label);

    QSizeF size() const { return m_size; }
    preferences::CaptureBadgeTint tint() const { return m_tint; }
    void setTint(preferences::CaptureBadgeTint tint) { m_tint = tint; }
    // Where the thumbnail (or the placeholder symbol) sits in the card.
    QRectF pictureRect() const { return m_picture; }
    double cornerRadius() const { return 18 * m_scale; }
    QPainterPath shape(QPointF topLeft) const;

    // The shadow, the material, the tint and the contents, with the card's top
    // left at `topLeft`.
    void paint(QPainter &painter, QPointF topLeft, const QColor &material, const QColor &label,
               bool withShadow = true) const;

private:
    int m_width;
    int m_height;
    preferences::CaptureBadgeTint m_tint;
    CaptureBadgeKind m_kind;
    QImage m_thumbnail;
    double m_scale;
    QFont m_titleFont;
    QFont m_sizeFont;
    QRectF m_picture;
    QRectF m_title;
    QRectF m_sizeLine;
    QSizeF m_size;
};

// What the panel hosts: the card playing its sequence, with room around it for
// the shadow and the entrance. Without a compositor the card stands still (no
// fade is possible) and the panel is shaped to it.
class CaptureBadgePanelContent final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        preferences::CaptureBadgeTint tint = preferences::CaptureBadgeTint::glass;
        bool reducedMotion = false;
        bool translucent = true;
        platform::Clock *clock = nullptr; // the system clock when none
        // Read while the badge shows: a new tint or reduced-motion setting
        // takes effect at once.
        const preferences::Preferences *preferences = nullptr;
    };

    CaptureBadgePanelContent(int width, int height, CaptureBadgeKind kind, const QImage &thumbnail,
                             std::function<void()> onCompletion, Options options, QWidget *parent = nullptr);
    ~CaptureBadgePanelContent() override;

    static constexpr int horizontalMargin = 100;
    static constexpr int verticalMargin = 60;

    const CaptureSavedBadge &card() const { return m_card; }
    CaptureBadgeSequence::Phase phase() const { return m_phase; }
    // The card at rest, in this widget's coordinates.
    QPainterPath cardShape() const;
    // How the card is drawn now. Motion is reduced when the application's
    // setting or the desktop's asks for it.
    CaptureBadgeSequence::Presentation presentation() const;
    preferences::CaptureBadgeTint tint() const { return m_card.tint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    CaptureSavedBadge m_card;
    Options m_options;
    QPointer<const preferences::Preferences> m_preferences;
    platform::Clock &m_clock;
    platform::Clock::MonotonicTime m_start;
    CaptureBadgeSequence::Phase m_phase = CaptureBadgeSequence::Phase::entering;
    std::stop_source m_stop;
    QTimer *m_frames;
};

} // namespace capture
