#pragma once

#include "app/viewer/ViewerInteraction.h"

#include <QObject>
#include <QRectF>
#include <QUuid>

#include <functional>
#include <optional>

namespace viewer {

// The open/close state machine of the frame viewer, one per window. Every
// transition carries an id: it starts only while it is the pending one and
// completes only while its id is current, so a superseded transition (and a
// superseded closing action) never runs. Draws nothing itself. Main thread only.
class ViewerPresentation : public QObject
{
    Q_OBJECT

public:
    enum class Phase { grid, opening, preview, closing };
    Q_ENUM(Phase)

    struct Transition
    {
        QUuid id;
        bool preview = false; // an opening (ends in preview) or a closing (ends in grid)
        double duration = 0;
        bool reducedMotion = false;
        bool fadeOnly = false;
        friend bool operator==(const Transition &, const Transition &) = default;
    };

    static constexpr double transitionDuration = 0.3;
    static constexpr double fadeDuration = 0.1;

    explicit ViewerPresentation(QObject *parent = nullptr);
    ~ViewerPresentation() override;

    Phase phase() const { return m_phase; }
    const std::optional<Transition> &pendingTransition() const { return m_pendingTransition; }
    const std::optional<Transition> &runningTransition() const { return m_runningTransition; }
    bool chromeShowsPreview() const { return m_chromeShowsPreview; }
    ViewerInteraction &motion() { return m_motion; }
    const ViewerInteraction &motion() const { return m_motion; }
    const QUuid &focusRequest() const { return m_focusRequest; }
    void renewFocusRequest();
    const std::optional<QRectF> &openStart() const { return m_openStart; }
    double openExpansion() const { return m_openExpansion; }
    const std::optional<QRectF> &closeStart() const { return m_closeStart; }
    double closeExpansion() const { return m_closeExpansion; }

    // Per-frame bookkeeping of the canvas; never notifies.
    const std::optional<QRectF> &renderedRect() const { return m_renderedRect; }
    double renderedExpansion() const { return m_renderedExpansion; }
    void setRendered(const QRectF &rect, double expansion);
    const std::optional<QUuid> &transitionID() const { return m_transitionID; }

    void open(bool reducedMotion);
    void close(bool reducedMotion, bool fadeOnly, std::function<void()> completion);
    void start(Transition transition); // by value: callers pass the held transitions
    void complete(Transition transition);
    void beginInteraction();
    void rebaseReturn();
    void reduceActiveTransition();
    void deactivate();

Q_SIGNALS:
    void phaseChanged();
    void pendingTransitionChanged();
    void runningTransitionChanged();
    void chromeShowsPreviewChanged();
    void focusRequestChanged();
    void openStartChanged();
    void openExpansionChanged();
    void closeStartChanged();
    void closeExpansionChanged();

private:
    void prepareTransition(bool preview, bool reducedMotion, bool fadeOnly);
    void cancelTransition();
    void expansionFromRendered();

    void setPhase(Phase phase);
    void setPendingTransition(std::optional<Transition> transition);
    void setRunningTransition(std::optional<Transition> transition);
    void setChromeShowsPreview(bool shows);
    void setOpenStart(std::optional<QRectF> rect);
    void setOpenExpansion(double expansion);
    void setCloseStart(std::optional<QRectF> rect);
    void setCloseExpansion(double expansion);

    Phase m_phase = Phase::grid;
    std::optional<Transition> m_pendingTransition;
    std::optional<Transition> m_runningTransition;
    bool m_chromeShowsPreview = false;
    ViewerInteraction m_motion;
    QUuid m_focusRequest = QUuid::createUuid();
    std::optional<QRectF> m_renderedRect;
    double m_renderedExpansion = 0;
    std::optional<QUuid> m_transitionID;
    std::function<void()> m_dismissal;
    std::optional<QRectF> m_openStart;
    double m_openExpansion = 0;
    std::optional<QRectF> m_closeStart;
    double m_closeExpansion = 1.0;
};

} // namespace viewer
