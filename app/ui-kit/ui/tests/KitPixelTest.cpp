// Grabbed pixels of the kit's widgets against colours blended here from the
// looks' tables: button fills and their 0.08/0.16 overlays, the 2 pt and 1 pt
// input borders, card fills, dividers and hover fills. CTest runs this file
// at device pixel ratio 1 and 2.
#include "app/ui-kit/ui/ControlHover.h"
#include "app/ui-kit/ui/QmdButton.h"
#include "app/ui-kit/ui/QmdSettingsCard.h"
#include "app/ui-kit/ui/QmdTextField.h"
#include "app/ui-kit/ui/tests/KitTestSupport.h"

#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace kit;
using namespace kittest;

// Set from --kit-ratio by the main of this program.
int expectedPixelRatio();

namespace {

// Paints one widget at a time in a host window, grabs the window and compares single pixels with
// colours computed from the current palette. cases() is the table: each PixelCase builds a widget,
// puts it into a state and lists probes, whose expected colours are functions of Colours. The test
// runs every case under both schemes, in a fixed order: scheme, contrast, build, show, rest state,
// case state, grab. Colours holds the palette entries that the blends start from.
struct Colours
{
    QColor window, label, accent;
    QColor white = Qt::white;
};

struct Probe
{
    QPointF point; // in the widget under test
    // A function rather than a colour, because the table is built before a test has applied its
    // scheme. The same probe then serves light and dark.
    std::function<QColor(const Colours &)> expected;
};

struct PixelCase
{
    const char *name;
    QSize size;
    // Builds the widget under test; it may change its state after it is shown.
    std::function<QWidget *()> make;
    // Called without a check for emptiness, so a case with nothing to do passes a no-op; an empty
    // std::function would throw.
    std::function<void(QWidget *)> afterShow;
    std::vector<Probe> probes;
    // Applied before make() runs, so the widget is built with the setting already in force.
    bool increasedContrast = false;
};

struct Scheme
{
    const char *name;
    bool dark;
};

// GoogleTest finds this overload by argument type and prints the name in failure messages instead
// of the struct's raw bytes.
void PrintTo(const Scheme &s, std::ostream *os)
{
    *os << s.name;
}

void PrintTo(const PixelCase &c, std::ostream *os)
{
    *os << c.name;
}

QmdButton *button(QmdButtonVariant variant)
{
    return new QmdButton(variant, std::nullopt, true, QStringLiteral("Go"));
}

std::function<QWidget *()> makeButton(QmdButtonVariant variant, bool enabled = true)
{
    // Captures by value, since the lambda outlives this call, and creates a new button each time,
    // since each case runs once per scheme. The button has no parent until the test puts it into
    // the host's layout.
    return [=] {
        QmdButton *b = button(variant);
        b->setEnabled(enabled);
        return b;
    };
}

void hovered(QWidget *widget)
{
    enter(widget);
}

// Leaves the button held down: no release is sent, so the grab that follows sees the pressed
// state. The press lands on the same spot that the fill probes read.
void pressed(QWidget *widget)
{
    enter(widget);
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, QPoint(24, 20));
}

// Inside the capsule (radius 20), well left of the centred label.
const QPointF fill(24, 20);

QColor blend(const QColor &top, qreal alpha, const QColor &bottom)
{
    return over(withAlpha(top, alpha), bottom);
}

QmdTextField *textField()
{
    return new QmdTextField({QStringLiteral("Email"), QStringLiteral("pixel.email"), true, false, false, false, 36});
}

std::vector<PixelCase> cases()
{
    const QSize buttonSize(240, 40);
    using V = QmdButtonVariant;
    const auto nothing = [](QWidget *) {};
    std::vector<PixelCase> all = {
        {"PrimaryAtRest", buttonSize, makeButton(V::primary), nothing,
         {{fill, [](const Colours &c) { return c.accent; }}}},
        {"PrimaryHovered", buttonSize, makeButton(V::primary), hovered,
         {{fill, [](const Colours &c) { return blend(c.white, 0.08, c.accent); }}}},
        {"PrimaryPressed", buttonSize, makeButton(V::primary), pressed,
         {{fill, [](const Colours &c) { return blend(c.white, 0.16, c.accent); }}}},
        {"PrimaryDisabledUnderPointer", buttonSize, makeButton(V::primary, false), hovered,
         {{fill, [](const Colours &c) { return blend(c.accent, 0.5, c.window); }},
          // Outside the capsule's corner arc: the window shows.
          {QPointF(2, 2), [](const Colours &c) { return c.window; }}}},
        {"SecondaryAtRest", buttonSize, makeButton(V::secondary), nothing,
         {{fill, [](const Colours &c) { return blend(c.label, 0.07, c.window); }}}},
        {"SecondaryHovered", buttonSize, makeButton(V::secondary), hovered,
         {{fill, [](const Colours &c) { return blend(c.label, 0.08, blend(c.label, 0.07, c.window)); }}}},
        {"SecondaryDisabledKeepsItsFill", buttonSize, makeButton(V::secondary, false), nothing,
         {{fill, [](const Colours &c) { return blend(c.label, 0.07, c.window); }}}},
        {"QuietAtRest", buttonSize, makeButton(V::quiet), nothing,
         {{fill, [](const Colours &c) { return c.window; }}}},
        {"QuietHovered", buttonSize, makeButton(V::quiet), hovered,
         {{fill, [](const Colours &c) { return blend(c.label, 0.08, c.window); }}}},
        {"QuietPressed", buttonSize, makeButton(V::quiet), pressed,
         {{fill, [](const Colours &c) { return blend(c.label, 0.16, c.window); }}}},
        {"InputOneWideNeutralBorder", QSize(240, 36), [] { return textField(); }, nothing,
         {{QPointF(120, 0.75), [](const Colours &c) { return blend(c.label, 0.12, c.window); }},
          {QPointF(120, 1.25), [](const Colours &c) { return c.window; }},
          {QPointF(0.75, 18), [](const Colours &c) { return blend(c.label, 0.12, c.window); }}}},
        {"InputTwoWideAccentRingWhileFocused", QSize(240, 36), [] { return textField(); },
         [](QWidget *w) { static_cast<QmdTextField *>(w)->setFocused(true); },
         {{QPointF(120, 0.25), [](const Colours &c) { return c.accent; }},
          {QPointF(120, 1.75), [](const Colours &c) { return c.accent; }},
          {QPointF(120, 2.25), [](const Colours &c) { return c.window; }},
          {QPointF(239.25, 18), [](const Colours &c) { return c.accent; }}}},
        {"CardFill", QSize(200, 100), [] { return new QmdSettingsCard; }, nothing,
         {{QPointF(100, 50),
           [](const Colours &c) { return c.window.lightnessF() < 0.5 ? blend(c.white, 0.07, c.window) : c.white; }},
          {QPointF(1, 1), [](const Colours &c) { return c.window; }}}},
        {"CardFillWithIncreasedContrast", QSize(200, 100), [] { return new QmdSettingsCard; }, nothing,
         {{QPointF(100, 50),
           [](const Colours &c) { return c.window.lightnessF() < 0.5 ? blend(c.white, 0.14, c.window) : c.white; }}},
         true},
        {"DividerInsetAtSixTenths", QSize(200, 1), [] { return new QmdSettingsDivider; }, nothing,
         {{QPointF(100, 0.5), [](const Colours &c) { return blend(c.label, 0.1 * 0.6, c.window); }},
          {QPointF(14.5, 0.5), [](const Colours &c) { return blend(c.label, 0.1 * 0.6, c.window); }},
          {QPointF(13.5, 0.5), [](const Colours &c) { return c.window; }},
          {QPointF(186.5, 0.5), [](const Colours &c) { return c.window; }}}},
        {"DividerAtFullStrengthWithIncreasedContrast", QSize(200, 1), [] { return new QmdSettingsDivider; }, nothing,
         {{QPointF(100, 0.5), [](const Colours &c) { return blend(c.label, 0.1, c.window); }}},
         true},
        {"HoverFill", QSize(100, 28),
         [] {
             // A plain child widget paints no background of its own, so whatever differs from the
             // window colour here comes from the hover fill.
             auto *w = new QWidget;
             controlHover(w, KitShape::capsule(), true, true);
             return w;
         },
         hovered, {{QPointF(50, 14), [](const Colours &c) { return blend(c.label, 0.08, c.window); }}}},
        {"HoverFillAbsentWhileDisabled", QSize(100, 28),
         [] {
             // Differs from the case above only in the third argument; the same enter event must
             // now leave the window colour untouched.
             auto *w = new QWidget;
             controlHover(w, KitShape::capsule(), false, true);
             return w;
         },
         hovered, {{QPointF(50, 14), [](const Colours &c) { return c.window; }}}},
    };
    return all;
}

// Holds no state: the parameter carries the scheme and the case, and the shared settings are set
// anew in the test body.
class KitPixels : public testing::TestWithParam<std::tuple<Scheme, PixelCase>>
{
};

TEST_P(KitPixels, GrabbedPixelsMatchTheBlendedTableColours)
{
    const auto &[scheme, c] = GetParam();
    useScheme(scheme.dark);
    // Has to follow useScheme(), which switches the increased contrast off.
    DesktopAppearance::shared().setIncreasedContrastOverride(c.increasedContrast);
    // Read after the scheme is applied, so the expected colours come from the palette the widget
    // is painted with.
    const QPalette palette = QApplication::palette();
    const Colours colours{palette.color(QPalette::Window), palette.color(QPalette::WindowText),
                          palette.color(QPalette::Highlight)};

    // A host that paints the window colour behind the widget under test.
    auto host = std::make_unique<QWidget>();
    host->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *widget = c.make();
    widget->setFixedSize(c.size);
    // The layout makes the host the widget's parent, so the host deletes it at the end of the
    // test.
    layout->addWidget(widget);
    host->show();
    host->activateWindow();
    // Qt gives keyboard focus only within the active window, and the focused input case depends on
    // that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    // At rest: no pointer over the widget (the window opens under the test
    // platform's cursor) and the focus elsewhere.
    leave(widget);
    host->setFocusPolicy(Qt::StrongFocus);
    host->setFocus();
    // Comes after leave() and the host's setFocus(), which would otherwise undo the hover or the
    // focus that the case sets up.
    c.afterShow(widget);

    const QImage image = host->grab().toImage();
    // pixelAt() takes its ratio from the image, so without this check a run meant for ratio 2
    // could pass at ratio 1.
    ASSERT_EQ(image.devicePixelRatio(), expectedPixelRatio());
    // The image shows the host, hence the mapping from widget to host coordinates. NearColour
    // accepts a difference of up to 2 per channel, which absorbs rounding in the blends.
    for (const Probe &probe : c.probes)
        EXPECT_THAT(pixelAt(image, widget->mapTo(host.get(), probe.point)), NearColour(probe.expected(colours)))
            << "at " << probe.point.x() << "," << probe.point.y();
    // The DesktopAppearance object is shared by the whole process and would carry the override
    // into later tests.
    DesktopAppearance::shared().setIncreasedContrastOverride(false);
}

INSTANTIATE_TEST_SUITE_P(Kit, KitPixels,
                         testing::Combine(testing::Values(Scheme{"Light", false}, Scheme{"Dark", true}),
                                          testing::ValuesIn(cases())),
                         [](const auto &info) {
                             // Joins scheme and case, as in "Dark_QuietHovered".
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
