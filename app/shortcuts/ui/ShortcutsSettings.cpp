/*
 * Runs the shortcuts page: an introduction with the reset button, a search field that stays in
 * reach while the page scrolls, and the list of groups. A change of the search text goes to the
 * list, ends any recording and returns to the top. Revealing a command clears the search first and
 * scrolls in a later event loop turn, when the rows have been laid out. A reveal request made
 * while the page is hidden waits in the store until the page is shown. Hiding or destroying the
 * page ends a recording.
 */
#include "app/shortcuts/ui/ShortcutsSettings.h"

#include "app/shortcuts/ui/ShortcutRecorder.h"
#include "app/shortcuts/ui/ShortcutSettingsList.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <linux/input-event-codes.h>

namespace shortcuts {

namespace {

// A search field whose Escape ends editing and keeps the text.
class ShortcutSearchInput : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            clearFocus();
            // Accepted here, so that Escape does not travel on to a surrounding dialog and close
            // it.
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

ShortcutsSettings::ShortcutsSettings(ShortcutStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_scroll(new QScrollArea(this))
    , m_content(new QWidget)
    , m_introduction(new QWidget(m_content))
    , m_headerSlot(new QWidget(m_content))
    , m_header(new QWidget(m_scroll->viewport()))
    , m_searchField(new ShortcutSearchInput(m_header))
    , m_resetButton(new QPushButton(QStringLiteral("Reset all to defaults"), m_introduction))
    , m_groups(new ShortcutSettingsGroups(store, [this](ShortcutCommand command) { reveal(command); }, m_content))
    , m_shadow(new QGraphicsDropShadowEffect(m_header))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Rows stack their title over their control rather than scroll sideways.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Introduction: the instructions beside the reset button.
    auto *intro = m_introLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_introduction);
    intro->setContentsMargins(24, 24, 24, 12);
    intro->setSpacing(16);
    const ShortcutChord backspace{51, 0};
    auto *instructions = m_instructions = new QLabel(QStringLiteral("Click a shortcut to change it. Press ") + backspace.label()
                                        + QStringLiteral(" while recording to clear it."),
                                    m_introduction);
    instructions->setTextFormat(Qt::PlainText);
    instructions->setWordWrap(true);
    QPalette secondary = instructions->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    instructions->setPalette(secondary);
    intro->addWidget(instructions, 1);
    m_resetButton->setToolTip(QStringLiteral("Restore every shortcut to its default assignment"));
    m_resetButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    intro->addWidget(m_resetButton, 0, Qt::AlignLeft | Qt::AlignVCenter);
    connect(m_resetButton, &QPushButton::clicked, this, &ShortcutsSettings::requestReset);

    // The search header floats over the viewport; a slot of its height keeps
    // its resting place below the introduction.
    auto *headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(24, 12, 24, 12);
    m_searchField->setPlaceholderText(QStringLiteral("Search shortcuts"));
    m_searchField->setAccessibleName(QStringLiteral("Search shortcuts"));
    m_searchField->setClearButtonEnabled(true);
    headerLayout->addWidget(m_searchField);
    m_header->setAutoFillBackground(true);
    m_header->setGraphicsEffect(m_shadow);
    m_shadow->setOffset(0, 4);
    // Read after the field is in the header's layout, as the size hint depends on it.
    m_headerSlot->setFixedHeight(m_header->sizeHint().height());
    // The field is its parent and destroys it.
    new ShortcutInputFocus(m_searchField);

    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_introduction);
    column->addWidget(m_headerSlot);
    column->addWidget(m_groups);
    column->addStretch(1);
    m_scroll->setWidget(m_content);
    // setWidget() puts the content into the viewport after the header, so the header has to be
    // raised to stay on top.
    m_header->raise();

    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_groups->setSearch(text);
        endRecording();
        // The introduction comes first in a column without margins, so its y is 0 and this scrolls
        // to the top.
        m_scroll->verticalScrollBar()->setValue(m_introduction->y());
    });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ShortcutsSettings::placeHeader);
    // The header lies outside the content's layout, so changes of these widgets are watched to
    // place it again.
    m_scroll->viewport()->installEventFilter(this);
    m_content->installEventFilter(this);
    m_introduction->installEventFilter(this);

    connect(&store, &ShortcutStore::archiveChanged, this, &ShortcutsSettings::updateReset);
    connect(&store, &ShortcutStore::revealedCommandChanged, this, &ShortcutsSettings::revealRequested);
    updateReset();
    placeHeader();
}

ShortcutsSettings::~ShortcutsSettings()
{
    endRecording();
}

QString ShortcutsSettings::search() const
{
    return m_searchField->text();
}

void ShortcutsSettings::setSearch(const QString &search)
{
    m_searchField->setText(search);
}

bool ShortcutsSettings::canReset() const
{
    if (!m_store)
        return false;
    return std::any_of(preferences::allShortcutCommands.begin(), preferences::allShortcutCommands.end(),
                       [this](ShortcutCommand command) { return m_store->isCustomized(command); });
}

void ShortcutsSettings::updateReset()
{
    m_resetButton->setEnabled(canReset());
}

// Ends whichever recording the store has, not just one begun on this page. The store may already
// be gone when the destructor calls this.
void ShortcutsSettings::endRecording()
{
    if (m_store && m_store->recording())
        m_store->setRecording(std::nullopt);
}

// Clearing the search unhides the row, but its geometry comes with the next layout pass, hence the
// delay. The text change also scrolls to the top, so the scroll to the row has to come after it.
void ShortcutsSettings::reveal(ShortcutCommand command)
{
    endRecording();
    setSearch(QString());
    QTimer::singleShot(0, this, [this, command] {
        if (auto *row = m_groups->row(command))
            scrollToCentre(row);
    });
}

// A row centred at y 900 in a viewport 400 high gives 900 - 200 = 700. The scroll bar clamps the
// value, so a row near either end stops short of the centre.
void ShortcutsSettings::scrollToCentre(QWidget *target)
{
    const QPoint inContent = target->mapTo(m_content, QPoint(0, target->height() / 2));
    m_scroll->verticalScrollBar()->setValue(inContent.y() - m_scroll->viewport()->height() / 2);
}

void ShortcutsSettings::requestReset()
{
    endRecording();
    if (!canReset())
        return;
    if (m_confirmation)
        return;
    m_confirmation = new QMessageBox(QMessageBox::Warning, QStringLiteral("Reset all shortcuts?"),
                                     QStringLiteral("Reset all shortcuts?"), QMessageBox::Cancel, this);
    m_confirmation->setInformativeText(QStringLiteral(
        "Restores default shortcut assignments, including Capture Frame. Other preferences and your frames are "
        "unchanged."));
    auto *reset = m_confirmation->addButton(QStringLiteral("Reset all to defaults"), QMessageBox::DestructiveRole);
    m_confirmation->setWindowModality(Qt::WindowModal);
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the answer arrives here. Comparing the button pointers means that
    // Cancel changes nothing.
    connect(m_confirmation, &QMessageBox::buttonClicked, this, [this, reset](QAbstractButton *button) {
        if (button == reset)
            resetAll();
    });
    m_confirmation->open();
}

// A true result from the store ends the matter. Otherwise the command that failed, if the store
// names one, is scrolled into view, where its row shows the message.
void ShortcutsSettings::resetAll()
{
    if (!m_store || m_store->resetAll())
        return;
    if (const auto command = m_store->failureCommand())
        reveal(*command);
}

// The target ID is an object name, such as those ShortcutSettingsGroups gives its rows with the
// prefixes "shortcut." and "reference.". An ID that matches nothing still clears the search, but
// neither scrolls nor calls the hook.
void ShortcutsSettings::setSearchRequest(const std::optional<SettingsSearchRequest> &request)
{
    if (!request)
        return;
    endRecording();
    setSearch(QString());
    QTimer::singleShot(0, this, [this, request = *request] {
        auto *target = m_groups->findChild<QWidget *>(request.targetID);
        if (!target)
            return;
        scrollToCentre(target);
        if (searchTargetHook)
            searchTargetHook(target, request);
    });
}

// While the page is hidden the request stays in the store, and showEvent() calls this again. A
// handled request is cleared, so that the next showing does not scroll to it once more.
void ShortcutsSettings::revealRequested()
{
    if (!m_store || !m_shown)
        return;
    if (const auto command = m_store->revealedCommand()) {
        reveal(*command);
        if (m_store->revealedCommand())
            m_store->setRevealedCommand(std::nullopt);
    }
}

void ShortcutsSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Has to be set before revealRequested(), which returns early without it.
    m_shown = true;
    placeHeader();
    revealRequested();
}

void ShortcutsSettings::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_shown = false;
    endRecording();
}

void ShortcutsSettings::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeHeader();
}

// The two 24s are the outer margins, 16 is the spacing and 8 is spare room. With text 400 wide and
// a button of 160 the limit is 24 + 400 + 16 + 8 + 160 + 24 = 632. The text is measured directly
// because the label wraps, so its size hint need not ask for a single line.
void ShortcutsSettings::arrangeIntroduction()
{
    // Side by side when the instructions fit on one line beside the button.
    const int sideBySide = 24 + m_instructions->fontMetrics().horizontalAdvance(m_instructions->text()) + 16 + 8
                           + m_resetButton->sizeHint().width() + 24;
    const bool stack = m_introduction->width() < sideBySide;
    const auto direction = stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (m_introLayout->direction() == direction)
        return;
    m_introLayout->setDirection(direction);
    m_introLayout->setSpacing(stack ? 12 : 16);
}

bool ShortcutsSettings::introductionStacked() const
{
    return m_introLayout->direction() == QBoxLayout::TopToBottom;
}

void ShortcutsSettings::mousePressEvent(QMouseEvent *event)
{
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
    QWidget::mousePressEvent(event);
}

bool ShortcutsSettings::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_introduction && event->type() == QEvent::Resize)
        arrangeIntroduction();
    // Deferred, so that the slot's position is read after the layout has settled.
    if ((watched == m_scroll->viewport() || watched == m_content)
        && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Move))
        QTimer::singleShot(0, this, &ShortcutsSettings::placeHeader);
    if (watched == m_content && event->type() == QEvent::MouseButtonPress)
        if (QWidget *focus = QApplication::focusWidget())
            focus->clearFocus();
    return QWidget::eventFilter(watched, event);
}

// With the slot at y 120, a scroll of 50 puts the header at 70; a scroll of 150 gives -30, which
// is raised to 0, and the header is pinned. A result of exactly 0 counts as pinned too. The shadow
// has colour only while pinned, and is stronger on a dark palette.
void ShortcutsSettings::placeHeader()
{
    // At its resting place below the introduction, or pinned to the top edge.
    const int resting = m_headerSlot->y() - m_scroll->verticalScrollBar()->value();
    const int y = std::max(0, resting);
    m_header->setGeometry(0, y, m_scroll->viewport()->width(), m_headerSlot->height());
    m_pinned = y <= 0;
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    m_shadow->setColor(QColor(0, 0, 0, m_pinned ? (dark ? 89 : 36) : 0));
    m_shadow->setBlurRadius(m_pinned ? 8 : 0);
    m_shadow->setOffset(0, m_pinned ? 4 : 0);
}

} // namespace shortcuts
