#pragma once

#include "app/viewer/CanvasAnimation.h"
#include "app/viewer/ViewerPresentation.h"

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace viewer {

// What the viewer surface binds: the presentation and the gesture pose turned
// into the one rectangle in which the image is drawn now, the canvas
// animation that applies, the backdrop, and the starts, re-anchors and
// completions it relays between the canvas and the presentation. Holds no
// widget; the canvas widget reads it. Main thread only.
class ViewerSurfaceModel : public QObject
{
    Q_OBJECT

public:
    struct Inputs
    {
        bool hasImage = false;
        QSizeF sourceSize{1, 1}; // the frame's pixel size
        QRectF viewport;         // surface coordinates
        QRectF source;           // the thumbnail's rectangle; empty for none
        double zoom = 0;         // 0 means fit
        double fitScale = 1;
        double radius = 0; // the grid's corner radius
        bool reducedMotion = false;
        std::optional<QUuid> fitRequest;
        friend bool operator==(const Inputs &, const Inputs &) = default;
    };

    explicit ViewerSurfaceModel(ViewerPresentation &presentation, QObject *parent = nullptr);
    ~ViewerSurfaceModel() override;

    // Told whether the backdrop is more than half opaque: when first shown and on every change.
    std::function<void(bool)> onVisibility;

    const Inputs &inputs() const { return m_inputs; }
    // Runs the change handlers against the previous inputs.
    void update(const Inputs &inputs);
    // The view is first shown.
    void shown();

    double backdropOpacity() const;
    // Viewport-local.
    QRectF imageRect() const;
    // imageRect in the surface's coordinates: what the canvas is given.
    QRectF canvasRect() const;
    std::optional<CanvasAnimation> nativeAnimation() const;
    double swipeOffset() const;
    double cornerRadius() const;
    bool zoomed() const;
    bool active() const;
    bool passthroughOutsideImage() const;
    bool rendersAboveGrid() const;
    double backgroundOpacity() const;
    QString toolTip() const;

    // From the canvas.
    void rendered(const QRectF &rect, double expansion);
    void tick(double now);
    void animationCompleted(const QUuid &id);

Q_SIGNALS:
    // Something the drawing depends on changed.
    void changed();

private:
    void startWhenReady();
    void pendingChanged();
    void checkVisibility();

    ViewerPresentation &m_presentation;
    Inputs m_inputs;
    std::optional<QUuid> m_pendingID;
    bool m_shown = false;
    std::optional<bool> m_visible;
};

} // namespace viewer
