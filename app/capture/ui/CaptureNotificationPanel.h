#pragma once

// The one floating panel of the coordinator's toasts: frameless, above other
// windows, on every desktop, shown without taking focus, at the top centre of
// the screen under the mouse.

#include "app/capture/CaptureToasts.h"

#include <QList>
#include <QPainterPath>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class QScreen;

namespace capture {

class CaptureNotificationPanel final : public QWidget
{
    Q_OBJECT

public:
    // `acceptsKeyboardFocus`: only the offer card; `ignoresMouseEvents`: only the badge.
    CaptureNotificationPanel(bool acceptsKeyboardFocus, bool ignoresMouseEvents, QWidget *parent = nullptr);

    double topInset = 22;
    bool acceptsKeyboardFocus() const { return m_acceptsKeyboardFocus; }
    std::function<void()> onDismiss = [] {};
    // The screen the panel was last placed on.
    QPointer<QScreen> presentationScreen;

    // The first frame containing the point; else the fallback when it is a
    // valid index, else 0; nothing without frames.
    static std::optional<int> screenIndex(QPoint point, const QList<QRect> &frames, int fallback);
    // Where a panel of this size hangs on a screen's available area.
    static QPoint placement(const QRect &visible, QSize size, double topInset);

    void positionForPresentation();
    void positionAfterResize();
    // Shows without activating, then marks the window sticky on X11.
    void present();

    // The outline of what the content draws. Without a compositing manager a
    // translucent window shows black where it is transparent, so the window
    // is then cut to this outline.
    void setSurfaceShape(std::function<QPainterPath()> shape);
    // A compositing manager owns the screen's _NET_WM_CM_S selection.
    static bool compositingActive();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateMask();

    bool m_acceptsKeyboardFocus;
    std::function<QPainterPath()> m_surfaceShape;
};

// The panel for the coordinator: one new panel per toast.
class PanelToastPresenter final : public ToastPresenter
{
public:
    void present(const ToastRequest &request) override;
    void close() override;
    void resize(QSize size) override;
    QSize contentSize() const override;

    CaptureNotificationPanel *panel() const { return m_panel; }

private:
    QPointer<CaptureNotificationPanel> m_panel;
};

} // namespace capture
