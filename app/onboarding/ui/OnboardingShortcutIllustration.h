#pragma once

#include "app/onboarding/OnboardingShortcutMotion.h"
#include "platform/Clock.h"

#include <QHash>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace onboarding::ui {

// The shortcut screen's header: on a grey stage the capture shortcut's keys
// are pressed one after the other and the saved badge drops in, stays and
// rises away, in a 5-second loop. Decorative: no input, one accessibility
// element named after the shortcut, always in the light colour scheme.
//
// The pose is read from the clock at every frame; a 16 ms timer only asks
// for repaints, and runs only while the widget is visible, motion is not
// reduced and a chord is bound. Otherwise the scene stands still at rest.
class OnboardingShortcutIllustration : public QWidget
{
    Q_OBJECT

public:
    static constexpr int frameInterval = 16; // ms

    // `clock`: the system clock when none.
    OnboardingShortcutIllustration(std::optional<preferences::ShortcutChord> chord, bool reduceMotion,
                                   platform::Clock *clock = nullptr, QWidget *parent = nullptr);
    ~OnboardingShortcutIllustration() override;

    const std::optional<preferences::ShortcutChord> &chord() const { return m_chord; }
    // A different chord, or reduced motion switched, restarts the loop.
    void setChord(const std::optional<preferences::ShortcutChord> &chord);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduceMotion);
    // Names the keys again on the current keyboard layout.
    void refreshKeys();

    const QList<OnboardingShortcutKey> &keys() const { return m_keys; }
    // The pose shown now.
    OnboardingShortcutMotion motion() const;
    // Whether the loop plays (the repaint timer runs).
    bool isAnimating() const { return m_timer.isActive(); }

    // The badge's thumbnail; none until loaded.
    const QImage &thumbnail() const { return m_thumbnail; }
    void setThumbnail(const QImage &thumbnail);

    // One still of the scene for a pose, filling `target` (the stage scaled
    // about its centre to fit), at the painter's device pixel ratio.
    void paintScene(QPainter &painter, const QRectF &target, const OnboardingShortcutMotion &motion) const;

    // The Super key's glyph artwork, loaded once for the process; null when
    // the bundle lacks it or it does not render.
    static QImage controlGlyph();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct KeycapFace;
    struct BadgeLayers;

    void restart();
    void updateAnimation();
    void updateAccessibleName();
    QCoro::Task<void> loadThumbnail();
    const QImage &keycapFace(const OnboardingShortcutKey &key, const OnboardingShortcutMotion::Key &motion,
                             double deviceScale, double ratio) const;
    BadgeLayers &badgeLayers(double deviceScale, double ratio) const;
    // Makes, within the budget, the badge blurs and key faces the loop will
    // show next, at the scale last painted, so that no frame makes many.
    void prepareCaches(std::chrono::nanoseconds budget) const;

    std::optional<preferences::ShortcutChord> m_chord;
    bool m_reduceMotion;
    platform::Clock &m_clock;
    platform::Clock::MonotonicTime m_started;
    QList<OnboardingShortcutKey> m_keys;
    QImage m_thumbnail;
    QTimer m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_loadingThumbnail = false;
    mutable QHash<QString, QImage> m_keycapFaces;
    mutable std::unique_ptr<BadgeLayers> m_badge;
    mutable std::optional<std::pair<double, double>> m_paintedScale; // device scale, pixel ratio
    mutable QString m_preparedPlan;
    mutable std::deque<std::pair<qsizetype, OnboardingShortcutMotion::Key>> m_pendingFaces;
};

} // namespace onboarding::ui
