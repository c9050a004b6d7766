// What screen readers hear for a timecode, and the pill's tooltip.
#include "app/window/TimecodeSpeech.h"

#include <gtest/gtest.h>

namespace {

// The name becomes the suffix of the test's name, where GoogleTest accepts only unique names of
// ASCII letters and digits.
struct Spoken
{
    const char *name;
    QString time;
    QString sentence;
};

class TimecodeSpoken : public ::testing::TestWithParam<Spoken>
{
};

TEST_P(TimecodeSpoken, Reads)
{
    EXPECT_EQ(window::TimecodeSpeech::spoken(GetParam().time), GetParam().sentence);
}

const QString about = QStringLiteral("\u2248");

// Units are given from the right: the last number is seconds, then minutes, then hours. Only two
// or three numbers make a sentence; with one or four the text is kept. Fields that are not numbers
// are skipped before counting, so "1::05" leaves 1 and 5 and reads as minutes and seconds, while
// "1:02.5" leaves only the 1 and stays as it is. LargestField holds the greatest signed 64-bit
// value, which still counts.
INSTANTIATE_TEST_SUITE_P(
    Examples, TimecodeSpoken,
    ::testing::Values(
        Spoken{"HoursMinutesSeconds", "1:02:03", "Video position, 1 hours, 2 minutes, 3 seconds"},
        Spoken{"Approximate", about + " 0:05", "About 0 minutes, 5 seconds"},
        Spoken{"OneNumber", "12", "12"},
        Spoken{"OneApproximateNumber", about + "12", "About 12"},
        Spoken{"FractionFieldDropped", "1:02.5", "1:02.5"},
        Spoken{"Empty", "", ""},
        Spoken{"AlmostEqualAlone", about, "About "},
        Spoken{"Zeros", "0:00:00", "Video position, 0 hours, 0 minutes, 0 seconds"},
        Spoken{"EmptyField", "1::05", "Video position, 1 minutes, 5 seconds"},
        Spoken{"FourNumbers", "1:2:3:4", "1:2:3:4"},
        Spoken{"SignsAndLeadingZeros", "+01:-05", "Video position, 1 minutes, -5 seconds"},
        Spoken{"InnerAlmostEqualRemoved", "1:" + about + "05", "Video position, 1 minutes, 5 seconds"},
        Spoken{"TabsTrimmed", "\t 3:04 \t", "Video position, 3 minutes, 4 seconds"},
        // A field beyond 64 bits is not a number, so only one number is left.
        Spoken{"ThirtyDigitField", "123456789012345678901234567890:05", "123456789012345678901234567890:05"},
        Spoken{"LargestField", "9223372036854775807:1", "Video position, 9223372036854775807 minutes, 1 seconds"},
        Spoken{"SignAlone", "-:5:6", "Video position, 5 minutes, 6 seconds"},
        Spoken{"ArabicIndicDigitsAreNotNumbers", QStringLiteral("\u0661:\u0662"), QStringLiteral("\u0661:\u0662")}),
    [](const auto &info) { return std::string(info.param.name); });

// The sign counts as approximate only at the start. Further in, spoken() removes it before reading
// the number, so "05" still gives 5 seconds, and the tooltip ignores it.
TEST(TimecodePillText, OnlyALeadingAlmostEqualIsApproximate)
{
    EXPECT_EQ(window::TimecodeSpeech::tooltip(about + " 0:05"), "Approximate video position");
    EXPECT_EQ(window::TimecodeSpeech::tooltip("0:" + about + "05"), "Video position");
    EXPECT_EQ(window::TimecodeSpeech::spoken("0:" + about + "05"), "Video position, 0 minutes, 5 seconds");
}

} // namespace
