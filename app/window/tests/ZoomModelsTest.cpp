// The zoom control's ranges, presets, slider mapping, readout and menu.
#include "app/window/ZoomControlModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using window::ZoomControlModel;

// Drops everything but the titles and keeps menu order, so a comparison covers order and wording
// and nothing else an item carries.
QStringList titles(const QList<ZoomControlModel::MenuItem> &items)
{
    QStringList result;
    for (const auto &item : items)
        result.append(item.title);
    return result;
}

// One row of the table: fit is the input to ZoomControlModel::image, the other numbers and lists
// are what the model must answer, and name becomes the suffix of the test's name.
struct ImageCase
{
    const char *name;
    double fit;
    double minimum;
    double maximum;
    QList<double> detents;
    // Ticks may repeat where detents may not. With a fit of 1.5 the preset 1 is raised to 1.5, so
    // ticks are 1.5, 1.5, 2, 4, 8 while detents list 1.5 once.
    QList<double> ticks;
    QStringList menu;
};

class ImageZoomControl : public ::testing::TestWithParam<ImageCase>
{
};

TEST_P(ImageZoomControl, RangePresetsAndMenu)
{
    const ImageCase &c = GetParam();
    const auto model = ZoomControlModel::image(c.fit);
    EXPECT_DOUBLE_EQ(model.minimum(), c.minimum);
    EXPECT_DOUBLE_EQ(model.maximum(), c.maximum);
    EXPECT_EQ(model.detents(), c.detents);
    EXPECT_EQ(model.ticks(), c.ticks);
    EXPECT_EQ(titles(model.menu()), c.menu);
}

// NaN equals nothing, itself included, so a NaN that leaked through the model into a range or
// slider position would fail EXPECT_DOUBLE_EQ.
const double nan = std::numeric_limits<double>::quiet_NaN();

// The rows cover the edges of the range. A fit of 10 lies above the usual maximum of 8, so the
// maximum moves to 10.001 and the range keeps a width; zero and NaN both become a minimum of
// 0.001. Menu percentages are whole numbers: 0.4537 reads 45% and 0.001 reads 0%.
INSTANTIATE_TEST_SUITE_P(
    FitScales, ImageZoomControl,
    ::testing::Values(
        ImageCase{"Quarter", 0.25, 0.25, 8.0, {0.25, 1, 2, 4, 8}, {0.25, 1, 2, 4, 8},
                  {"Fit", "100% (actual pixels)", "25%", "100%", "200%", "400%", "800%"}},
        ImageCase{"OneAndAHalf", 1.5, 1.5, 8.0, {1.5, 2, 4, 8}, {1.5, 1.5, 2, 4, 8},
                  {"Fit", "100% (actual pixels)", "150%", "200%", "400%", "800%"}},
        ImageCase{"ExactlyOne", 1.0, 1.0, 8.0, {1, 2, 4, 8}, {1, 1, 2, 4, 8},
                  {"Fit", "100% (actual pixels)", "100%", "200%", "400%", "800%"}},
        ImageCase{"Ten", 10, 10, 10.001, {10}, {10, 10, 10, 10, 10.001}, {"Fit", "100% (actual pixels)", "1000%"}},
        ImageCase{"Truncated", 0.4537, 0.4537, 8.0, {0.4537, 1, 2, 4, 8}, {0.4537, 1, 2, 4, 8},
                  {"Fit", "100% (actual pixels)", "45%", "100%", "200%", "400%", "800%"}},
        ImageCase{"Zero", 0, 0.001, 8.0, {0.001, 1, 2, 4, 8}, {0.001, 1, 2, 4, 8},
                  {"Fit", "100% (actual pixels)", "0%", "100%", "200%", "400%", "800%"}},
        ImageCase{"NotANumber", nan, 0.001, 8.0, {0.001, 1, 2, 4, 8}, {0.001, 1, 2, 4, 8},
                  {"Fit", "100% (actual pixels)", "0%", "100%", "200%", "400%", "800%"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ZoomControl, ImageSliderSnapsToFit)
{
    const auto model = ZoomControlModel::image(0.5);
    EXPECT_DOUBLE_EQ(model.sliderPosition(0), 0.5);
    EXPECT_DOUBLE_EQ(model.sliderPosition(20), 8.0);
    EXPECT_DOUBLE_EQ(model.sliderPosition(0.1), 0.5);
    EXPECT_DOUBLE_EQ(model.sliderPosition(nan), 0.5);
    // The value 0 stands for Fit. Near the lower end the slider returns it instead of the scale:
    // 0.0025 above a fit of 0.5 still snaps, 0.003 above does not.
    EXPECT_EQ(model.valueForSlider(0.5025), 0);
    EXPECT_DOUBLE_EQ(model.valueForSlider(0.503), 0.503);
    EXPECT_EQ(model.resetValue(), 0);
    EXPECT_EQ(model.readout(0), "Fit");
    EXPECT_EQ(model.readout(1.5, QLocale::c()), "150%");
    // Image steps are whole percents with halves rounded away from zero: 0.125 is 12.5 and becomes
    // 13, and the negative mirrors it.
    EXPECT_EQ(model.readoutStep(0.125), 13);
    EXPECT_EQ(model.readoutStep(-0.125), -13);
    EXPECT_EQ(model.readoutStep(nan), 0);

    // 100% on an image that fits at 1.5 sits at the slider's lower end.
    const auto large = ZoomControlModel::image(1.5);
    EXPECT_DOUBLE_EQ(large.sliderPosition(1.0), 1.5);
    EXPECT_EQ(large.readout(1.0, QLocale::c()), "100%");
}

TEST(ZoomControl, Library)
{
    const auto model = ZoomControlModel::library();
    EXPECT_DOUBLE_EQ(model.minimum(), 0.6);
    EXPECT_DOUBLE_EQ(model.maximum(), 3.0);
    EXPECT_EQ(titles(model.menu()), (QStringList{"Reset to 1.0×", "0.6×", "1.0×", "1.5×", "2.0×", "3.0×"}));
    // A value set elsewhere shows at the slider's end and as it is in the readout.
    EXPECT_DOUBLE_EQ(model.sliderPosition(5.0), 3.0);
    EXPECT_EQ(model.readout(5.0, QLocale::c()), "×5.0");
    EXPECT_EQ(model.readout(1.5, QLocale(QLocale::German)), "×1,5");
    // Unlike the image model, the library's lower end is an ordinary size and comes back
    // unchanged.
    EXPECT_DOUBLE_EQ(model.valueForSlider(0.6), 0.6);
    EXPECT_EQ(model.resetValue(), 1.0);
    EXPECT_EQ(model.resetTitle(), "Reset thumbnail size");
    EXPECT_EQ(model.sliderLabel(), "Library Zoom");
    // Library steps are tenths, matching its one-decimal readout: 1.25 is 12.5 tenths and rounds
    // to 13.
    EXPECT_EQ(model.readoutStep(1.25), 13);
}

} // namespace
