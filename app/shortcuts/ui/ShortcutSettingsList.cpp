/*
 * Builds the searchable list of shortcut rows and keeps it in step with the store. The groups
 * widget creates its rows and dividers once, in its constructor; after that a change of search
 * text or a store signal runs refresh(), which switches visibility and updates texts. Each
 * editable row listens to the store itself, for the capture hint, the failure line and the link to
 * a conflicting command. A refused change whose row the search hides is reported by a notice at
 * the end of the list, and its button calls the reveal action supplied by the owner.
 */
#include "app/shortcuts/ui/ShortcutSettingsList.h"

#include "app/preferences/DesktopWording.h"
#include "app/shortcuts/ShortcutSearch.h"
#include "app/shortcuts/ui/ShortcutBindingControl.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/QmdSettingsCard.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace shortcuts {

namespace {

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Without this QLabel guesses the format, and could read a title or failure message that
    // contains tags as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *secondaryLabel(const QString &text, QWidget *parent, qreal points = 0)
{
    auto *label = plainLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    if (points > 0) {
        QFont font = label->font();
        font.setPointSizeF(points);
        label->setFont(font);
    }
    label->setWordWrap(true);
    return label;
}

QLabel *heading(const QString &title, QWidget *parent)
{
    auto *label = secondaryLabel(title, parent);
    label->setContentsMargins(12, 0, 12, 0);
    label->setAccessibleDescription(QStringLiteral("Heading"));
    return label;
}

kit::QmdSettingsCard *card(QWidget *parent)
{
    auto *frame = new kit::QmdSettingsCard(parent);
    frame->setObjectName(QStringLiteral("shortcutCard"));
    return frame;
}

// Adding the content to the layout makes the holder its parent. ShortcutSettingsGroups relies on
// that: it hides a row through row->parentWidget(), so the padding of 9 above and below goes with
// it.
QWidget *padded(QWidget *content, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(14, 9, 14, 9);
    layout->addWidget(content);
    return holder;
}

// A click on a row's text ends editing in the search field and any recording.
void endEditing()
{
    // A recorder that loses the focus this way ends its recording from focusOutEvent().
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
}

QColor red()
{
    return QColor(Qt::red);
}

void makeRed(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, red());
    widget->setPalette(palette);
}

QString captureNote(const ShortcutStore &store)
{
    return store.captureUnavailable().value_or(QStringLiteral("Global \u00B7 Quillmote must be running."));
}

} // namespace

// Stacks four parts in a column: the text with its control, the capture hint, the failure line and
// the conflict link. The last three are built once and then shown or hidden by refresh(), which
// the constructor calls at the end so that a recording or failure already in the store shows at
// once.
ShortcutSettingRow::ShortcutSettingRow(ShortcutCommand command, ShortcutStore &store, RevealAction reveal,
                                       bool compact, QWidget *parent)
    : QWidget(parent)
    , m_command(command)
    , m_store(&store)
    , m_reveal(std::move(reveal))
    , m_binding(new ShortcutBindingControl(command, store, compact, this))
    , m_hint(secondaryLabel(preferences::desktopSentence(preferences::DesktopSentence::captureShortcutHint), this))
    , m_failure(plainLabel(QString(), this))
    , m_conflict(new QPushButton(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_text = new QWidget(this);
    auto *textLayout = new QVBoxLayout(m_text);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(4);
    auto *title = plainLabel(preferences::title(command), m_text);
    title->setWordWrap(true);
    textLayout->addWidget(title);
    QString note;
    // Compact is tested first, so compact rows share one note whatever their command. A command
    // without a note leaves m_note null, and code that uses it must check.
    if (compact)
        note = QStringLiteral("Click to change shortcut");
    else if (command == ShortcutCommand::capture)
        note = captureNote(store);
    else if (command == ShortcutCommand::clearFilters)
        note = QStringLiteral("Keeps your search text.");
    if (!note.isEmpty()) {
        m_note = secondaryLabel(note, m_text);
        textLayout->addWidget(m_note);
    }
    // arrange() takes this as the least width the text needs beside the control.
    m_textMinimum = compact ? 120 : 180;
    m_text->setToolTip(preferences::detail(command));
    m_text->setAccessibleDescription(preferences::detail(command));

    m_arrangement = new QBoxLayout(QBoxLayout::LeftToRight);
    m_arrangement->setSpacing(12);
    m_arrangement->addWidget(m_text, 1);
    m_arrangement->addWidget(m_binding, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(m_arrangement);

    column->addWidget(m_hint);
    m_failure->setWordWrap(true);
    makeRed(m_failure);
    column->addWidget(m_failure);
    m_conflict->setFlat(true);
    m_conflict->setCursor(Qt::PointingHandCursor);
    m_conflict->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); text-align: left; border: none; }"));
    column->addWidget(m_conflict, 0, Qt::AlignLeft);
    // The failure is read at the click, not captured, because the store may hold another one or
    // none by then.
    connect(m_conflict, &QPushButton::clicked, this, [this] {
        if (m_store && m_store->failure() && m_store->failure()->conflict && m_reveal)
            m_reveal(*m_store->failure()->conflict);
    });

    connect(&store, &ShortcutStore::recordingChanged, this, &ShortcutSettingRow::refresh);
    connect(&store, &ShortcutStore::failureChanged, this, &ShortcutSettingRow::failureChanged);
    // A compact capture row is left out because its note is the click instruction, which
    // captureNote() would overwrite.
    if (command == ShortcutCommand::capture && !compact) {
        // While the desktop does not take the chord system-wide, the note says why.
        connect(&store, &ShortcutStore::captureUnavailableChanged, this, [this] {
            if (m_store && m_note)
                m_note->setText(captureNote(*m_store));
        });
    }
    refresh();
}

// Every row receives this signal, so a row compares the failed command with its own before it
// speaks. refresh() comes first so that the line already holds the message and is switched on when
// it is announced.
void ShortcutSettingRow::failureChanged()
{
    refresh();
    if (!m_store || !m_store->failure() || m_store->failureCommand() != m_command)
        return;
    const QString message = m_store->failure()->message;
    kit::announce(m_failure, message);
    Q_EMIT announced(message);
}

void ShortcutSettingRow::refresh()
{
    if (!m_store)
        return;
    const bool failing = m_store->failure() && m_store->failureCommand() == m_command;
    // The hint gives way to the failure line: once the store's failed command is capture, the hint
    // stays hidden even while capture still records.
    m_hint->setVisible(m_command == ShortcutCommand::capture && m_store->recording() == ShortcutCommand::capture
                       && m_store->failureCommand() != ShortcutCommand::capture);
    m_failure->setVisible(failing);
    // Hidden up front, so that the early return and a failure without a conflict both leave no
    // stale link.
    m_conflict->setVisible(false);
    if (!failing)
        return;
    m_failure->setText(m_store->failure()->message);
    m_failure->setAccessibleName(QStringLiteral("Shortcut not changed. ") + m_store->failure()->message);
    if (const auto conflict = m_store->failure()->conflict; conflict && m_reveal) {
        m_conflict->setText(QStringLiteral("Show ") + preferences::title(*conflict));
        m_conflict->setVisible(true);
    }
}

bool ShortcutSettingRow::isStacked() const
{
    return m_arrangement->direction() == QBoxLayout::TopToBottom;
}

// The 12 is the gap used side by side. For a full row whose control hints at a width of 200, the
// limit is 180 + 12 + 8 + 200 = 400: at 400 the two sit side by side, at 399 they stack.
void ShortcutSettingRow::arrange(int width)
{
    // Side by side needs the title's minimum, 8 of free space and the control.
    const int sideBySide = m_textMinimum + 12 + 8 + m_binding->sizeHint().width();
    const auto direction = width >= sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // A resize that stays on one side of the limit leaves the layout untouched.
    if (m_arrangement->direction() == direction)
        return;
    m_arrangement->setDirection(direction);
    m_arrangement->setSpacing(direction == QBoxLayout::LeftToRight ? 12 : 8);
}

void ShortcutSettingRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(width());
}

void ShortcutSettingRow::mousePressEvent(QMouseEvent *event)
{
    endEditing();
    QWidget::mousePressEvent(event);
}

ShortcutReferenceRow::ShortcutReferenceRow(const preferences::ShortcutReference &reference, QWidget *parent)
    : QWidget(parent), m_reference(reference)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(16);
    row->addWidget(plainLabel(reference.title, this), 1);
    auto *keys = plainLabel(reference.keys, this);
    keys->setAlignment(Qt::AlignCenter);
    keys->setFixedSize(176, 30);
    QFont font = keys->font();
    font.setWeight(QFont::Medium);
    keys->setFont(font);
    keys->setStyleSheet(QStringLiteral("QLabel { background: rgba(127, 127, 127, 18); border-radius: 15px; }"));
    row->addWidget(keys);
    setToolTip(reference.detail);
    // Title and keys are two labels; the joined name lets a screen reader give both for the row.
    setAccessibleName(reference.title + QLatin1Char(' ') + reference.keys);
    setAccessibleDescription(QStringLiteral("Built-in shortcut. ") + reference.detail);
}

void ShortcutReferenceRow::mousePressEvent(QMouseEvent *event)
{
    endEditing();
    QWidget::mousePressEvent(event);
}

// Has to make a row and a divider for each command of each group, because refresh() looks both up
// for the same commands and uses the results directly.
ShortcutSettingsGroups::ShortcutSettingsGroups(ShortcutStore &store, RevealAction reveal, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_reveal(std::move(reveal))
    , m_standardSection(new QWidget(this))
    , m_placeholder(plainLabel(QString(), this))
    , m_hiddenFailure(plainLabel(QString(), this))
    , m_hiddenFailureButton(new QPushButton(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 24);
    column->setSpacing(24);

    for (const auto group : preferences::allShortcutGroups) {
        auto *section = new QWidget(this);
        auto *sectionLayout = new QVBoxLayout(section);
        sectionLayout->setContentsMargins(0, 0, 0, 0);
        sectionLayout->setSpacing(8);
        sectionLayout->addWidget(heading(preferences::toString(group), section));
        if (group == preferences::ShortcutGroup::zoom) {
            auto *note = secondaryLabel(QStringLiteral("Preview zoom and library thumbnail size."), section, 9);
            note->setContentsMargins(12, 0, 12, 0);
            sectionLayout->addWidget(note);
        }
        kit::QmdSettingsCard *frame = card(section);
        // A divider goes above every row, the first included; refresh() decides which ones show,
        // since the first visible row changes with the search.
        for (const auto command : preferences::commands(group)) {
            auto *line = new kit::QmdSettingsDivider(frame);
            frame->contentLayout()->addWidget(line);
            m_commandDividers.insert(command, line);
            // Passes the member, as the reveal parameter was moved from in the initializer list.
            auto *row = new ShortcutSettingRow(command, store, m_reveal, false, frame);
            // ShortcutsSettings::setSearchRequest() finds its target by these object names.
            row->setObjectName(QStringLiteral("shortcut.") + preferences::toString(command));
            frame->contentLayout()->addWidget(padded(row, frame));
            m_rows.insert(command, row);
        }
        sectionLayout->addWidget(frame);
        column->addWidget(section);
        m_sections.insert(group, section);
    }

    auto *standardLayout = new QVBoxLayout(m_standardSection);
    standardLayout->setContentsMargins(0, 0, 0, 0);
    standardLayout->setSpacing(8);
    standardLayout->addWidget(heading(QStringLiteral("Standard shortcuts"), m_standardSection));
    auto *standardNote =
        secondaryLabel(QStringLiteral("These shortcuts are built in and can\u2019t be changed."), m_standardSection, 9);
    standardNote->setContentsMargins(12, 0, 12, 0);
    standardLayout->addWidget(standardNote);
    kit::QmdSettingsCard *standardCard = card(m_standardSection);
    for (const auto &reference : preferences::allShortcutReferences()) {
        auto *line = new kit::QmdSettingsDivider(standardCard);
        standardCard->contentLayout()->addWidget(line);
        // Keyed by the keys text, so no two references may share it: insert() would replace the
        // earlier divider.
        m_referenceDividers.insert(reference.keys, line);
        auto *row = new ShortcutReferenceRow(reference, standardCard);
        row->setObjectName(QStringLiteral("reference.") + reference.keys);
        standardCard->contentLayout()->addWidget(row);
        m_references.append(row);
    }
    standardLayout->addWidget(standardCard);
    column->addWidget(m_standardSection);

    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    column->addWidget(m_placeholder);
    m_hiddenFailure->setWordWrap(true);
    makeRed(m_hiddenFailure);
    column->addWidget(m_hiddenFailure);
    column->addWidget(m_hiddenFailureButton, 0, Qt::AlignLeft);
    column->addStretch(1);
    connect(m_hiddenFailureButton, &QPushButton::clicked, this, [this] {
        if (m_store && m_store->failureCommand() && m_reveal)
            m_reveal(*m_store->failureCommand());
    });

    // Labels (searched text) change with the archive and the layout.
    for (auto signal : {&ShortcutStore::archiveChanged, &ShortcutStore::failureChanged,
                        &ShortcutStore::layoutRevisionChanged})
        connect(&store, signal, this, &ShortcutSettingsGroups::refresh);
    refresh();
}

void ShortcutSettingsGroups::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    refresh();
}

// Works everything out afresh from the store and the search text and keeps no state between calls,
// so the signals that lead here may come in any order.
void ShortcutSettingsGroups::refresh()
{
    if (!m_store)
        return;
    bool anyCommand = false;
    for (const auto group : preferences::allShortcutGroups) {
        // True until the group's first match. With matches no, yes, yes, the second row shows
        // without a divider and the third with one; first ends false, which makes the section
        // visible. With no match it stays true and the whole section goes, heading included.
        bool first = true;
        for (const auto command : preferences::commands(group)) {
            const bool match = search::matches(command, *m_store, m_search);
            m_rows.value(command)->parentWidget()->setVisible(match);
            m_commandDividers.value(command)->setVisible(match && !first);
            first = first && !match;
        }
        m_sections.value(group)->setVisible(!first);
        anyCommand = anyCommand || !first;
    }

    // Null stands for no match yet, so a reference's keys must not be a null string. The first
    // match stores its keys before the divider test, which is how its own divider stays hidden.
    QString firstKeys;
    for (auto *row : std::as_const(m_references)) {
        const bool match = search::matches(row->reference(), m_search);
        row->setVisible(match);
        if (match && firstKeys.isNull())
            firstKeys = row->reference().keys;
        m_referenceDividers.value(row->reference().keys)->setVisible(match && row->reference().keys != firstKeys);
    }
    m_standardSection->setVisible(!firstKeys.isNull());

    // A search made of spaces counts as no search and gets no placeholder.
    const bool nothing = !search::trimmed(m_search).isEmpty() && !anyCommand && firstKeys.isNull();
    m_placeholder->setText(QStringLiteral("No Results for \u201C%1\u201D").arg(m_search));
    m_placeholder->setVisible(nothing);

    // When the failed command does not match the search, its failure line sits in a hidden row, so
    // the message is repeated here. Once the search matches the command again, the row returns and
    // this notice goes.
    const auto failureCommand = m_store->failureCommand();
    const bool hidden =
        m_store->failure() && failureCommand && !search::matches(*failureCommand, *m_store, m_search);
    m_hiddenFailure->setVisible(hidden);
    m_hiddenFailureButton->setVisible(hidden);
    if (hidden) {
        m_hiddenFailure->setText(m_store->failure()->message);
        m_hiddenFailureButton->setText(QStringLiteral("Show ") + preferences::title(*failureCommand));
    }
}

// isHidden() reads the widget's own flag, while isVisible() also needs its ancestors on screen, so
// the answer holds before the page is first shown. A row is judged by its holder, which is what
// refresh() switches.
QList<ShortcutCommand> ShortcutSettingsGroups::shownCommands() const
{
    QList<ShortcutCommand> shown;
    for (const auto group : preferences::allShortcutGroups)
        for (const auto command : preferences::commands(group))
            if (!m_sections.value(group)->isHidden() && !m_rows.value(command)->parentWidget()->isHidden())
                shown.append(command);
    return shown;
}

QList<preferences::ShortcutGroup> ShortcutSettingsGroups::shownGroups() const
{
    QList<preferences::ShortcutGroup> shown;
    for (const auto group : preferences::allShortcutGroups)
        if (!m_sections.value(group)->isHidden())
            shown.append(group);
    return shown;
}

QList<QString> ShortcutSettingsGroups::shownReferences() const
{
    QList<QString> shown;
    if (m_standardSection->isHidden())
        return shown;
    for (auto *row : m_references)
        if (!row->isHidden())
            shown.append(row->reference().keys);
    return shown;
}

// Expects a command from one of the groups, as the constructor made dividers for those alone.
bool ShortcutSettingsGroups::hasDividerAbove(ShortcutCommand command) const
{
    return !m_commandDividers.value(command)->isHidden();
}

bool ShortcutSettingsGroups::hasDividerAbove(const QString &referenceKeys) const
{
    return !m_referenceDividers.value(referenceKeys)->isHidden();
}

} // namespace shortcuts
