/*
 * Checks how a video title becomes a file name. FrameTitle::normalize first strips leading
 * counters and outer white space, then FrameFilename::make joins the title, an optional time, part
 * of the capture id, an optional collision number and the extension. The tables fix the exact text
 * of each piece, and the last test fixes what gives way when the name has to fit a limit in UTF-8
 * bytes.
 */
#include "app/model/FrameNaming.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace model;

// Begins with capital letters on purpose: the names below carry its first eight characters in
// lower case, as e4b1a97c.
const QString id = QStringLiteral("E4B1A97C-1f0e-4c3a-9d7b-0a1b2c3d4e5f");

TEST(FrameTitle, NormalizeTable)
{
    // Only leading groups of ASCII digits in brackets are dropped, with the white space around
    // them, so "(12) (3)  Title" gives "Title" while a later "(3)" stays. The Arabic digit U+0663
    // does not count as a digit here, nor the zero-width space as white space. A title with
    // nothing left becomes nullopt, not empty text.
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("(12) (3)  Title"), QStringLiteral("Title")},
        {QStringLiteral("Title (3)"), QStringLiteral("Title (3)")},
        {QStringLiteral("(3)"), std::nullopt},
        {QStringLiteral("\u00A0\t(3)\u2003Title\u2028\n"), QStringLiteral("Title")},
        {QStringLiteral("(3)(4)Title"), QStringLiteral("Title")},
        {QStringLiteral("(x) Title"), QStringLiteral("(x) Title")},
        {QStringLiteral("(\u0663) Title"), QStringLiteral("(\u0663) Title")},
        {QStringLiteral("  Cats (2) and (3) dogs "), QStringLiteral("Cats (2) and (3) dogs")},
        {QStringLiteral("\u200BTitle"), QStringLiteral("\u200BTitle")},
    };
    for (const auto &[title, expected] : cases)
        EXPECT_EQ(FrameTitle::normalize(title), expected) << title.value_or(QStringLiteral("<absent>")).toStdString();
}

TEST(FrameFilename, NamesTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        // Reserved, control and invisible characters each become one underscore, and outer spaces
        // and dots are trimmed. In the "zwj" case two of the three final underscores replace
        // characters and the third is the separator. A title with nothing left falls back to
        // "Frame".
        std::optional<QString> title;
        // Fractions are cut, not rounded, so 3599.9 gives 59m59s. Hours appear from 3600 on and
        // may grow past two digits. Negative, non-finite or larger than 315360000 values leave the
        // time out.
        std::optional<double> seconds;
        // Numbers below 2 add nothing; 2 adds " (2)" before the extension.
        int collision;
        CaptureImageFormat format;
        QString expected;
    } cases[] = {
        {QStringLiteral("Sunset over Lisbon"), 75, 1, CaptureImageFormat::png, QStringLiteral("Sunset over Lisbon_01m15s_e4b1a97c.png")},
        {std::nullopt, std::nullopt, 1, CaptureImageFormat::jpg, QStringLiteral("Frame_e4b1a97c.jpg")},
        {FrameTitle::normalize(QStringLiteral("(3) Cats: a compilation")), 75, 1, CaptureImageFormat::png,
         QStringLiteral("Cats_ a compilation_01m15s_e4b1a97c.png")},
        {QStringLiteral(" . .. . "), 5, 1, CaptureImageFormat::png, QStringLiteral("Frame_00m05s_e4b1a97c.png")},
        {QStringLiteral("a/b\\c:d*e?f\"g<h>i|j"), std::nullopt, 1, CaptureImageFormat::png, QStringLiteral("a_b_c_d_e_f_g_h_i_j_e4b1a97c.png")},
        {QStringLiteral("tab\there\u200Dzwj\uFEFF\U000E0001"), std::nullopt, 1, CaptureImageFormat::png,
         QStringLiteral("tab_here_zwj___e4b1a97c.png")},
        {QStringLiteral(".hidden."), std::nullopt, 1, CaptureImageFormat::png, QStringLiteral("hidden_e4b1a97c.png")},
        {QStringLiteral("__x__"), std::nullopt, 1, CaptureImageFormat::png, QStringLiteral("__x___e4b1a97c.png")},
        {QStringLiteral("T"), 3600, 1, CaptureImageFormat::png, QStringLiteral("T_01h00m00s_e4b1a97c.png")},
        {QStringLiteral("T"), 360000, 1, CaptureImageFormat::png, QStringLiteral("T_100h00m00s_e4b1a97c.png")},
        {QStringLiteral("T"), 315360000, 1, CaptureImageFormat::png, QStringLiteral("T_87600h00m00s_e4b1a97c.png")},
        {QStringLiteral("T"), 3599.9, 1, CaptureImageFormat::png, QStringLiteral("T_59m59s_e4b1a97c.png")},
        {QStringLiteral("T"), -1, 1, CaptureImageFormat::png, QStringLiteral("T_e4b1a97c.png")},
        {QStringLiteral("T"), inf, 1, CaptureImageFormat::png, QStringLiteral("T_e4b1a97c.png")},
        {QStringLiteral("T"), nan, 1, CaptureImageFormat::png, QStringLiteral("T_e4b1a97c.png")},
        {QStringLiteral("T"), 315360001, 1, CaptureImageFormat::png, QStringLiteral("T_e4b1a97c.png")},
        {QStringLiteral("T"), std::nullopt, 0, CaptureImageFormat::png, QStringLiteral("T_e4b1a97c.png")},
        {QStringLiteral("T"), std::nullopt, 2, CaptureImageFormat::jpg, QStringLiteral("T_e4b1a97c (2).jpg")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FrameFilename::make(c.title, c.seconds, id, c.collision, 200, c.format), c.expected)
            << c.expected.toStdString();
}

TEST(FrameFilename, ByteBudget)
{
    const QString longTitle = QString(300, QLatin1Char('a'));
    // "_01m15s_e4b1a97c.png" takes 20 bytes, so 180 letters of the title remain. A limit above 200
    // is lowered to 200.
    const QString at500 = FrameFilename::make(longTitle, 75, id, 1, 500, CaptureImageFormat::png);
    EXPECT_EQ(at500.toUtf8().size(), 200) << "500 behaves like 200";
    EXPECT_EQ(at500, FrameFilename::make(longTitle, 75, id, 1, 200, CaptureImageFormat::png));

    const QString at30 = FrameFilename::make(longTitle, 75, id, 2, 30, CaptureImageFormat::png);
    // The collision number adds 4 bytes to the 20 of the suffix, which leaves 30 - 24 = 6 letters.
    EXPECT_EQ(at30, QString(30 - 24, QLatin1Char('a')) + QStringLiteral("_01m15s_e4b1a97c (2).png"));

    // Two-byte, four-byte and combined characters are never cut inside.
    const QString mixed = QStringLiteral("\u00E9\U0001F305e\u0301\U0001F1F5\U0001F1F9").repeated(40);
    // The suffix without a time takes 13 bytes, so the limits leave 1 to 47 bytes for the title.
    // One repeat of `mixed` is 2 + 4 + 3 + 8 = 17 bytes, so a cut is tried at every byte of it.
    for (int limit = 14; limit <= 60; ++limit) {
        const QString name = FrameFilename::make(mixed, std::nullopt, id, 1, limit, CaptureImageFormat::png);
        EXPECT_LE(name.toUtf8().size(), limit) << limit;
        EXPECT_TRUE(name.endsWith(QStringLiteral("_e4b1a97c.png")));
        // The suffix is plain ASCII, so its 13 bytes are also 13 QString characters.
        const QString stem = name.chopped(13);
        EXPECT_TRUE(mixed.startsWith(stem)) << limit;
        EXPECT_FALSE(stem.endsWith(QStringLiteral("e"))) << "the accent stays with its letter: " << limit;
        EXPECT_FALSE(stem.endsWith(QStringLiteral("\U0001F1F5"))) << "a flag stays whole: " << limit;
    }

    // A title of a hundred thousand graphemes is cut like a short one.
    const QString huge = QStringLiteral("e\u0301\U0001F305").repeated(50000);
    // Of 180 bytes, 25 pairs of 3 + 4 bytes use 175 and one more accented letter makes 178. The
    // next four-byte character would go over, so the name ends at 198 bytes.
    EXPECT_EQ(FrameFilename::make(huge, 75, id, 1, 200, CaptureImageFormat::png),
              QStringLiteral("e\u0301\U0001F305").repeated(25) + QStringLiteral("e\u0301_01m15s_e4b1a97c.png"));

    // A cut stem is not trimmed again.
    EXPECT_EQ(FrameFilename::make(QStringLiteral("ab cd"), std::nullopt, id, 1, 16, CaptureImageFormat::png),
              QStringLiteral("ab _e4b1a97c.png"));
    // Nothing of the title fits: "Frame" when it fits, else the suffix alone.
    EXPECT_EQ(FrameFilename::make(QStringLiteral("\U0001F305"), std::nullopt, id, 1, 16, CaptureImageFormat::png),
              QStringLiteral("_e4b1a97c.png"));
    // The flag needs 8 bytes and only 20 - 13 = 7 are left; "Frame" needs 5 and fits.
    EXPECT_EQ(FrameFilename::make(QStringLiteral("\U0001F1F5\U0001F1F9"), std::nullopt, id, 1, 20, CaptureImageFormat::png),
              QStringLiteral("Frame_e4b1a97c.png"));
    // The suffix is never shortened, so a limit smaller than its 13 bytes is exceeded.
    EXPECT_EQ(FrameFilename::make(QStringLiteral("Title"), std::nullopt, id, 1, 5, CaptureImageFormat::png),
              QStringLiteral("_e4b1a97c.png"));
}

} // namespace
