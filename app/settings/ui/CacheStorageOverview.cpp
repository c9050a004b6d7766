/*
 * Draws the storage overview: a header, a segmented usage bar, a wrapping legend and two optional
 * notes. CacheStorageOverview::setSummary drives it all, turning a summary into content and
 * handing out the parts, with a spinner row in place of bar and legend until something is
 * measured. Bar and legend receive the same entries, so their order and colours agree. The legend
 * layout lets each entry report its size for a proposed width and places the frames that
 * arrangeStorageLegend returns. Header and legend both derive their height from the width, so
 * wrapped text gets the room it needs.
 */
#include "app/settings/ui/CacheStorageOverview.h"

#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/KitPainting.h"
#include "app/ui-kit/ui/PlainText.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace settings::ui {
namespace {

// The desktop's font stands for the 13 pt system font; other sizes scale from it.
QFont storageOverviewFont(const QWidget *widget, double points, QFont::Weight weight = QFont::Normal)
{
    // The family comes from the widget but the size from the application, so a parent's already
    // reduced font is not reduced again. With a 10 pt application font, 12 gives 10 × 12 / 13,
    // about 9.2 pt.
    QFont font = widget->font();
    font.setPointSizeF(QApplication::font().pointSizeF() * points / 13);
    font.setWeight(weight);
    return font;
}

// The parent must not be null, because the font is derived from it.
QLabel *storageSecondaryLine(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(storageOverviewFont(parent, 12));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QColor storageSegmentQColor(StorageSegmentColour colour, const QWidget *widget)
{
    // Without a default case the compiler can warn when a colour is added. The separator leaves
    // the switch and takes its colour from the widget, while the other two are named colours.
    switch (colour) {
    case StorageSegmentColour::blue: return kit::namedColour(preferences::NamedColor::blue);
    case StorageSegmentColour::mint: return kit::namedColour(preferences::NamedColor::mint);
    case StorageSegmentColour::separator: break;
    }
    return kit::kitColors(widget).separator;
}

// Dot diameter and the gap after it. Together they put the text 13 pixels from the left edge, a
// figure that both the size methods and the painting use.
constexpr int storageLegendDot = 8;
constexpr int storageLegendGap = 5;

} // namespace

// The progress indicator.

SettingsProgressIndicator::SettingsProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(sizeHint());
    // A turning arc says nothing to a screen reader; the rows that hold an indicator have an
    // accessible name instead.
    kit::setAccessibilityHidden(this, true);
}

// The timer runs only while the indicator is shown. Only one timer ID is kept, so starting a
// second on a repeated show event would leave the first impossible to stop.
void SettingsProgressIndicator::showEvent(QShowEvent *)
{
    if (!m_timer)
        m_timer = startTimer(80);
}

void SettingsProgressIndicator::hideEvent(QHideEvent *)
{
    if (m_timer)
        killTimer(m_timer);
    // Zero is Qt's value for no timer, and showEvent relies on it to start again.
    m_timer = 0;
}

void SettingsProgressIndicator::timerEvent(QTimerEvent *)
{
    // Steps of 30 degrees every 80 ms make a full turn in twelve steps, a little under a second.
    // The modulo takes 330 back to 0.
    m_angle = (m_angle + 30) % 360;
    update();
}

void SettingsProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = kit::kitColors(this).secondaryLabel;
    // Half of the 2 pixel pen falls outside the path, so the inset keeps the stroke and its round
    // caps within the widget.
    const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(kit::withOpacity(colour, 0.25), 2));
    painter.drawEllipse(area);
    painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock, so the minus
    // sign turns the arc clockwise. At an angle of 90 it starts at -1440, which is six o'clock,
    // and spans 100 degrees.
    painter.drawArc(area, -m_angle * 16, 100 * 16);
}

// The bar.

StorageUsageBar::StorageUsageBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("storage.bar"));
    setFixedHeight(18);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Cache usage"));
    // Contrast affects only the border drawn in paintEvent, so a repaint is enough. qOverload
    // picks the update without arguments.
    connect(&kit::DesktopAppearance::shared(), &kit::DesktopAppearance::increasedContrastChanged, this,
            qOverload<>(&QWidget::update));
}

// The painted bar holds no text, so the accessible description has to be replaced along with the
// segments.
void StorageUsageBar::setSegments(const std::vector<StorageLegendEntry> &segments, const QString &accessibilitySummary)
{
    m_segments = segments;
    setAccessibleDescription(accessibilitySummary);
    update();
}

// Lays the segments end to end, each as wide as its fraction of the bar. At 200 pixels, fractions
// of 0.25 and 0.5 cover 0 to 50 and 50 to 150, and the rest stays background. Positions stay in
// floating point so rounding does not add up. Callers use one index for both the result and
// m_segments, so order and count must match.
std::vector<QRectF> StorageUsageBar::segmentRects() const
{
    std::vector<QRectF> rects;
    double x = 0;
    for (const StorageLegendEntry &segment : m_segments) {
        const double w = segment.fraction * width();
        rects.emplace_back(x, 0, w, height());
        x += w;
    }
    return rects;
}

bool StorageUsageBar::bordered() const
{
    return kit::DesktopAppearance::shared().increasedContrast();
}

bool StorageUsageBar::event(QEvent *event)
{
    // The segments are not widgets, so the tip is chosen by the pointer's position. QRectF counts
    // its edges as inside, so on a shared edge the earlier segment wins.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const std::vector<QRectF> rects = segmentRects();
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (rects[i].contains(help->pos())) {
                QToolTip::showText(help->globalPos(), kit::plainToolTip(m_segments[i].label()), this);
                return true;
            }
        }
        // Away from the segments an open tip is removed. Returning true keeps QWidget from
        // handling the event with a tip of its own.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void StorageUsageBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(area, 6, 6);
    // The clip rounds the bar's outer corners, while the segments remain plain rectangles with
    // straight joins.
    painter.setClipPath(shape);
    // Painted before the segments, so it shows wherever they do not reach, or across the whole bar
    // when there are none.
    painter.fillRect(area, storageSegmentQColor(StorageSegmentColour::separator, this));
    const std::vector<QRectF> rects = segmentRects();
    for (std::size_t i = 0; i < rects.size(); ++i)
        painter.fillRect(rects[i], storageSegmentQColor(storageSegmentColour(m_segments[i].kind), this));
    if (bordered()) {
        // The border is drawn without the clip so that its antialiased edge is not cut. An inset
        // of half a pixel centres the 1 pixel line on the pixels, and the radius drops from 6 to
        // 5.5 to stay parallel to the outline.
        painter.setClipping(false);
        QPainterPath inner;
        inner.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
        painter.strokePath(inner, QPen(kit::withOpacity(kit::kitColors(this).label, 0.5), 1));
    }
}

// Legend entries.

StorageLegendEntryView::StorageLegendEntryView(const StorageLegendEntry &entry, QWidget *parent)
    : QWidget(parent)
    , m_entry(entry)
{
    // The size methods read this font's metrics, so a change of size here changes the legend's
    // wrapping as well.
    setFont(storageOverviewFont(this, 12));
    setAccessibleName(entry.label());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Measures the wrapped text at a given widget width, after taking off the dot and gap. The lower
// limit of 1 keeps the rectangle valid in a very narrow widget, and the large height is only there
// so as not to restrict the text.
QRect StorageLegendEntryView::textRect(int width) const
{
    const int textWidth = std::max(width - storageLegendDot - storageLegendGap, 1);
    return fontMetrics().boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, m_entry.text());
}

// The size with the whole text on one line. The extra pixel gives some slack, so the text does not
// wrap at exactly its preferred width.
QSize StorageLegendEntryView::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    return {storageLegendDot + storageLegendGap + metrics.horizontalAdvance(m_entry.text()) + 1,
            std::max(metrics.height(), storageLegendDot)};
}

QSize StorageLegendEntryView::minimumSizeHint() const
{
    return {storageLegendDot + storageLegendGap, std::max(fontMetrics().height(), storageLegendDot)};
}

// From the preferred width upwards one line is enough; below it the text is measured as wrapped.
// If 80 is preferred, a width of 60 leaves 47 pixels for the text.
int StorageLegendEntryView::heightForWidth(int width) const
{
    if (width >= sizeHint().width())
        return sizeHint().height();
    return std::max(textRect(width).height(), storageLegendDot);
}

// Answers the legend's question of how large the entry is at a proposed width. No proposal, or one
// with enough room, gives the one-line size. A narrower one is used in full, rounded down to whole
// pixels: 60.7 gives a width of 60 and the height that goes with 60.
QSizeF StorageLegendEntryView::reportedSize(std::optional<double> proposed) const
{
    const QSize ideal = sizeHint();
    if (!proposed || *proposed >= ideal.width())
        return QSizeF(ideal);
    const int w = int(std::floor(*proposed));
    return QSizeF(w, heightForWidth(w));
}

void StorageLegendEntryView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int lineHeight = fontMetrics().height();
    // Centres the dot on the first line and not on the whole block: with a line height of 16 its
    // top is at 4, however many lines follow. The minimum covers a widget lower than one line.
    const double dotTop = (std::min(lineHeight, height()) - storageLegendDot) / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(storageSegmentQColor(storageSegmentColour(m_entry.kind), this));
    painter.drawEllipse(QRectF(0, dotTop, storageLegendDot, storageLegendDot));
    painter.setPen(kit::kitColors(this).secondaryLabel);
    const QRect text(storageLegendDot + storageLegendGap, 0, width() - storageLegendDot - storageLegendGap, height());
    painter.drawText(text, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_entry.text());
}

// The legend's layout.

StorageLegendLayout::StorageLegendLayout(double horizontalSpacing, double verticalSpacing, QWidget *parent)
    : QLayout(parent)
    , m_horizontal(horizontalSpacing)
    , m_vertical(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// A custom layout owns its items and has to delete them itself. The widgets belong to their parent
// and are left alone.
StorageLegendLayout::~StorageLegendLayout()
{
    for (QLayoutItem *item : m_items)
        delete item;
}

// QLayout::addWidget, which setSummary uses, wraps the widget in an item and passes it here. The
// layout owns it from then on.
void StorageLegendLayout::addItem(QLayoutItem *item)
{
    m_items.push_back(item);
}

// Qt walks a layout until it gets null, so an index past the end must be answered rather than
// treated as an error.
QLayoutItem *StorageLegendLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_items[std::size_t(index)] : nullptr;
}

// The caller takes over ownership of the item. Later items move down by one, so taking index 0
// until null comes back empties the layout.
QLayoutItem *StorageLegendLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem *item = m_items[std::size_t(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

// Makes one sizing function per item and leaves the choice of rows to arrangeStorageLegend; no
// width means unlimited room. It is worked out again on each call, so no stored result can go
// stale when items change.
StorageLegendArrangement StorageLegendLayout::arrangement(std::optional<double> width) const
{
    std::vector<StorageLegendEntrySize> sizes;
    for (QLayoutItem *item : m_items) {
        sizes.push_back([item](std::optional<double> proposed) -> QSizeF {
            if (auto *entry = qobject_cast<StorageLegendEntryView *>(item->widget()))
                return entry->reportedSize(proposed);
            // Items that are not legend entries are sized by Qt's own hints, cut to the proposed
            // width: a hint of 80 with 60.7 proposed gives 60.
            const QSize ideal = item->sizeHint();
            const int w = proposed ? std::min(ideal.width(), int(*proposed)) : ideal.width();
            return QSizeF(w, item->hasHeightForWidth() ? item->heightForWidth(w) : ideal.height());
        });
    }
    return arrangeStorageLegend(width, sizes, m_horizontal, m_vertical);
}

QSize StorageLegendLayout::sizeHint() const
{
    return arrangement(std::nullopt).size.toSize();
}

QSize StorageLegendLayout::minimumSize() const
{
    // Any width will do: the entries wrap.
    return {0, heightForWidth(0)};
}

// Rounded up so that a fractional height does not cut into the last row.
int StorageLegendLayout::heightForWidth(int width) const
{
    return int(std::ceil(arrangement(width).size.height()));
}

void StorageLegendLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    // The frames are relative to the layout's corner, so each is moved to the rectangle's
    // position. This needs one frame per item, in the order of the items.
    const StorageLegendArrangement arranged = arrangement(rect.width());
    for (std::size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->setGeometry(arranged.frames[i].translated(rect.topLeft()).toRect());
}

// The header.

StorageOverviewHeader::StorageOverviewHeader(QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(CacheStorageOverviewContent::title, this))
    , m_headline(storageSecondaryLine(this))
{
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(storageOverviewFont(this, 13, QFont::Medium));
    m_title->setWordWrap(true);
    kit::setAccessibilityHeading(m_title);
    // Digits of one width, where the font has them.
    QFont digits = storageOverviewFont(this, 13);
    digits.setStyleHint(QFont::SansSerif, QFont::PreferMatch);
    m_headline->setFont(digits);
    m_headline->hide();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// A new headline can switch between one line and two without changing the header's size, and then
// no resizeEvent follows. That is why the labels are placed here directly, after the parent layout
// has been told of the new size needs.
void StorageOverviewHeader::setHeadline(const std::optional<QString> &headline)
{
    m_headline->setText(headline.value_or(QString()));
    m_headline->setVisible(headline.has_value());
    updateGeometry();
    place();
}

// isVisibleTo asks whether the headline would show together with the header, so the answer is
// right even before the window appears, when isVisible is still false. A hidden headline is passed
// on as absent.
bool StorageOverviewHeader::oneLineAt(int width) const
{
    const std::optional<double> headline = m_headline->isVisibleTo(this)
        ? std::optional<double>(m_headline->fontMetrics().horizontalAdvance(m_headline->text()))
        : std::nullopt;
    return storageHeaderOnOneLine(width, m_title->fontMetrics().horizontalAdvance(m_title->text()), headline);
}

// Prefers both texts side by side with a gap of 12: widths of 120 and 200 ask for 332.
QSize StorageOverviewHeader::sizeHint() const
{
    const int title = m_title->fontMetrics().horizontalAdvance(m_title->text());
    const int headline = m_headline->isVisibleTo(this) ? m_headline->fontMetrics().horizontalAdvance(m_headline->text()) : 0;
    return {title + 12 + headline, heightForWidth(title + 12 + headline)};
}

QSize StorageOverviewHeader::minimumSizeHint() const
{
    return {0, m_title->fontMetrics().height()};
}

// On one line the taller label decides; stacked, the wrapped heights are added with a gap of 6, so
// 32 and 16 give 54. place uses the same gap, and the two must change together.
int StorageOverviewHeader::heightForWidth(int width) const
{
    const bool headline = m_headline->isVisibleTo(this);
    if (oneLineAt(width))
        return std::max(m_title->fontMetrics().height(), headline ? m_headline->fontMetrics().height() : 0);
    return m_title->heightForWidth(width) + (headline ? 6 + m_headline->heightForWidth(width) : 0);
}

void StorageOverviewHeader::resizeEvent(QResizeEvent *)
{
    place();
}

// Positions the labels by hand, as the header has no layout. It applies the same one-line test as
// heightForWidth, so the height asked for and the arrangement agree. On one line the title stands
// at the left and the headline ends at the right edge.
void StorageOverviewHeader::place()
{
    const int w = width();
    if (oneLineAt(w)) {
        const int lineHeight = heightForWidth(w);
        const QFontMetrics titleMetrics = m_title->fontMetrics();
        // Both labels wrap, so a spare pixel keeps rounding from pushing the last word onto a
        // second line.
        const int titleWidth = titleMetrics.horizontalAdvance(m_title->text()) + 1;
        m_title->setGeometry(0, (lineHeight - titleMetrics.height()) / 2, titleWidth, titleMetrics.height());
        const int headlineWidth = m_headline->fontMetrics().horizontalAdvance(m_headline->text()) + 1;
        const int headlineHeight = m_headline->fontMetrics().height();
        m_headline->setGeometry(w - headlineWidth, (lineHeight - headlineHeight) / 2, headlineWidth, headlineHeight);
        return;
    }
    const int titleHeight = m_title->heightForWidth(w);
    m_title->setGeometry(0, 0, w, titleHeight);
    m_headline->setGeometry(0, titleHeight + 6, w, m_headline->heightForWidth(w));
}

// The overview.

CacheStorageOverview::CacheStorageOverview(QWidget *parent)
    : QWidget(parent)
    , m_header(new StorageOverviewHeader(this))
    , m_placeholder(new QWidget(this))
    , m_bar(new StorageUsageBar(this))
    , m_legend(new QWidget(this))
    , m_legendLayout(new StorageLegendLayout(16, 8, m_legend))
    , m_overAllowance(storageSecondaryLine(this))
    , m_siteIcons(storageSecondaryLine(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 7, 0, 7);
    layout->setSpacing(12);
    layout->addWidget(m_header);

    auto *row = new QHBoxLayout(m_placeholder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new SettingsProgressIndicator(m_placeholder));
    QLabel *calculating = storageSecondaryLine(m_placeholder);
    calculating->setFont(storageOverviewFont(this, 13));
    calculating->setText(CacheStorageOverviewContent::placeholder);
    row->addWidget(calculating, 1);
    m_placeholder->setAccessibleName(CacheStorageOverviewContent::placeholder);
    layout->addWidget(m_placeholder);

    layout->addWidget(m_bar);
    QSizePolicy legendPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    legendPolicy.setHeightForWidth(true);
    m_legend->setSizePolicy(legendPolicy);
    layout->addWidget(m_legend);
    m_overAllowance->setObjectName(QStringLiteral("storage.overAllowance"));
    layout->addWidget(m_overAllowance);
    m_siteIcons->setObjectName(QStringLiteral("storage.siteIcons"));
    layout->addWidget(m_siteIcons);
    // The starting state goes through the same path as a later update, so the visibility of each
    // part is decided in one place.
    setSummary(std::nullopt);
}

// Read from the widget tree, so there is no second list to maintain. setSummary deletes old
// entries immediately, so none of them linger here.
QList<StorageLegendEntryView *> CacheStorageOverview::legendEntries() const
{
    return m_legend->findChildren<StorageLegendEntryView *>(Qt::FindDirectChildrenOnly);
}

void CacheStorageOverview::setSummary(const std::optional<images::CacheStorageSummary> &summary)
{
    const CacheStorageOverviewContent content = CacheStorageOverviewContent::from(summary);
    m_header->setHeadline(content.headline);
    m_placeholder->setVisible(!content.measured());
    m_bar->setVisible(content.measured());
    m_bar->setSegments(content.entries, content.accessibilitySummary);
    // Each item leaves the layout before its widget is deleted, so the layout never holds one that
    // points to a destroyed widget. Deleting the item alone would leave the old entry behind as a
    // child of the legend.
    while (QLayoutItem *item = m_legendLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const StorageLegendEntry &entry : content.entries)
        m_legendLayout->addWidget(new StorageLegendEntryView(entry, m_legend));
    m_legend->setVisible(content.measured());
    // An absent note is emptied and hidden, and a hidden widget takes no space in the vertical
    // layout.
    m_overAllowance->setText(content.overAllowance.value_or(QString()));
    m_overAllowance->setVisible(content.overAllowance.has_value());
    m_siteIcons->setText(content.siteIcons.value_or(QString()));
    m_siteIcons->setVisible(content.siteIcons.has_value());
}

} // namespace settings::ui
