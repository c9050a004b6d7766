#pragma once

// The one floating panel of the coordinator's toasts: frameless, above other
// windows, on every desktop, shown without taking focus, at the top centre of
// the screen under the mouse.

#include "app/capture/CaptureToasts.h"

#include <QImage>
#include <QList>
#include <QMargins>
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

    // Whether the window is drawn with an alpha channel: only while a
    // compositing manager runs (decided when the panel is made). Otherwise
    // the window is opaque and the content's fills come out solid.
    bool translucent() const { return m_translucent; }
    // A floating window's drop shadow around the content. It needs room
    // around the content and a compositor to blend it, so without one it is
    // left out and the margins stay empty. Clicks in the shadow's room go
    // through to the window below.
    void setHasShadow(bool shadow);
    QMargins shadowMargins() const { return m_shadowMargins; }
    // The content's size: the panel without the shadow's room.
    QSize contentSize() const;
    void setContentSize(QSize size);
    // Calls `resized` whenever the hosted content's own size changes.
    void observeContentSize(QWidget *content, std::function<void(QSizeF)> resized);
    // Shows without activating, then marks the window sticky on X11.
    void present();

    // The outline of what the content draws. Without a compositing manager a
    // translucent window shows black where it is transparent, so the window
    // is then cut to this outline.
    void setSurfaceShape(std::function<QPainterPath()> shape);
    // A compositing manager owns the screen's _NET_WM_CM_S selection.
    static bool compositingActive();

    // How the shadow falls: black at 28 %, blurred by 14, 5 below.
    static constexpr double shadowOpacity = 0.28;
    static constexpr double shadowBlur = 14;
    static constexpr double shadowOffsetY = 5;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateMask();
    void updateInputShape();
    QPainterPath surfaceInPanel() const;

    bool m_acceptsKeyboardFocus;
    bool m_translucent;
    QMargins m_shadowMargins;
    QImage m_shadow; // drawn for the current size
    std::function<QPainterPath()> m_surfaceShape;
    QWidget *m_observed = nullptr;
    std::function<void(QSizeF)> m_resized;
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
