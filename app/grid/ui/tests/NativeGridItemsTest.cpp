// The painted items of the grid: timecode badge, tile and group header.
#include "app/grid/ui/NativeGridHeader.h"
#include "app/grid/ui/NativeGridTile.h"
#include "app/grid/ui/NativeTimecodeBadge.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using grid::ui::NativeGridHeader;
using grid::ui::NativeGridTile;
using grid::ui::NativeTimecodeBadge;

// Checks the grid's items directly, without a grid view around them: a test builds an item, sets
// its state, gives it a size or frame, then reads back the frames, colours, texts or images it
// worked out. Two tests go further and paint into a QImage to look at single pixels. Fixed
// palettes stand in for the desktop theme, so expected colours can be written as numbers. Tiles
// share one store of badge images, which outlives a single tile, while headers get their icons
// from a fake source that counts requests.
QPalette lightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(240, 240, 240));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0, 100, 220));
    return palette;
}

// Starts from the light palette and replaces three roles, so Highlight stays at (0, 100, 220). A
// result that differs between the two palettes therefore comes from the surroundings and not from
// another accent.
QPalette darkPalette()
{
    QPalette palette = lightPalette();
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::Base, QColor(20, 20, 20));
    palette.setColor(QPalette::WindowText, Qt::white);
    return palette;
}

// Timecode badge.

TEST(NativeTimecodeBadge, changesOnlyForANewTimecode)
{
    NativeTimecodeBadge badge;
    EXPECT_TRUE(badge.isHidden());
    // The return value tells the caller whether the timecode changed, and so whether the owner has
    // to lay out again.
    EXPECT_TRUE(badge.setTimecode(QStringLiteral("1:05")));
    EXPECT_FALSE(badge.setTimecode(QStringLiteral("1:05"))) << "the same text needs no layout";
    EXPECT_FALSE(badge.isHidden());
    const QSizeF measured = badge.measuredSize();
    // The text is rounded up to whole pixels before the padding is added: 6 on the left and right
    // makes 12, 4 above and below makes 8.
    EXPECT_EQ(measured.width(), std::ceil(QFontMetricsF(NativeTimecodeBadge::font()).horizontalAdvance(QStringLiteral("1:05"))) + 12);
    EXPECT_EQ(measured.height(), std::ceil(QFontMetricsF(NativeTimecodeBadge::font()).height()) + 8);
    EXPECT_TRUE(badge.setTimecode(QStringLiteral("1:02:03")));
    EXPECT_GT(badge.measuredSize().width(), measured.width());
    // Removing the timecode counts as a change too. It hides the badge, and the tooltip still has
    // its plain text.
    EXPECT_TRUE(badge.setTimecode(std::nullopt));
    EXPECT_TRUE(badge.isHidden());
    EXPECT_EQ(badge.toolTip(), QStringLiteral("Video position"));
}

// Only a leading almost-equal sign marks a position as approximate. The second case has the same
// sign at the end and keeps the plain tooltip.
TEST(NativeTimecodeBadge, approximatePositionsSayTheyAreApproximate)
{
    const struct
    {
        QString timecode;
        QString toolTip;
    } cases[] = {
        {QStringLiteral("\u2248 1:05"), QStringLiteral("Approximate video position")},
        {QStringLiteral("1:05 \u2248"), QStringLiteral("Video position")},
        {QStringLiteral("12:00"), QStringLiteral("Video position")},
    };
    for (const auto &c : cases) {
        NativeTimecodeBadge badge;
        badge.setTimecode(c.timecode);
        EXPECT_EQ(badge.toolTip(), c.toolTip) << c.timecode.toStdString();
    }
}

TEST(NativeTimecodeBadge, labelNeverGetsANegativeSizeAndTextIsCutNotElided)
{
    NativeTimecodeBadge badge;
    badge.setTimecode(QStringLiteral("1:02:03"));
    badge.setFrame(QRectF(0, 0, 10, 6));
    // The padding alone is larger than this frame: 10 - 12 and 6 - 8 are both -2. Each is held at
    // 0, while the origin stays at the padding offset (6, 4).
    EXPECT_EQ(badge.labelFrame(), QRectF(6, 4, 0, 0));
    badge.setFrame(QRectF(0, 0, 30, badge.measuredSize().height()));
    // 30 - 12 leaves 18 for the text, whatever the text itself measures.
    EXPECT_EQ(badge.labelFrame().width(), 18);

    // A badge narrower than its text cuts the text at its right edge.
    QImage canvas(80, 30, QImage::Format_RGB32);
    // A new QImage has undefined contents, so without this fill the check for untouched white
    // pixels would mean nothing.
    canvas.fill(Qt::white);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&canvas);
        badge.paint(painter, QPointF(0, 0));
    }
    // The frame covers columns 0 to 29. Column 30 is left out of the check, and from 31 on any
    // pixel that is not white means text ran past the badge.
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 31; x < canvas.width(); ++x)
            ASSERT_EQ(QColor(canvas.pixel(x, y)), QColor(Qt::white)) << x << "," << y;
}

// Tile.

struct TileState
{
    const char *name;
    bool focused;
    bool selected;
    bool hovered;
    double border;
    // An invalid colour stands for no tint at all, which the test tells apart from a transparent
    // one through isValid().
    QColor tint;
};

TEST(NativeGridTile, borderAndTintFollowTheState)
{
    const QPalette palette = lightPalette();
    const QColor accent = palette.color(QPalette::Highlight);
    // The selection tint is the palette's own accent at 24 % opacity, while the hover tint below
    // is black at 6 % in the light palette.
    const QColor accentTint = QColor::fromRgbF(accent.redF(), accent.greenF(), accent.blueF(), 0.24f);
    const QColor hoverTint = QColor::fromRgbF(0, 0, 0, 0.06f);
    // The rows fix which state wins. For the border, focus (3) beats selection (2) and hover adds
    // none. For the tint, selection beats hover and focus adds none, so a tile that is focused and
    // hovered has the focus border with the hover tint.
    const TileState states[] = {
        {"focused and selected", true, true, false, 3, accentTint},
        {"focused and hovered", true, false, true, 3, hoverTint},
        {"focused only", true, false, false, 3, QColor()},
        {"selected and hovered", false, true, true, 2, accentTint},
        {"hovered only", false, false, true, 0, hoverTint},
        {"nothing", false, false, false, 0, QColor()},
    };
    for (const TileState &state : states) {
        // A new tile for each row keeps one state from leaking into the next.
        NativeGridTile tile;
        tile.focused = state.focused;
        tile.selected = state.selected;
        tile.hovered = state.hovered;
        tile.layout(QSizeF(200, 120), palette, 1);
        EXPECT_EQ(tile.borderWidth(), state.border) << state.name;
        EXPECT_EQ(tile.tintColor().isValid(), state.tint.isValid()) << state.name;
        if (state.tint.isValid()) {
            // rgb() leaves the opacity out, so it is compared separately below, with a tolerance
            // because QColor stores it as a rounded integer.
            EXPECT_EQ(tile.tintColor().rgb(), state.tint.rgb()) << state.name;
            EXPECT_NEAR(tile.tintColor().alphaF(), state.tint.alphaF(), 0.01) << state.name;
        }
    }
}

TEST(NativeGridTile, placesBadgesFromTheFullContent)
{
    const struct
    {
        const char *name;
        QSizeF bounds;
        QSizeF content;
        // The badge is 18 wide with a margin of 7, so x is width - 25: 200 gives 175. At a width
        // of 20 that would be -5, and it is held at 0.
        double badgeX;
        double timeY; // from the bottom of the full content
        // The time badge has an inset of 8 on both sides. A width of 12 would leave 12 - 16 = -4,
        // and the badge is then 1 wide.
        bool widthOne;
    } cases[] = {
        {"a normal tile", {200, 120}, {200, 120}, 175, 120, false},
        {"a cell clipped by a collapse", {200, 40}, {200, 120}, 175, 120, false},
        {"narrower than the corner badge", {20, 120}, {20, 120}, 0, 120, false},
        {"narrower than the time badge's inset", {12, 120}, {12, 120}, 0, 120, true},
    };
    for (const auto &c : cases) {
        NativeGridTile tile;
        // The content keeps its full height while the bounds may be smaller. In the clipped case
        // the cell is 40 high but the bitmap stays 120, so the picture is cut off and not
        // squeezed.
        tile.contentSize = c.content;
        tile.setTimecode(QStringLiteral("10:09"));
        tile.layout(c.bounds, lightPalette(), 1);
        EXPECT_EQ(tile.badgeFrame(), QRectF(c.badgeX, 7, 18, 18)) << c.name;
        EXPECT_EQ(tile.bitmapFrame(), QRectF(0, 0, c.bounds.width(), c.content.height())) << c.name;
        const QRectF time = tile.timeBadge().frame();
        const QSizeF measured = tile.timeBadge().measuredSize();
        EXPECT_EQ(time.x(), 8) << c.name;
        // Measured from the full content, the bottom is 120 - 8 = 112, even when the cell is only
        // 40 high. The badge thus stays put in the picture while a collapse covers it.
        EXPECT_EQ(time.bottom(), c.timeY - 8) << c.name;
        // A wide tile gives the badge its measured width; a tile 20 wide leaves it 20 - 16 = 4.
        EXPECT_EQ(time.width(), c.widthOne ? 1 : std::min(c.bounds.width() - 16, measured.width())) << c.name;
    }
}

TEST(NativeGridTile, badgeImagesAreSharedPerKeyAndTheStoreIsBounded)
{
    NativeGridTile light;
    light.badge = QStringLiteral("heart.fill");
    light.layout(QSizeF(100, 60), lightPalette(), 1);
    ASSERT_FALSE(light.badgeImage().isNull());
    const std::optional<NativeGridTile::BadgeKey> lightKey = light.badgeKey();
    // Copies of a QImage that share their pixels have the same cache key, while a newly rendered
    // image gets another. Comparing the keys shows whether the store was used, which comparing
    // pixels could not.
    const qint64 lightImage = light.badgeImage().cacheKey();

    // Dark renders a new key; back in light the first image comes from the store.
    light.layout(QSizeF(100, 60), darkPalette(), 1);
    EXPECT_NE(light.badgeKey(), lightKey);
    // A second tile is used here so that a match can only come from the shared store and not from
    // something the first tile kept.
    NativeGridTile other;
    other.badge = QStringLiteral("heart.fill");
    other.layout(QSizeF(100, 60), lightPalette(), 1);
    EXPECT_EQ(other.badgeImage().cacheKey(), lightImage) << "rendered once, shared";
    EXPECT_EQ(other.badgeKey(), lightKey);

    // An unknown symbol leaves the badge empty but is remembered.
    NativeGridTile unknown;
    unknown.badge = QStringLiteral("no.such.symbol");
    unknown.layout(QSizeF(100, 60), lightPalette(), 1);
    EXPECT_TRUE(unknown.badgeImage().isNull());
    // A key without an image records that this symbol was tried and gave nothing, which differs
    // from having no badge.
    EXPECT_TRUE(unknown.badgeKey().has_value());
    // Clearing the badge clears the key.
    unknown.badge.reset();
    unknown.layout(QSizeF(100, 60), lightPalette(), 1);
    EXPECT_FALSE(unknown.badgeKey().has_value());

    // Many distinct keys never grow the shared store past its bound.
    NativeGridTile many;
    many.badge = QStringLiteral("checkmark.circle.fill");
    for (int i = 0; i < 3 * NativeGridTile::badgeImagesKept; ++i) {
        QPalette palette = lightPalette();
        // The accent is part of what tells keys apart, so a new red value in each pass makes a new
        // one. Red ends at 255, so three times the bound has to stay within 256 for the colours to
        // remain valid and distinct.
        palette.setColor(QPalette::Highlight, QColor(i, 100, 200));
        many.layout(QSizeF(100, 60), palette, 1);
        // Checked after each layout and not just at the end, so the store may not overshoot and
        // shrink later.
        ASSERT_LE(NativeGridTile::sharedBadgeImageCount(), NativeGridTile::badgeImagesKept);
    }
}

// performPress reports whether the action ran. The count shows that the refused press did not
// reach the callback.
TEST(NativeGridTile, pressRunsOnlyWhileInteractionIsEnabled)
{
    NativeGridTile tile;
    int presses = 0;
    tile.press = [&] { ++presses; };
    EXPECT_TRUE(tile.performPress());
    tile.interactionEnabled = false;
    EXPECT_FALSE(tile.performPress());
    EXPECT_EQ(presses, 1);
}

// Reuse drops what belongs to the item shown before: image, states and content size. Badge,
// timecode and radius survive, so whoever reuses a tile has to set or clear them for the new item.
TEST(NativeGridTile, reuseKeepsBadgeTimecodeAndRadius)
{
    NativeGridTile tile;
    tile.image = QImage(4, 4, QImage::Format_RGB32);
    tile.selected = tile.focused = tile.hovered = true;
    tile.contentSize = QSizeF(10, 10);
    tile.radius = 9;
    tile.badge = QStringLiteral("heart.fill");
    tile.setTimecode(QStringLiteral("0:40"));
    tile.prepareForReuse();
    EXPECT_TRUE(tile.image.isNull());
    EXPECT_FALSE(tile.selected || tile.focused || tile.hovered);
    EXPECT_TRUE(tile.contentSize.isEmpty());
    EXPECT_EQ(tile.radius, 9);
    EXPECT_EQ(tile.badge, QStringLiteral("heart.fill"));
    // Setting the same text reports no change, which shows that the timecode was kept.
    EXPECT_FALSE(tile.setTimecode(QStringLiteral("0:40")));
}

TEST(NativeGridTile, withoutAnImageShowsThePlaceholderWithItsBorder)
{
    NativeGridTile tile;
    tile.selected = true;
    // With square corners the pixel at the left edge, read below, belongs to the border and not to
    // a rounded cut.
    tile.radius = 0;
    tile.layout(QSizeF(60, 40), lightPalette(), 1);
    QImage canvas(60, 40, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        tile.paint(painter, QPointF(0, 0));
    }
    const QColor middle(canvas.pixel(30, 20));
    // Something must have been drawn over the white canvas, yet it has to stay light. A range is
    // used so that the exact shade can change.
    EXPECT_LT(middle.lightness(), 255) << "the placeholder fill";
    EXPECT_GT(middle.lightness(), 180);
    // White and neutral greys have equal red and blue, so more blue than red shows the accent (0,
    // 100, 220) at the edge.
    EXPECT_GT(QColor(canvas.pixel(0, 20)).blue(), QColor(canvas.pixel(0, 20)).red()) << "the accent border";
}

// Header.

class CountingIcons : public grid::ui::HeaderIconSource
{
public:
    int requests = 0;
    QList<QUrl> lastCandidates;
    bool answer = true;
    // The coroutine never suspends, so its answer is ready as soon as its body has run. The stop
    // token is ignored for that reason.
    QCoro::Task<std::optional<QImage>> icon(QList<QUrl> candidates, std::stop_token) override
    {
        ++requests;
        lastCandidates = candidates;
        if (!answer)
            co_return std::nullopt;
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        co_return icon;
    }
};

// Builds a group whose frame ids are the group id plus an index, such as "tokyo0". Without a site
// the frames carry no source address, which leaves the header no icon to look for. The site must
// come without a trailing slash, because a path is appended to it.
model::SourceGroup groupOf(const QString &id, const QString &title, int frames, const QString &site = {})
{
    QList<model::FrameItem> items;
    for (int i = 0; i < frames; ++i) {
        model::FrameItem frame;
        frame.id = id + QString::number(i);
        if (!site.isEmpty())
            frame.sourceURL = model::Url::fromString(site + QStringLiteral("/watch?v=1"));
        items << frame;
    }
    // The order maps each position to an index in items. Here it is the identity, and the sequence
    // spans all of it, from 0 to frames.
    auto order = std::make_shared<std::vector<qsizetype>>();
    for (int i = 0; i < frames; ++i)
        order->push_back(i);
    return {id, title, model::FrameSequence(items, order, 0, frames)};
}

TEST(NativeGridHeader, showsTitleCountAndState)
{
    CountingIcons icons;
    NativeGridHeader header(icons);
    header.setFrame(QRectF(0, 0, 300, 32));
    // The title holds markup on purpose: it must come back letter for letter, in the title and in
    // the accessibility label, and not be read as rich text.
    const model::SourceGroup one = groupOf(QStringLiteral("tokyo"), QStringLiteral("<b>x</b><img src=y>"), 1);
    header.configure(one, &one.frames.first(), false, true, false, {});
    EXPECT_EQ(header.titleText(), QStringLiteral("<b>x</b><img src=y>"));
    EXPECT_EQ(header.subtitleText(), QStringLiteral("1 frame"));
    EXPECT_EQ(header.accessibilityLabel(), QStringLiteral("<b>x</b><img src=y>, 1 frame, expanded"));
    EXPECT_FALSE(header.chevronCollapsed());
    EXPECT_EQ(header.placeholder(), NativeGridHeader::Placeholder::globe);

    // The third argument collapses the group and the fourth, now false, hides the subtitle.
    header.configure(one, &one.frames.first(), true, false, false, {});
    EXPECT_TRUE(header.chevronCollapsed());
    EXPECT_TRUE(header.subtitleHidden());
    EXPECT_EQ(header.titleFrame().top(), 0) << "the title keeps its place without a subtitle";
    EXPECT_TRUE(header.accessibilityLabel().endsWith(QStringLiteral("collapsed")));

    const model::SourceGroup imported = groupOf(QStringLiteral("imported-1"), QStringLiteral("Imported"), 2);
    header.configure(imported, &imported.frames.first(), false, true, false, {});
    EXPECT_EQ(header.subtitleText(), QStringLiteral("2 frames"));
    // This group has no site either, just like the first one, yet an imported group gets the photo
    // stack and not the globe.
    EXPECT_EQ(header.placeholder(), NativeGridHeader::Placeholder::photoStack);

    header.setFrame(QRectF(0, 0, 30, 32));
    // At a width of 30 nothing is left beside the icon and chevron, and the text widths stop at 0
    // and do not turn negative.
    EXPECT_EQ(header.titleFrame().width(), 0);
    EXPECT_EQ(header.subtitleFrame().width(), 0);
}

TEST(NativeGridHeader, loadsTheSiteIconOncePerContentWhileOnScreen)
{
    CountingIcons icons;
    NativeGridHeader header(icons);
    header.setFrame(QRectF(0, 0, 300, 32));
    const model::SourceGroup site = groupOf(QStringLiteral("a"), QStringLiteral("A"), 3, QStringLiteral("https://video.test"));
    header.configure(site, &site.frames.first(), false, true, false, {});
    EXPECT_EQ(icons.requests, 0) << "no load before the header is on screen";
    header.setOnScreen(true);
    // Lets queued work run before the requests are counted. The later calls do the same, so a late
    // second request would be seen.
    QCoreApplication::processEvents();
    EXPECT_EQ(icons.requests, 1);
    // The candidate lies at the root of the site and not below the page's path, and the three
    // frames with the same address give just one.
    EXPECT_EQ(icons.lastCandidates, QList<QUrl>{QUrl(QStringLiteral("https://video.test/favicon.ico"))});
    EXPECT_TRUE(header.faviconLoaded());
    EXPECT_FALSE(header.icon().isNull());

    // Collapsing, the same content again, and leaving and coming back load nothing more.
    header.configure(site, &site.frames.first(), true, true, false, {});
    header.configure(site, &site.frames.first(), true, true, false, {});
    header.setOnScreen(false);
    header.setOnScreen(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(icons.requests, 1);

    // No candidates: the placeholder stays and nothing is asked for.
    const model::SourceGroup local = groupOf(QStringLiteral("b"), QStringLiteral("B"), 1);
    // The header is still on screen, so a load would start right away if this group had any
    // candidate.
    header.configure(local, &local.frames.first(), false, true, false, {});
    QCoreApplication::processEvents();
    EXPECT_EQ(icons.requests, 1);
    // Loaded means that the question of an icon is settled, not that there is one. The null icon
    // below also shows that the previous group's icon was dropped.
    EXPECT_TRUE(header.faviconLoaded());
    EXPECT_TRUE(header.icon().isNull());
    EXPECT_EQ(header.placeholder(), NativeGridHeader::Placeholder::globe);
}

TEST(NativeGridHeader, clickRunsTheLatestActionUnlessDisabled)
{
    CountingIcons icons;
    NativeGridHeader header(icons);
    const model::SourceGroup group = groupOf(QStringLiteral("a"), QStringLiteral("A"), 1);
    int first = 0;
    int second = 0;
    header.configure(group, &group.frames.first(), false, true, false, [&] { ++first; });
    // Group and flags are the same as before and only the action differs, so skipping unchanged
    // content must not skip storing the action.
    header.configure(group, &group.frames.first(), false, true, false, [&] { ++second; });
    header.activate();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1) << "the action is stored even when nothing else changed";
    header.enabled = false;
    header.activate();
    EXPECT_EQ(second, 1);
    // Enabled again first, so that the click below does nothing because reuse dropped the action
    // and not because the header is disabled.
    header.enabled = true;
    header.prepareForReuse();
    header.activate();
    EXPECT_EQ(second, 1);
    // Without a content key the next configure cannot mistake its group for the one shown before.
    EXPECT_FALSE(header.contentKey().has_value());
}

} // namespace
