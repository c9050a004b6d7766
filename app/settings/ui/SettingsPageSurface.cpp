/*
 * Builds the widgets of a scrolling settings page: sections drawn as cards, the rows that go on
 * them, and a painted icon badge. The page's vertical layout ends in a stretch; sections go in
 * ahead of it, and loose rows collect in an untitled section that m_implicit remembers until
 * addSection clears it. A section wraps each row in an inset holder on its card, so a row's parent
 * is that holder and not the card. Rows with a control either pass its signal on or hand the
 * control out through an accessor.
 */
#include "app/settings/ui/SettingsPageSurface.h"

#include "app/settings/ui/SettingsSymbols.h"
#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/KitPainting.h"
#include "app/ui-kit/ui/QmdSettingsCard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace settings::ui {
namespace {

constexpr int pageMargin = 24;
constexpr int sectionSpacing = 24;

// The desktop's font stands for the 13 pt system font; other sizes scale from it.
QFont fontOfSize(const QWidget *widget, double points, QFont::Weight weight = QFont::Normal)
{
    // The family comes from the widget, the reference size from the application. With a 10 pt
    // desktop font, a request for 12 gives 10 * 12 / 13, about 9.2 pt.
    QFont font = widget->font();
    font.setPointSizeF(QApplication::font().pointSizeF() * points / 13);
    font.setWeight(weight);
    return font;
}

// Makes the dimmed, wrapping text shared by headers, footers, subtitles and details. The font is
// derived from `parent`, which therefore must not be null.
QLabel *secondaryLabel(const QString &text, double points, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Left to itself a label guesses the format and could render a text that looks like HTML as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(fontOfSize(parent, points));
    // A palette role instead of a fixed colour, so the label follows a palette change by itself.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The small switch of a toggle row: a capsule track, accent while on, and a round knob.
class SettingsSwitch : public QCheckBox
{
public:
    explicit SettingsSwitch(QWidget *parent) : QCheckBox(parent)
    {
        setFixedSize(32, 18);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const kit::KitColors colours = kit::kitColors(this);
        // Half a pixel in on each side: the 32 by 18 widget gives a 31 by 17 track.
        const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = isChecked() ? colours.accent : kit::withOpacity(colours.label, colours.dark ? 0.25 : 0.12);
        if (!isEnabled())
            fill = kit::withOpacity(fill, 0.5);
        kit::fillShape(painter, kit::KitShape::capsule(), track, fill);
        // The knob stays 1.5 clear of the track's edge: 17 - 3 = 14 across, starting at x = 2 when
        // off and at 31.5 - 1.5 - 14 = 16 when on.
        const double knob = track.height() - 3;
        const double x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
        painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
        painter.setBrush(QColor(255, 255, 255, isEnabled() ? 255 : 200));
        painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(kit::withOpacity(colours.accent, 0.5), 2));
            // The ring runs 1 outside the track, so its corner radius grows by the same 1 to stay
            // concentric.
            painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), track.height() / 2 + 1, track.height() / 2 + 1);
        }
    }
    // The whole widget takes clicks. The base class would accept only the area the style assigns
    // to its own check box, which is not what is painted here.
    bool hitButton(const QPoint &point) const override { return rect().contains(point); }
};

} // namespace

// For the dark appearance the result is an invalid QColor, meaning "use the window colour"; the
// caller has to substitute that itself, as applyBackground does.
QColor settingsPageBackground(bool dark)
{
    return dark ? QColor() : QColor::fromRgbF(0.95f, 0.95f, 0.95f);
}

// The page.

SettingsPage::SettingsPage(QWidget *parent)
    : QScrollArea(parent)
    , m_content(new QWidget)
    , m_layout(new QVBoxLayout(m_content))
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_layout->setContentsMargins(pageMargin, pageMargin, pageMargin, pageMargin);
    m_layout->setSpacing(sectionSpacing);
    // This stretch stays the last item and keeps a short page's sections at the top; addSection
    // relies on it being there.
    m_layout->addStretch();
    m_content->setAutoFillBackground(false);
    setWidget(m_content);
    applyBackground();
}

void SettingsPage::applyBackground()
{
    // Dark takes the page's own window colour, so the result depends on the current palette and
    // has to be worked out again after each palette change.
    const bool dark = kit::kitColors(this).dark;
    const QColor colour = dark ? palette().color(QPalette::Window) : settingsPageBackground(false);
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Window, colour);
    // Set on the viewport and not on the page: changing the page's own palette here would send it
    // another PaletteChange and bring changeEvent straight back.
    viewport()->setPalette(p);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
}

void SettingsPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyBackground();
    QScrollArea::changeEvent(event);
}

SettingsSection *SettingsPage::addSection(const QString &title, const QString &footer)
{
    auto *section = new SettingsSection(title, footer, m_content);
    // Goes in just before the closing stretch. With two sections present the count is 3, so the
    // new one lands at index 2, below the others.
    m_layout->insertWidget(m_layout->count() - 1, section);
    // Ends the run of loose rows: the next addRow on the page starts a new card below this section
    // instead of adding to the card above it.
    m_implicit = nullptr;
    return section;
}

void SettingsPage::addRow(QWidget *row)
{
    // Loose rows share one card until the next titled section.
    if (!m_implicit) {
        // addSection clears m_implicit, so the new section can only be remembered after the call
        // returns.
        SettingsSection *section = addSection();
        m_implicit = section;
    }
    m_implicit->addRow(row);
}

QList<SettingsSection *> SettingsPage::sections() const
{
    // Direct children only, in the order they were added. The untitled sections made for loose
    // rows are included.
    return m_content->findChildren<SettingsSection *>(Qt::FindDirectChildrenOnly);
}

// Sections.

SettingsSection::SettingsSection(const QString &title, const QString &footer, QWidget *parent)
    : QWidget(parent)
    , m_card(new kit::QmdSettingsCard(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Without a title no label is made and header() stays null; the footer works the same way, so
    // callers must check both.
    if (!title.isEmpty()) {
        m_header = secondaryLabel(title, 12.5, this);
        m_header->setContentsMargins(12, 0, 12, 0);
        m_header->setAccessibleName(title);
        kit::setAccessibilityHeading(m_header);
        layout->addWidget(m_header);
    }
    layout->addWidget(m_card);
    if (!footer.isEmpty()) {
        m_footer = secondaryLabel(footer, 12, this);
        m_footer->setContentsMargins(12, 0, 12, 0);
        layout->addWidget(m_footer);
    }
}

// Takes over `row`, which must not be null, by moving it into a holder of its own. Three rows
// leave five items on the card: row, divider, row, divider, row.
void SettingsSection::addRow(QWidget *row)
{
    QVBoxLayout *card = m_card->contentLayout();
    if (m_rows > 0)
        card->addWidget(new kit::QmdSettingsDivider(m_card));
    // The holder carries the insets and is the unit that setSettingsRowShown hides. It finds the
    // holder as the row's parent, so no further widget may be put between the two.
    auto *holder = new QWidget(m_card);
    auto *inset = new QVBoxLayout(holder);
    inset->setContentsMargins(14, 7, 14, 7);
    inset->setSpacing(0);
    row->setParent(holder);
    inset->addWidget(row);
    card->addWidget(holder);
    // Counts rows added, including ones hidden later.
    ++m_rows;
}

// Rows.

SettingsToggle::SettingsToggle(const QString &title, bool on, const QString &subtitle, QWidget *parent)
    : QWidget(parent)
    , m_switch(new SettingsSwitch(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *column = new QWidget(this);
    auto *text = new QVBoxLayout(column);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(3);
    auto *titleLabel = new QLabel(title, column);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(fontOfSize(this, 13));
    text->addWidget(titleLabel);
    if (!subtitle.isEmpty())
        text->addWidget(secondaryLabel(subtitle, 12, column));
    // The switch below carries the title and subtitle as its name and description; leaving the
    // labels exposed would have them read twice.
    kit::setAccessibilityHidden(column, true);
    layout->addWidget(column, 1);
    layout->addWidget(m_switch, 0, Qt::AlignVCenter);
    // Set before the signal is connected, so the initial state does not emit toggled.
    m_switch->setChecked(on);
    m_switch->setAccessibleName(title);
    m_switch->setAccessibleDescription(subtitle);
    connect(m_switch, &QCheckBox::toggled, this, &SettingsToggle::toggled);
}

bool SettingsToggle::isOn() const
{
    return m_switch->isChecked();
}

void SettingsToggle::setOn(bool on)
{
    // Emits toggled when the value really changes, just like a click; setting the current value
    // again is silent.
    m_switch->setChecked(on);
}

SettingsPicker::SettingsPicker(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_menu(new QComboBox)
{
    // The menu starts empty; the owner fills it and listens to it through control().
    m_menu->setAccessibleName(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new kit::QmdSettingsRowLayout(title, true, m_menu, this));
}

SettingsPreferenceRow::SettingsPreferenceRow(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_contents(new QWidget)
    , m_contentLayout(new QHBoxLayout(m_contents))
{
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(8);
    m_row = new kit::QmdSettingsRowLayout(title, false, m_contents, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_row);
}

void SettingsPreferenceRow::addContent(QWidget *widget)
{
    m_contentLayout->addWidget(widget);
    // New content changes the row's size hint, and this makes the surrounding layout ask for it
    // again.
    m_row->updateGeometry();
}

SettingsActionRow::SettingsActionRow(const QString &title, const QString &actionTitle, QWidget *parent)
    : SettingsPreferenceRow(title, parent)
    , m_button(new QPushButton(actionTitle))
{
    // The base constructor has already built the content layout, so adding to it here is sound.
    addContent(m_button);
    // The checked flag of clicked is dropped, since triggered takes no argument.
    connect(m_button, &QPushButton::clicked, this, &SettingsActionRow::triggered);
}

SettingsSummary::SettingsSummary(const QString &title, const QString &detail, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(5);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(fontOfSize(this, 13, QFont::Medium));
    layout->addWidget(titleLabel);
    // Kept as a member so that the owner can change the text later through detail().
    m_detail = secondaryLabel(detail, 12, this);
    layout->addWidget(m_detail);
}

// The badge.

SettingsIcon::SettingsIcon(const QString &symbol, QColor colour, double size, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_colour(colour)
    , m_size(size)
{
    // Needs m_size, which the initialiser list has set by now. A size of 30 gives a widget 30 wide
    // and 32 high.
    setFixedSize(sizeHint());
    kit::setAccessibilityHidden(this, true);
    // The contrast setting is read while painting, so a change needs only a repaint.
    connect(&kit::DesktopAppearance::shared(), &kit::DesktopAppearance::increasedContrastChanged, this,
            qOverload<>(&QWidget::update));
}

QSize SettingsIcon::sizeHint() const
{
    // Room below for the 1 pt shadow.
    return {int(std::ceil(m_size)), int(std::ceil(m_size)) + 2};
}

void SettingsIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The badge fills the top of the widget and leaves the extra height to the shadow. The layers
    // go on from back to front: shadow, base colour, sheen, border, symbol.
    const QRectF badge(0, 0, m_size, m_size);
    const double radius = cornerRadius(m_size);
    QPainterPath shape;
    shape.addRoundedRect(badge, radius, radius);

    // Shadow: black at 14 %, 1 pt down.
    painter.fillPath(shape.translated(0, 1), QColor(0, 0, 0, 36));
    // The colour with a light top-to-bottom gradient of its own, then the sheen.
    QLinearGradient base(badge.topLeft(), badge.bottomLeft());
    base.setColorAt(0, m_colour.lighter(112));
    base.setColorAt(1, m_colour);
    painter.fillPath(shape, base);
    QLinearGradient sheen(badge.topLeft(), badge.bottomLeft());
    sheen.setColorAt(0, QColor(255, 255, 255, int(0.17 * 255)));
    // Clear at the middle, so the sheen lightens the upper half and darkens the lower one.
    sheen.setColorAt(0.5, QColor(255, 255, 255, 0));
    sheen.setColorAt(1, QColor(0, 0, 0, int(0.07 * 255)));
    painter.fillPath(shape, sheen);
    // The border inside the edge.
    const bool contrast = kit::DesktopAppearance::shared().increasedContrast();
    QLinearGradient border(badge.topLeft(), badge.bottomRight());
    border.setColorAt(0, QColor(255, 255, 255, int(borderOpacity(contrast) * 255)));
    border.setColorAt(0.5, QColor(255, 255, 255, int(0.08 * 255)));
    border.setColorAt(1, QColor(255, 255, 255, int(0.2 * 255)));
    const double width = 0.7;
    QPainterPath inner;
    // A stroke is centred on its path, so the path moves in by half the width to keep the border
    // inside the badge. The radius shrinks equally: at size 30, 10.2 - 0.35 = 9.85.
    inner.addRoundedRect(badge.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius - width / 2,
                         radius - width / 2);
    painter.strokePath(inner, QPen(QBrush(border), width));

    const double glyph = glyphSize(m_size);
    // Centred on the badge, not on the taller widget: at size 30 the glyph is 15.9 across and
    // starts at 7.05.
    const QRectF glyphRect(badge.center().x() - glyph / 2, badge.center().y() - glyph / 2, glyph, glyph);
    paintSettingsSymbol(painter, m_symbol, glyphRect, Qt::white);
}

QWidget *withSettingsIcon(QWidget *row, const QString &symbol, preferences::NamedColor colour)
{
    // Has no parent yet, so it belongs to the caller until it is placed, and it owns `row` from
    // here on. Once it is added to a section, this holder is the row to pass to
    // setSettingsRowShown; the inner `row` would hide only the content and leave the section's
    // holder and divider.
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(12);
    layout->addWidget(new SettingsIcon(symbol, kit::namedColour(colour), 30, holder), 0, Qt::AlignVCenter);
    row->setParent(holder);
    layout->addWidget(row, 1);
    return holder;
}

} // namespace settings::ui
