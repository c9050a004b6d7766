/*
 * Shows the Chrome and Safari connections as two rows in one card and keeps them in step with the
 * capture coordinator. Whichever signal arrives, the same update function works out both rows
 * again from the coordinator's present state, so the order of signals does not matter. The file
 * also paints the Safari symbol, which the onboarding icon draws at the size of its title font.
 */
#include "app/capture/ui/BrowserConnectionGroup.h"

#include "app/capture/BrowserConnectionPresentation.h"
#include "app/capture/CaptureCoordinator.h"
#include "app/capture/ChromeConnectionSetup.h"
#include "app/capture/SafariConnection.h"
#include "app/capture/ui/BrowserConnectionRow.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/QmdSettingsCard.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace capture {

// The rows and the divider get this widget as parent, so Qt deletes them together with it.
BrowserConnectionGroup::BrowserConnectionGroup(CaptureCoordinator &coordinator, bool showsBackground, QWidget *parent)
    : QWidget(parent)
    , m_showsBackground(showsBackground)
    , m_chrome(new BrowserConnectionRow(settings::ConnectionBrowser::chrome, coordinatorConnectionActions(coordinator),
                                        this))
    , m_divider(new kit::QmdSettingsDivider(this))
    , m_safari(new BrowserConnectionRow(settings::ConnectionBrowser::safari, coordinatorConnectionActions(coordinator),
                                        this))
{
    setObjectName(QStringLiteral("connection.group"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);
    layout->addWidget(m_chrome);
    layout->addWidget(m_divider);
    layout->addWidget(m_safari);

    // The QPointer turns null when the coordinator is destroyed, so an update that comes later
    // does nothing. Passing `this` as context in the connections below ends them when the group
    // goes away.
    const auto update = [this, capture = QPointer<CaptureCoordinator>(&coordinator)] {
        if (!capture)
            return;
        m_chrome->setPresentation(chromePresentation(*capture));
        m_safari->setPresentation(safariPresentation(*capture));
        // The divider goes with the Safari row. The layout leaves out hidden widgets, so without
        // Safari the Chrome row stands alone with no gap below it.
        const bool safariShown = capture->safari().installed();
        m_divider->setVisible(safariShown);
        m_safari->setVisible(safariShown);
    };
    using C = CaptureCoordinator;
    // The list compiles only if all these signals have the same pointer type. One with other
    // parameters needs a connect() of its own.
    for (auto signal : {&C::accessChanged, &C::safariConnectedChanged, &C::chromeConnectedChanged, &C::busyChanged,
                        &C::chromeProfilesChanged, &C::accessDetailChanged, &C::extensionFolderProblemChanged,
                        &C::checkingConnectionChanged, &C::connectionCheckFailureChanged,
                        &C::connectionSetupIssueChanged})
        connect(&coordinator, signal, this, update);
    // The Safari connection and the Chrome setup report their own states.
    SafariConnection &safari = coordinator.safari();
    connect(&safari, &SafariConnection::enablementChanged, this, update);
    connect(&safari, &SafariConnection::checkingChanged, this, update);
    connect(&safari, &SafariConnection::errorChanged, this, update);
    connect(&safari, &SafariConnection::availabilityChanged, this, update);
    // There may be no Chrome setup; the Chrome row then follows the coordinator's signals alone.
    if (ChromeConnectionSetup *setup = coordinator.chromeSetup()) {
        connect(setup, &ChromeConnectionSetup::stateChanged, this, update);
        connect(setup, &ChromeConnectionSetup::messageChanged, this, update);
    }
    // Signals report only changes, so without this call the rows would have no presentation until
    // the first one.
    update();
}

void BrowserConnectionGroup::paintEvent(QPaintEvent *)
{
    if (!m_showsBackground)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Fill and edge are the text colour made nearly transparent, so they suit light and dark
    // palettes alike.
    const QColor primary = palette().color(QPalette::WindowText);
    QColor fill = primary;
    fill.setAlphaF(0.025);
    QColor edge = primary;
    edge.setAlphaF(0.07);
    // The line lies inside the edge.
    const QRectF outer = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(outer, 16, 16);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(Qt::NoBrush);
    // A 1 px pen is centred on its path, so a path half a pixel in covers exactly the outermost
    // pixel, from 0 to 1. The radius shrinks by the same half, from 16 to 15.5, to keep the curves
    // parallel.
    painter.drawRoundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), 15.5, 15.5);
}

OnboardingSafariIcon::OnboardingSafariIcon(QWidget *parent)
    : QWidget(parent)
{
    kit::setAccessibilityHidden(this, true);
}

// The reference stays valid for the life of the program. As the value is empty, paintEvent() goes
// on to draw the symbol.
const std::optional<QImage> &OnboardingSafariIcon::applicationIcon()
{
    // Safari is not made for this desktop: there is never an icon to find.
    static const std::optional<QImage> icon;
    return icon;
}

void OnboardingSafariIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame = QRectF(rect());
    if (const auto &icon = applicationIcon()) {
        QSizeF size = icon->deviceIndependentSize();
        size.scale(frame.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), size);
        target.moveCenter(frame.center());
        painter.drawImage(target, *icon);
        return;
    }
    // The symbol at the title font's size (22 pt against the desktop's 13), centred.
    const double title = fontInfo().pixelSize() * 22.0 / 13.0;
    const double side = std::min({frame.width(), frame.height(), title});
    QRectF target(0, 0, side, side);
    target.moveCenter(frame.center());
    paintSafariSymbol(painter, target, QColor(0, 122, 255));
}

void paintSafariSymbol(QPainter &painter, const QRectF &rect, const QColor &colour)
{
    // Saved here and restored at the end, so the caller's pen, brush and coordinates survive the
    // move and rotation below.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(rect.width(), rect.height());
    // At a side of 22 the line is 1.65 wide; at 10 it would be 0.75 and is raised to 1 so the ring
    // does not fade.
    const double stroke = std::max(1.0, side * 0.075);
    const QPointF centre = rect.center();
    // Half the line lies outside the path, so the radius gives up that half to keep the ring
    // inside the rectangle: 11 - 0.825 = 10.175 for a side of 22.
    const double radius = side / 2 - stroke / 2;
    painter.setPen(QPen(colour, stroke));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius, radius);
    // The needle points to the upper right: one half filled, the other outlined.
    painter.translate(centre);
    // With y pointing down, a positive angle turns clockwise, which takes the tip at (0, -length)
    // to the upper right. The move to the centre must come first, so that the turn is around the
    // middle of the ring.
    painter.rotate(45);
    const double length = radius * 0.68;
    const double width = radius * 0.24;
    // Both halves share the base from (-width, 0) to (width, 0), so they meet in the centre as one
    // needle.
    const QPolygonF north{QPointF(0, -length), QPointF(width, 0), QPointF(-width, 0)};
    const QPolygonF south{QPointF(0, length), QPointF(width, 0), QPointF(-width, 0)};
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPolygon(north);
    painter.setPen(QPen(colour, stroke * 0.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(south);
    painter.restore();
}

} // namespace capture
