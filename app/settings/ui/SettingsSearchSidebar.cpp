/*
 * Shows the state of the settings navigation object and feeds the user's input back to it. Typing,
 * clicks and a few keys become calls on that object, and its signals then call the methods that
 * refresh the field, the two lists and the highlight. Refreshing a widget makes it emit its own
 * change signal, so m_updating is raised around such writes to stop them going back as user input.
 * The page list is filled once in the order of allSettingsDestinations and addressed by row
 * number, while the result list is rebuilt from scratch and addressed by entry ID.
 */
#include "app/settings/ui/SettingsSearchSidebar.h"

#include "app/settings/ui/SettingsPageSurface.h"
#include "app/settings/ui/SettingsSymbols.h"
#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/KitPainting.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace settings::ui {
namespace {

// Holds the search entry's ID on a result item. Headers and the "No matching settings" line carry
// none, so reading the role there gives an empty string, which selectionChanged uses to skip them.
constexpr int entryIDRole = Qt::UserRole + 1;

// The search field's rounded backdrop: the label colour at 6 %.
class SearchRow : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        kit::fillShape(painter, kit::KitShape::roundedRectangle(8), QRectF(rect()),
                       kit::withOpacity(kit::kitColors(this).label, 0.06));
    }
};

// A small decorative symbol, hidden from accessibility so that a screen reader does not stop at
// it. It asks for the colour at each paint, so a repaint picks up the current one.
class SymbolLabel : public QWidget
{
public:
    SymbolLabel(QString symbol, QWidget *parent) : QWidget(parent), m_symbol(std::move(symbol))
    {
        setFixedSize(14, 14);
        kit::setAccessibilityHidden(this, true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintSettingsSymbol(painter, m_symbol, QRectF(rect()).adjusted(1, 1, -1, -1), kit::kitColors(this).secondaryLabel);
    }

private:
    QString m_symbol;
};

// Renders a SettingsIcon widget off screen into a pixmap with twice its size in pixels and a
// device pixel ratio of 2, which keeps it sharp on dense displays. DrawChildren without
// DrawWindowBackground leaves the transparent fill showing around the badge. The colours are fixed
// in the pixmap, so it has to be made again when they change.
QIcon pageIcon(preferences::SettingsDestination page)
{
    SettingsIcon icon(preferences::symbol(page), kit::namedColour(preferences::color(page)), 28);
    QPixmap pixmap(icon.size() * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    icon.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    // The badge keeps its colours on the selected row (the style would tint it).
    QIcon badge;
    badge.addPixmap(pixmap, QIcon::Normal);
    badge.addPixmap(pixmap, QIcon::Selected);
    return badge;
}

} // namespace

// The navigation is kept by reference and must outlive this widget. The field and the button take
// m_searchRow as parent, and both lists take m_lists, so those containers must stay declared
// before them in the class.
SettingsSearchSidebar::SettingsSearchSidebar(SettingsSearchNavigation &navigation, QWidget *parent)
    : QWidget(parent)
    , m_navigation(navigation)
    , m_searchRow(new SearchRow(this))
    , m_field(new QLineEdit(m_searchRow))
    , m_clear(new QToolButton(m_searchRow))
    , m_lists(new QStackedWidget(this))
    , m_pages(new QListWidget(m_lists))
    , m_results(new QListWidget(m_lists))
{
    setObjectName(QStringLiteral("settings.sidebar"));
    setMinimumWidth(200);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *row = new QHBoxLayout(m_searchRow);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    row->addWidget(new SymbolLabel(QStringLiteral("magnifyingglass"), m_searchRow));
    m_field->setObjectName(QStringLiteral("settings.search"));
    m_field->setPlaceholderText(QStringLiteral("Search settings"));
    m_field->setFrame(false);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // Lets eventFilter see the arrow, Return and Escape keys before the line edit handles them.
    m_field->installEventFilter(this);
    row->addWidget(m_field, 1);
    m_clear->setObjectName(QStringLiteral("settings.search.clear"));
    m_clear->setAutoRaise(true);
    m_clear->setAccessibleName(QStringLiteral("Clear settings search"));
    m_clear->setToolTip(QStringLiteral("Clear settings search"));
    m_clear->setCursor(Qt::ArrowCursor);
    // Clicking the button leaves the keyboard focus where it was, so typing can go on in the
    // field.
    m_clear->setFocusPolicy(Qt::NoFocus);
    {
        // 32 pixels at a ratio of 2 make a 16 by 16 icon in logical units; the symbol takes the
        // middle 14 by 14, with a margin of 1 on each side.
        QPixmap cross(32, 32);
        cross.setDevicePixelRatio(2);
        cross.fill(Qt::transparent);
        QPainter painter(&cross);
        paintSettingsSymbol(painter, QStringLiteral("xmark.circle.fill"), QRectF(1, 1, 14, 14),
                            kit::kitColors(this).secondaryLabel);
        // Painting must be finished before the pixmap is handed to the icon.
        painter.end();
        m_clear->setIcon(QIcon(cross));
        m_clear->setIconSize(QSize(16, 16));
    }
    m_clear->hide();
    row->addWidget(m_clear);
    auto *outer = new QVBoxLayout;
    outer->setContentsMargins(10, 10, 10, 10);
    outer->addWidget(m_searchRow);
    layout->addLayout(outer);

    // The pages.
    m_pages->setObjectName(QStringLiteral("settings.pages"));
    m_pages->setFrameShape(QFrame::NoFrame);
    m_pages->setIconSize(QSize(28, 30));
    m_pages->setSpacing(1);
    QFont pageFont = font();
    pageFont.setWeight(QFont::Medium);
    // Row n of the list is element n of allSettingsDestinations. The row handler below,
    // renderPageIcons and pageChanged all rely on this, so nothing else may be inserted into the
    // list.
    for (const preferences::SettingsDestination page : preferences::allSettingsDestinations) {
        auto *item = new QListWidgetItem(pageIcon(page), preferences::toString(page), m_pages);
        item->setFont(pageFont);
        item->setSizeHint(QSize(0, 34));
    }
    // The icons are finished pixmaps, so a contrast change reaches them only by rendering them
    // again.
    connect(&kit::DesktopAppearance::shared(), &kit::DesktopAppearance::increasedContrastChanged, this,
            &SettingsSearchSidebar::renderPageIcons);
    m_pages->setAutoFillBackground(false);
    m_pages->viewport()->setAutoFillBackground(false);

    // The results.
    m_results->setObjectName(QStringLiteral("settings.results"));
    m_results->setFrameShape(QFrame::NoFrame);
    // The list has no selection or focus of its own. The navigation holds the selected result,
    // selectionChanged paints it as a background, and the focus can stay in the field, whose
    // filter handles the arrow keys.
    m_results->setSelectionMode(QAbstractItemView::NoSelection);
    m_results->setFocusPolicy(Qt::NoFocus);
    m_results->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_results->viewport()->setAutoFillBackground(false);
    m_pages->setFocusPolicy(Qt::StrongFocus);

    m_lists->addWidget(m_pages);
    m_lists->addWidget(m_results);
    layout->addWidget(m_lists, 1);

    // When queryChanged writes the field, textChanged fires too; the flag keeps that write from
    // being sent back as a new query.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!m_updating)
            m_navigation.setQuery(text);
    });
    connect(m_clear, &QToolButton::clicked, this, [this] { m_navigation.clear(); });
    // The row is -1 when the list has no current item, so the range is checked before it is used
    // as an index.
    connect(m_pages, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_updating || row < 0 || row >= int(preferences::allSettingsDestinations.size()))
            return;
        m_navigation.setPage(preferences::allSettingsDestinations[std::size_t(row)]);
    });
    // The item stores just the ID, so the entry is looked up again in the current results. A
    // header's empty ID has no entry to open. The loop is left right after activate, so the
    // results are not walked further if activation changes them.
    connect(m_results, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QString id = item->data(entryIDRole).toString();
        for (const SettingsSearchEntry &entry : m_navigation.orderedResults())
            if (entry.id == id) {
                m_navigation.activate(entry);
                return;
            }
    });
    connect(&m_navigation, &SettingsSearchNavigation::queryChanged, this, &SettingsSearchSidebar::queryChanged);
    connect(&m_navigation, &SettingsSearchNavigation::resultsChanged, this, &SettingsSearchSidebar::rebuildResults);
    connect(&m_navigation, &SettingsSearchNavigation::selectedIDChanged, this, &SettingsSearchSidebar::selectionChanged);
    connect(&m_navigation, &SettingsSearchNavigation::pageChanged, this, &SettingsSearchSidebar::pageChanged);
    // The signals report later changes, so the starting page and query are brought in by hand once
    // everything is connected.
    pageChanged();
    queryChanged();
}

void SettingsSearchSidebar::renderPageIcons()
{
    for (int row = 0; row < m_pages->count(); ++row)
        m_pages->item(row)->setIcon(pageIcon(preferences::allSettingsDestinations[std::size_t(row)]));
}

// A new palette can change the colours baked into the page icons, so they are rendered again
// before the base class handles the event.
void SettingsSearchSidebar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        renderPageIcons();
    QWidget::changeEvent(event);
}

bool SettingsSearchSidebar::showingResults() const
{
    return m_lists->currentWidget() == m_results;
}

void SettingsSearchSidebar::focusSearch()
{
    m_field->setFocus(Qt::ShortcutFocusReason);
}

// Offers a few plain keys to the navigation first. If handleKey returns false, the key goes on to
// the line edit as usual. Combinations with Ctrl, Alt or Meta are left alone, but Shift and the
// keypad flag are not in the mask: keypad Enter still gets through and is passed on as Key_Return,
// so the navigation sees one key for both.
bool SettingsSearchSidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return QWidget::eventFilter(watched, event);
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            if (m_navigation.handleKey(key->key() == Qt::Key_Enter ? Qt::Key_Return : key->key())) {
                event->accept();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Brings the field, the clear button and the visible list in line with the navigation's query. The
// text is compared first because setText moves the cursor to the end, which would disturb someone
// typing in the middle of a word. The button follows the raw query and the list choice the
// normalized one, so a query that normalizes to nothing shows the button above the page list.
void SettingsSearchSidebar::queryChanged()
{
    if (m_field->text() != m_navigation.query()) {
        m_updating = true;
        m_field->setText(m_navigation.query());
        m_updating = false;
    }
    m_clear->setVisible(!m_navigation.query().isEmpty());
    m_lists->setCurrentWidget(m_navigation.normalizedQueryIsEmpty() ? m_pages : m_results);
    rebuildResults();
}

// Builds the two-line widget for one result and returns it without a parent; rebuildResults hands
// it to the list, which then owns it. The labels are hidden from accessibility because the row
// itself carries the title as its name, which would otherwise be read twice.
QWidget *SettingsSearchSidebar::resultRow(const SettingsSearchEntry &entry, bool selected)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("settings.result.") + entry.id);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(3);
    auto *title = new QLabel(entry.title, row);
    // Plain text keeps QLabel from treating markup characters in a title as rich text.
    title->setTextFormat(Qt::PlainText);
    auto *section = new QLabel(entry.section, row);
    section->setTextFormat(Qt::PlainText);
    QFont caption = section->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    section->setFont(caption);
    section->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(title);
    layout->addWidget(section);
    kit::setAccessibilityHidden(title, true);
    kit::setAccessibilityHidden(section, true);
    row->setAccessibleName(entry.title);
    row->setAccessibleDescription(QStringLiteral("Open ") + preferences::toString(entry.page)
                                  + QStringLiteral(" and reveal this setting"));
    row->setProperty("selectedResult", selected);
    kit::setAccessibilitySelected(row, selected);
    return row;
}

// Clears the list along with its row widgets and fills it again, so running it twice for one
// change gives the same rows. With an empty normalized query the list stays empty, since the page
// list is shown then.
void SettingsSearchSidebar::rebuildResults()
{
    m_results->clear();
    if (m_navigation.normalizedQueryIsEmpty())
        return;
    const QList<SettingsSearchEntry> &results = m_navigation.orderedResults();
    if (results.isEmpty()) {
        auto *none = new QListWidgetItem(QStringLiteral("No matching settings"), m_results);
        none->setFlags(Qt::NoItemFlags);
        none->setForeground(kit::kitColors(this).secondaryLabel);
        return;
    }
    QFont headerFont = font();
    headerFont.setPointSizeF(headerFont.pointSizeF() * 0.85);
    headerFont.setWeight(QFont::DemiBold);
    // Starts without a value, so the first entry gets a header. After that a header is added when
    // the page differs from the entry before: pages A, A, B give two headers, but A, B, A would
    // give three, so the results must arrive grouped by page.
    std::optional<preferences::SettingsDestination> page;
    for (const SettingsSearchEntry &entry : results) {
        if (page != entry.page) {
            page = entry.page;
            auto *header = new QListWidgetItem(preferences::toString(entry.page), m_results);
            header->setFlags(Qt::NoItemFlags);
            header->setFont(headerFont);
            header->setForeground(kit::kitColors(this).secondaryLabel);
        }
        auto *item = new QListWidgetItem(m_results);
        item->setData(entryIDRole, entry.id);
        item->setFlags(Qt::ItemIsEnabled);
        QWidget *row = resultRow(entry, m_navigation.selectedID() == entry.id);
        // The list does not size an item from the widget set on it, so the row's height has to be
        // copied to the item.
        item->setSizeHint(row->sizeHint());
        m_results->setItemWidget(item, row);
    }
    selectionChanged();
}

// Moves the highlight on the existing rows without rebuilding them. The background, the row's
// property and its accessibility state change together, so what is seen and what is read aloud
// agree.
void SettingsSearchSidebar::selectionChanged()
{
    const QColor selected = kit::withOpacity(kit::kitColors(this).accent, 0.18);
    QListWidgetItem *shown = nullptr;
    for (int i = 0; i < m_results->count(); ++i) {
        QListWidgetItem *item = m_results->item(i);
        const QString id = item->data(entryIDRole).toString();
        if (id.isEmpty())
            continue;
        const bool isSelected = m_navigation.selectedID() == id;
        item->setBackground(isSelected ? QBrush(selected) : QBrush(Qt::transparent));
        if (QWidget *row = m_results->itemWidget(item)) {
            row->setProperty("selectedResult", isSelected);
            kit::setAccessibilitySelected(row, isSelected);
        }
        if (isSelected)
            shown = item;
    }
    // EnsureVisible scrolls just far enough, and not at all when the row is already in view.
    if (shown)
        m_results->scrollToItem(shown, QAbstractItemView::EnsureVisible);
}

// Turns the navigation's page into a row number: the third destination, for example, becomes row
// 2. The flag keeps setCurrentRow from calling setPage again through currentRowChanged.
void SettingsSearchSidebar::pageChanged()
{
    const auto &pages = preferences::allSettingsDestinations;
    const auto at = std::find(pages.begin(), pages.end(), m_navigation.page());
    m_updating = true;
    m_pages->setCurrentRow(int(at - pages.begin()));
    m_updating = false;
}

} // namespace settings::ui
