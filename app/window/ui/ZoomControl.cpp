/*
 * Translates between a zoom value and a slider of whole steps, leaving the zoom arithmetic to a
 * model made afresh from the context for each question. Changes by the user, through the slider,
 * the reset button or a menu entry, end in write, which stores the value, redraws and then emits
 * valueEdited. Changes by the owner go through the setters, which redraw without emitting. Both
 * paths meet in refresh, which derives the display from the stored state.
 */
#include "app/window/ui/ZoomControl.h"

#include "app/shortcuts/ShortcutStore.h"
#include "app/window/ZoomControlModel.h"
#include "app/window/ui/WindowSymbols.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace window::ui {

namespace {

// QSlider holds whole numbers, so the range is cut into this many steps to feel continuous.
constexpr int sliderSteps = 10'000;

window::ZoomControlModel model(const ZoomContext &context)
{
    return context.isImage() ? window::ZoomControlModel::image(context.fitScale) : window::ZoomControlModel::library();
}

} // namespace

double effectiveFitScale(const ZoomContext &context)
{
    return model(context).effectiveFitScale();
}

ZoomScale sliderRange(const ZoomContext &context)
{
    const auto zoom = model(context);
    return {zoom.minimum(), zoom.maximum()};
}

QList<double> zoomDetents(const ZoomContext &context)
{
    return model(context).detents();
}

QList<double> zoomTicks(const ZoomContext &context)
{
    return model(context).ticks();
}

double sliderPosition(double value, const ZoomContext &context)
{
    return model(context).sliderPosition(value);
}

double valueForSliderPosition(double position, const ZoomContext &context)
{
    return model(context).valueForSlider(position);
}

QString zoomReadout(double value, const ZoomContext &context, const QLocale &locale)
{
    return model(context).readout(value, locale);
}

ZoomControl::ZoomControl(ZoomContext context, bool compact, QWidget *parent)
    : QWidget(parent), m_context(context), m_compact(compact)
{
    setObjectName(QStringLiteral("zoomControl"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);

    m_reset = new QToolButton(this);
    m_reset->setObjectName(QStringLiteral("zoomReset"));
    m_reset->setAutoRaise(true);
    m_reset->setIconSize(QSize(16, 16));
    connect(m_reset, &QToolButton::clicked, this, [this] { write(model(m_context).resetValue()); });

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("zoomSlider"));
    m_slider->setRange(0, sliderSteps);
    connect(m_slider, &QSlider::valueChanged, this, &ZoomControl::sliderMoved);

    m_readout = new QLabel(this);
    m_readout->setObjectName(QStringLiteral("zoomReadout"));
    m_readout->setTextFormat(Qt::PlainText);
    m_readout->setFixedWidth(40);
    m_readout->setAlignment(Qt::AlignVCenter | Qt::AlignRight);
    QFont font = m_readout->font();
    font.setPointSizeF(9);
    font.setWeight(QFont::Medium);
    m_readout->setFont(font);

    row->addWidget(m_reset);
    row->addWidget(m_slider);
    row->addWidget(m_readout);
    refresh();
}

void ZoomControl::setValue(double value)
{
    // An owner that answers valueEdited by setting the same value stops here, as write has already
    // stored it.
    if (value == m_value)
        return;
    m_value = value;
    refresh();
}

void ZoomControl::setContext(ZoomContext context)
{
    m_context = context;
    refresh();
}

void ZoomControl::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    refresh();
}

void ZoomControl::setShortcuts(const shortcuts::ShortcutStore *store)
{
    m_shortcuts = store;
    refresh();
}

void ZoomControl::refresh()
{
    const QString resetTitle = model(m_context).resetTitle();
    m_reset->setToolTip(m_shortcuts ? m_shortcuts->hint(preferences::ShortcutCommand::fit, resetTitle) : resetTitle);
    m_reset->setAccessibleName(resetTitle);
    m_reset->setIcon(symbolIcon(QStringLiteral("plus.magnifyingglass"), palette().color(QPalette::PlaceholderText)));

    m_slider->setFixedWidth(m_compact ? 56 : 72);
    const QString label = model(m_context).sliderLabel();
    m_slider->setAccessibleName(label);
    const ZoomScale range = sliderRange(m_context);
    const double position = sliderPosition(m_value, m_context);
    // The position's share of the range: in a range from 1 to 3, position 1.5 gives 0.25 and so
    // step 2500.
    const double fraction = (position - range.lower) / (range.upper - range.lower);
    // QSlider emits valueChanged inside setValue. Without this flag, sliderMoved would write the
    // rounded step back as if the user had moved the slider.
    m_updating = true;
    // A value outside the range rests at the nearer end of the slider, while the readout still
    // receives the value itself.
    m_slider->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * sliderSteps)));
    m_updating = false;
    m_readout->setText(zoomReadout(m_value, m_context, locale()));
}

void ZoomControl::sliderMoved(int step)
{
    if (m_updating)
        return;
    const ZoomScale range = sliderRange(m_context);
    // The inverse of the sum in refresh: step 2500 in a range from 1 to 3 gives position 1.5.
    const double position = range.lower + (range.upper - range.lower) * step / double(sliderSteps);
    write(valueForSliderPosition(position, m_context));
}

void ZoomControl::write(double value)
{
    // Stored and drawn before the signal, so a listener that reads value() or calls setValue finds
    // the new state.
    m_value = value;
    refresh();
    Q_EMIT valueEdited(value);
}

QMenu *ZoomControl::buildMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    for (const auto &item : model(m_context).menu()) {
        // Copied for the lambda, which runs long after the loop's item is gone.
        const double value = item.value;
        menu->addAction(item.title, this, [this, value] { write(value); });
    }
    return menu;
}

void ZoomControl::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = buildMenu(this);
    // popup returns at once, so the menu has to outlive this handler and deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ZoomControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // The pen is 1 wide and centred on the path, so half a unit of inset keeps the border inside
    // the widget. At height 36 the bounds are 35 high and the corner radius is 17.5.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.92f);
    painter.fillPath(capsule, fill);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.12f);
    painter.setPen(QPen(border, 1));
    painter.drawPath(capsule);
}

} // namespace window::ui
