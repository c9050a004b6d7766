/*
 * Paints a translucent fill behind a widget from an event filter and recolours prominent buttons
 * through their palette. compatibleGlass attaches a filter object that is a child of the view and
 * so lives as long as it; at each paint the filter asks regularMaterial for the colour. The glass
 * identity and scroll-edge functions do nothing.
 */
#include "app/ui-kit/ui/CompatibleAppearance.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kit {

namespace {

class MaterialBackground : public QObject
{
public:
    MaterialBackground(QWidget *view, KitShape shape) : QObject(view), m_view(view), m_shape(shape)
    {
        view->installEventFilter(this);
        view->update();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Painted before the view's own content, so it lies behind it.
        if (watched == m_view && event->type() == QEvent::Paint) {
            QPainter painter(m_view);
            fillShape(painter, m_shape, QRectF(m_view->rect()), regularMaterial(kitColors(m_view)));
        }
        // The event must go on to the view, which then paints its content over the fill.
        return false;
    }

private:
    QWidget *m_view;
    KitShape m_shape;
};

} // namespace

CompatibleGlassContainer::CompatibleGlassContainer(std::optional<qreal>, QWidget *content, QWidget *parent)
    : QWidget(parent), m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

QColor regularMaterial(const KitColors &colours)
{
    return withOpacity(colours.window, 0.85);
}

void compatibleGlass(QWidget *view, KitShape shape, bool)
{
    new MaterialBackground(view, shape);
}

void compatibleGlassID(QWidget *, const QString &, const QString &, bool) {}

void compatibleGlassButton(QAbstractButton *button, bool prominent)
{
    if (!prominent)
        return;
    QPalette palette = button->palette();
    // The disabled group is left alone, so a disabled prominent button does not take on the
    // accent.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, palette.color(QPalette::Active, QPalette::Highlight));
        palette.setColor(group, QPalette::ButtonText, palette.color(QPalette::Active, QPalette::HighlightedText));
    }
    button->setPalette(palette);
}

void compatibleScrollEdge(QAbstractScrollArea *) {}

} // namespace kit
