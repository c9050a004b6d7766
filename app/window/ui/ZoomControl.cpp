#include "app/window/ui/ZoomControl.h"

#include "app/shortcuts/ShortcutStore.h"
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

constexpr int sliderSteps = 10'000;

double clampTo(double value, ZoomScale range)
{
    if (std::isnan(value))
        return range.lower;
    return std::clamp(value, range.lower, range.upper);
}

} // namespace

double effectiveFitScale(const ZoomContext &context)
{
    return context.fitScale >= 0.001 ? context.fitScale : 0.001;
}

ZoomScale sliderRange(const ZoomContext &context)
{
    if (!context.isImage())
        return {0.6, 3.0};
    if (context.fitScale >= 0.001)
        return {context.fitScale, std::max(context.fitScale + 0.001, 8.0)};
    return {0.001, 8.0};
}

QList<double> zoomDetents(const ZoomContext &context)
{
    if (!context.isImage())
        return {0.6, 1.0, 1.5, 2.0, 3.0};
    QList<double> detents{effectiveFitScale(context)};
    for (const double step : {1.0, 2.0, 4.0, 8.0}) {
        if (!(context.fitScale >= step)) // a fit scale that is not a number keeps every step
            detents.append(step);
    }
    return detents;
}

QList<double> zoomTicks(const ZoomContext &context)
{
    if (!context.isImage())
        return {0.6, 1.0, 1.5, 2.0, 3.0};
    if (!(context.fitScale >= 0.001))
        return {0.001, 1.0, 2.0, 4.0, 8.0};
    const double fit = context.fitScale;
    return {fit, std::max(1.0, fit), std::max(2.0, fit), std::max(4.0, fit), std::max(fit + 0.001, 8.0)};
}

double sliderPosition(double value, const ZoomContext &context)
{
    const ZoomScale range = sliderRange(context);
    if (context.isImage() && value == 0)
        return clampTo(effectiveFitScale(context), range);
    return clampTo(value, range);
}

double valueForSliderPosition(double position, const ZoomContext &context)
{
    if (context.isImage() && position <= effectiveFitScale(context) * 1.005)
        return 0;
    return position;
}

QString zoomReadout(double value, const ZoomContext &context, const QLocale &locale)
{
    if (!context.isImage())
        return QStringLiteral("×") + locale.toString(value, 'f', 1);
    if (value == 0)
        return QObject::tr("Fit");
    return locale.toString(value * 100, 'f', 0) + locale.percent();
}

QString detentTitle(double detent, const ZoomContext &context)
{
    if (!context.isImage())
        return QString::number(detent, 'f', 1) + QStringLiteral("×");
    const double percent = std::trunc(detent * 100);
    return QString::number(static_cast<qint64>(std::clamp(percent, -9e15, 9e15))) + QStringLiteral("%");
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
    connect(m_reset, &QToolButton::clicked, this, [this] { write(m_context.isImage() ? 0.0 : 1.0); });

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
    const bool image = m_context.isImage();
    const QString resetTitle = image ? tr("Fit image") : tr("Reset thumbnail size");
    m_reset->setToolTip(m_shortcuts ? m_shortcuts->hint(shell::ShortcutCommand::fit, resetTitle) : resetTitle);
    m_reset->setAccessibleName(resetTitle);
    m_reset->setIcon(symbolIcon(QStringLiteral("plus.magnifyingglass"), palette().color(QPalette::PlaceholderText)));

    m_slider->setFixedWidth(m_compact ? 56 : 72);
    const QString label = image ? tr("Image Zoom") : tr("Library Zoom");
    m_slider->setAccessibleName(label);
    const ZoomScale range = sliderRange(m_context);
    const double position = sliderPosition(m_value, m_context);
    const double fraction = (position - range.lower) / (range.upper - range.lower);
    m_updating = true;
    m_slider->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * sliderSteps)));
    m_updating = false;
    m_readout->setText(zoomReadout(m_value, m_context, locale()));
}

void ZoomControl::sliderMoved(int step)
{
    if (m_updating)
        return;
    const ZoomScale range = sliderRange(m_context);
    const double position = range.lower + (range.upper - range.lower) * step / double(sliderSteps);
    write(valueForSliderPosition(position, m_context));
}

void ZoomControl::write(double value)
{
    m_value = value;
    refresh();
    Q_EMIT valueEdited(value);
}

QMenu *ZoomControl::buildMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    if (m_context.isImage()) {
        menu->addAction(tr("Fit"), this, [this] { write(0); });
        menu->addAction(tr("100% (actual pixels)"), this, [this] { write(1.0); });
    } else {
        menu->addAction(tr("Reset to 1.0×"), this, [this] { write(1.0); });
    }
    for (const double detent : zoomDetents(m_context))
        menu->addAction(detentTitle(detent, m_context), this, [this, detent] { write(detent); });
    return menu;
}

void ZoomControl::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = buildMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ZoomControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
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
