#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;
class QMenu;

namespace shortcuts {
class ShortcutStore;
}

namespace window::ui {

// Which zoom the control edits: the viewer's image zoom (0 means fitted) or
// the grid's thumbnail size.
struct ZoomContext
{
    enum class Kind { image, library };
    Kind kind = Kind::library;
    double fitScale = 1; // image only

    static ZoomContext image(double fitScale) { return {Kind::image, fitScale}; }
    static ZoomContext library() { return {Kind::library, 1}; }
    bool isImage() const { return kind == Kind::image; }
};

// What the control shows and writes for a context.
struct ZoomScale
{
    double lower = 0;
    double upper = 0;
};
double effectiveFitScale(const ZoomContext &context);
ZoomScale sliderRange(const ZoomContext &context);
QList<double> zoomDetents(const ZoomContext &context);
QList<double> zoomTicks(const ZoomContext &context);
// The slider position shown for a value, and the value a slider position writes.
double sliderPosition(double value, const ZoomContext &context);
double valueForSliderPosition(double position, const ZoomContext &context);
QString zoomReadout(double value, const ZoomContext &context, const QLocale &locale);

// The capsule with a reset button, a continuous slider and a readout, plus a
// context menu of presets. It keeps no zoom of its own: the owner sets the
// value and hears valueEdited when the user changes it.
class ZoomControl : public QWidget
{
    Q_OBJECT

public:
    static constexpr int height = 36;

    explicit ZoomControl(ZoomContext context, bool compact = false, QWidget *parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);
    ZoomContext context() const { return m_context; }
    void setContext(ZoomContext context);
    bool isCompact() const { return m_compact; }
    void setCompact(bool compact);
    // Help texts carry the fit command's current chord.
    void setShortcuts(const shortcuts::ShortcutStore *store);

    QToolButton *resetButton() const { return m_reset; }
    QSlider *slider() const { return m_slider; }
    QLabel *readout() const { return m_readout; }
    // The context menu as it would open now.
    QMenu *buildMenu(QWidget *parent);

Q_SIGNALS:
    // The user chose a value: 0 in the image context asks for the fit.
    void valueEdited(double value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void refresh();
    void sliderMoved(int step);
    void write(double value);

    ZoomContext m_context;
    bool m_compact;
    double m_value = 0;
    bool m_updating = false;
    const shortcuts::ShortcutStore *m_shortcuts = nullptr;
    QToolButton *m_reset;
    QSlider *m_slider;
    QLabel *m_readout;
};

} // namespace window::ui
