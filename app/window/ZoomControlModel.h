#pragma once

#include <QList>
#include <QLocale>
#include <QString>

namespace window {

// What the zoom control shows and writes for one zoom value. It keeps no
// state: the owner hands in the value and context on every use. In the image
// context 0 stands for "fit"; the library context is the grid's thumbnail zoom.
class ZoomControlModel
{
public:
    enum class Kind { image, library };

    static ZoomControlModel image(double fitScale) { return ZoomControlModel(Kind::image, fitScale); }
    static ZoomControlModel library() { return ZoomControlModel(Kind::library, 1.0); }

    Kind kind() const { return m_kind; }
    double fitScale() const { return m_fitScale; }
    // The fit scale, at least 0.001 (also for a fit scale that is not a number).
    double effectiveFitScale() const;
    double minimum() const;
    double maximum() const;
    // The preset values of the context menu.
    QList<double> detents() const;
    // The slider's five tick positions.
    QList<double> ticks() const;

    // Where the slider shows a value, and what a slider position writes.
    double sliderPosition(double value) const;
    double valueForSlider(double position) const;
    // What the reset button writes: 1.0 (library) or 0 (fit).
    double resetValue() const;

    // "Reset thumbnail size" or "Fit image" (tooltip before the shortcut hint
    // and accessibility label); "Library Zoom" or "Image Zoom" (slider label).
    QString resetTitle() const;
    QString sliderLabel() const;
    // The readout: "×1.5" (library), "Fit" or "150%" (image), in the locale.
    QString readout(double value, const QLocale &locale = QLocale()) const;
    // The readout's animation step: value × 10 (library) or × 100 (image),
    // rounded half away from zero.
    long long readoutStep(double value) const;

    struct MenuItem
    {
        QString title;
        double value = 0;
        bool operator==(const MenuItem &) const = default;
    };
    // "Reset to 1.0×" or "Fit" and "100% (actual pixels)", then the detents.
    QList<MenuItem> menu() const;

private:
    ZoomControlModel(Kind kind, double fitScale) : m_kind(kind), m_fitScale(fitScale) {}
    // A fit scale of at least 0.001 (false for NaN).
    bool hasFitScale() const;

    Kind m_kind;
    double m_fitScale;
};

} // namespace window
