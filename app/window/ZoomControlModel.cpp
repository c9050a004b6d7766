/*
 * Turns a zoom value into what the slider, readout and menu show, and a slider position back into
 * the value to store. The kind picks the branch: the library has fixed limits, while the image
 * range starts at the fit scale. sliderPosition and valueForSlider are counterparts around the
 * stored 0, which is shown at the fit scale and written again close to it.
 */
#include "app/window/ZoomControlModel.h"

#include <algorithm>
#include <cmath>

namespace window {

namespace {

constexpr double smallestFit = 0.001;
constexpr double libraryMinimum = 0.6;
constexpr double libraryMaximum = 3.0;
constexpr double imageMaximum = 8.0;
// Positions up to half a percent above the fit snap back to fit.
constexpr double snapFactor = 1.005;

QString percentTitle(double value)
{
    // Cuts off instead of rounding, unlike readout: 0.337 gives 33% here and 34% there.
    const double scaled = std::trunc(value * 100);
    // Converting a non-finite or too large double to an integer is undefined, so such values leave
    // just the sign.
    if (!std::isfinite(scaled) || std::abs(scaled) > 1e15)
        return QStringLiteral("%");
    return QString::number(static_cast<long long>(scaled)) + u'%';
}

} // namespace

bool ZoomControlModel::hasFitScale() const
{
    return m_fitScale >= smallestFit;
}

double ZoomControlModel::effectiveFitScale() const
{
    return hasFitScale() ? m_fitScale : smallestFit;
}

double ZoomControlModel::minimum() const
{
    return m_kind == Kind::library ? libraryMinimum : effectiveFitScale();
}

double ZoomControlModel::maximum() const
{
    if (m_kind == Kind::library)
        return libraryMaximum;
    // Stays above the minimum even for a fit beyond 8: a fit of 10 gives 10.001, which keeps the
    // bounds in order for std::clamp.
    return hasFitScale() ? std::max(m_fitScale + smallestFit, imageMaximum) : imageMaximum;
}

QList<double> ZoomControlModel::detents() const
{
    if (m_kind == Kind::library)
        return {0.6, 1.0, 1.5, 2.0, 3.0};
    QList<double> values{effectiveFitScale()};
    // Presets at or below the fit are dropped: a fit of 1.5 leaves 1.5, 2, 4 and 8.
    for (const double preset : {1.0, 2.0, 4.0, 8.0})
        if (!hasFitScale() || preset > m_fitScale)
            values.append(preset);
    return values;
}

QList<double> ZoomControlModel::ticks() const
{
    if (m_kind == Kind::library)
        return {0.6, 1.0, 1.5, 2.0, 3.0};
    if (!hasFitScale())
        return {smallestFit, 1.0, 2.0, 4.0, 8.0};
    // Keeps five entries by raising the low ones, so values may repeat: a fit of 3 gives 3, 3, 3,
    // 4 and 8.
    return {m_fitScale, std::max(1.0, m_fitScale), std::max(2.0, m_fitScale), std::max(4.0, m_fitScale),
            maximum()};
}

double ZoomControlModel::sliderPosition(double value) const
{
    double shown = value;
    if (m_kind == Kind::image && value == 0)
        shown = effectiveFitScale();
    // std::clamp would hand NaN through, as its comparisons are all false.
    if (std::isnan(shown))
        return minimum();
    return std::clamp(shown, minimum(), maximum());
}

double ZoomControlModel::valueForSlider(double position) const
{
    if (m_kind == Kind::library)
        return position;
    // With a fit of 0.5 the limit is 0.5025: 0.502 writes 0, 0.51 is kept.
    return position <= effectiveFitScale() * snapFactor ? 0 : position;
}

double ZoomControlModel::resetValue() const
{
    return m_kind == Kind::library ? 1.0 : 0;
}

QString ZoomControlModel::resetTitle() const
{
    return m_kind == Kind::library ? QStringLiteral("Reset thumbnail size") : QStringLiteral("Fit image");
}

QString ZoomControlModel::sliderLabel() const
{
    return m_kind == Kind::library ? QStringLiteral("Library Zoom") : QStringLiteral("Image Zoom");
}

QString ZoomControlModel::readout(double value, const QLocale &locale) const
{
    if (m_kind == Kind::library)
        return QStringLiteral("×") + locale.toString(value, 'f', 1);
    if (value == 0)
        return QStringLiteral("Fit");
    return locale.toString(value * 100, 'f', 0) + locale.percent();
}

long long ZoomControlModel::readoutStep(double value) const
{
    const double scaled = std::round(value * (m_kind == Kind::library ? 10 : 100));
    // The bound lies just below the largest long long, so the cast cannot overflow.
    if (!std::isfinite(scaled) || std::abs(scaled) > 9e18)
        return 0;
    return static_cast<long long>(scaled);
}

QList<ZoomControlModel::MenuItem> ZoomControlModel::menu() const
{
    QList<MenuItem> items;
    if (m_kind == Kind::library)
        items.append({QStringLiteral("Reset to 1.0×"), 1.0});
    else
        items += {{QStringLiteral("Fit"), 0}, {QStringLiteral("100% (actual pixels)"), 1.0}};
    const QLocale c = QLocale::c();
    for (const double value : detents())
        items.append({m_kind == Kind::library ? c.toString(value, 'f', 1) + QStringLiteral("×") : percentTitle(value),
                      value});
    return items;
}

} // namespace window
