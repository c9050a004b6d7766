/*
 * Builds a push button with a painted bubble icon that opens the feedback window through a
 * callback. A click runs open(), which first hands the entry to the controller if the window isn't
 * visible, then calls the callback.
 */
#include "app/feedback/ui/FeedbackButton.h"

#include "app/feedback/FeedbackController.h"
#include "app/feedback/ui/FeedbackSymbols.h"

#include <QPainter>
#include <QPixmap>

namespace feedback::ui {

namespace {

QIcon bubbleIcon(const QColor &colour)
{
    QIcon icon;
    // One pixmap for each pixel ratio, 16 and 32 pixels wide, both painted in the same 16 x 16
    // logical coordinates.
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(QSize(16, 16) * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintFeedbackSymbol(painter, QStringLiteral("bubble.left"), QRectF(0, 0, 16, 16), colour);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

FeedbackButton::FeedbackButton(FeedbackEntry entry, FeedbackController *controller, std::function<void()> openWindow,
                               QWidget *parent)
    : QPushButton(QStringLiteral("Send Feedback…"), parent)
    , m_entry(entry)
    , m_controller(controller)
    , m_openWindow(std::move(openWindow))
{
    setObjectName(QStringLiteral("feedback.open.") + toString(entry));
    setToolTip(QStringLiteral("Send Feedback"));
    setIcon(bubbleIcon(palette().color(QPalette::ButtonText)));
    setEnabled(controller != nullptr);
    connect(this, &QPushButton::clicked, this, &FeedbackButton::open);
}

void FeedbackButton::open()
{
    // The enabled state was set at construction, but the QPointer turns null if the controller is
    // destroyed later, so it is checked again.
    if (!m_controller)
        return;
    if (!m_controller->isVisible())
        m_controller->setPendingEntry(m_entry);
    if (m_openWindow)
        m_openWindow();
}

} // namespace feedback::ui
