/*
 * Turns shortcut chords into menu text and decides which commands may run and what they do.
 * QuillmoteCommands works on the context it was given, whose controllers may be null and whose
 * window actions may be absent, so each path tests what it needs. isEnabled() answers for the
 * menus, and run() makes its own checks because it can be reached without an item having been
 * refreshed.
 */
#include "app/shell/ui/MenuCommands.h"

#include "app/shell/ui/Controllers.h"
#include "app/shortcuts/ShortcutStore.h"

#include <QKeySequence>

namespace shell {

std::optional<KeyEquivalent> keyEquivalent(const preferences::ShortcutChord &chord)
{
    // These two are matched by key code before the printed character is considered.
    if (chord.key == 117)
        return KeyEquivalent{Qt::Key_Delete, QStringLiteral("Delete")};
    if (chord.key == 51)
        return KeyEquivalent{Qt::Key_Backspace, QStringLiteral("Backspace")};
    const QString character = chord.character();
    // Comparing with the number written back rejects forms that toInt() accepts, such as "F05",
    // where 5 gives "5" and not "05". "F12" becomes Key_F1 + 11. "F21" fails here and is then
    // refused as longer than one character, while a plain "F" skips this block and counts as a
    // letter.
    if (character.size() >= 2 && character.startsWith(QLatin1Char('F'))) {
        bool ok = false;
        const int number = character.mid(1).toInt(&ok);
        if (ok && number >= 1 && number <= 20 && character.mid(1) == QString::number(number))
            return KeyEquivalent{Qt::Key_F1 + number - 1, character};
    }
    // One UTF-16 unit, or one character made of a surrogate pair.
    const bool oneCharacter = character.size() == 1
                              || (character.size() == 2 && character.at(0).isHighSurrogate()
                                  && character.at(1).isLowSurrogate());
    if (!oneCharacter)
        return std::nullopt;
    // Qt parses the character to find its key; text it can't read leaves the sequence empty, and
    // the chord then has no label.
    const QKeySequence sequence(character);
    if (sequence.isEmpty())
        return std::nullopt;
    return KeyEquivalent{int(sequence[0].key()), character};
}

QString effectiveShortcutLabel(const shortcuts::ShortcutStore &store, preferences::ShortcutCommand command)
{
    const auto chords = store.bindings(command);
    if (command == preferences::ShortcutCommand::zoomIn && !store.isCustomized(command) && !chords.isEmpty()
        && chords.first().character() == QLatin1String("="))
        return preferences::chordLabel(preferences::ShortcutChord::command, QStringLiteral("+"));
    if (chords.isEmpty())
        return {};
    const preferences::ShortcutChord &first = chords.first();
    const auto equivalent = keyEquivalent(first);
    if (!equivalent)
        return {};
    // Other modifier bits are masked out, so chordLabel() gets only these four.
    constexpr std::int64_t known =
        preferences::ShortcutChord::command | preferences::ShortcutChord::shift | preferences::ShortcutChord::option | preferences::ShortcutChord::control;
    return preferences::chordLabel(first.modifiers & known, equivalent->name);
}

QString QuillmoteCommands::title(preferences::ShortcutCommand command)
{
    // The added ellipsis marks these titles in the menu only; the command model's own titles stay
    // without it.
    switch (command) {
    case preferences::ShortcutCommand::settings:
        return QStringLiteral("Settings…");
    case preferences::ShortcutCommand::feedback:
    case preferences::ShortcutCommand::addFolder:
    case preferences::ShortcutCommand::move:
        return preferences::title(command) + QStringLiteral("…");
    default:
        return preferences::title(command);
    }
}

bool QuillmoteCommands::recording() const
{
    return m_context.capture && m_context.capture->shortcuts().recording().has_value();
}

bool QuillmoteCommands::modalPresented() const
{
    return m_context.onboarding && m_context.onboarding->stepShown();
}

bool QuillmoteCommands::isEnabled(preferences::ShortcutCommand command) const
{
    // The order of the tests matters. Feedback is answered first, so an onboarding step does not
    // block it, though recording does. Settings needs neither a controller nor a window and is
    // refused only by a step or by recording.
    if (command == preferences::ShortcutCommand::feedback)
        return m_context.feedback && !recording();
    if (command == preferences::ShortcutCommand::settings && modalPresented())
        return false;
    if (recording())
        return false;
    if (command == preferences::ShortcutCommand::settings)
        return true;
    if (command == preferences::ShortcutCommand::capture)
        return m_context.capture && !m_context.capture->busy();
    return m_context.actions && m_context.actions->canRun(command);
}

void QuillmoteCommands::run(preferences::ShortcutCommand command) const
{
    // While a shortcut is being recorded, no command may run.
    if (recording())
        return;
    switch (command) {
    case preferences::ShortcutCommand::capture:
        if (m_context.capture)
            m_context.capture->captureFromMenu();
        return;
    case preferences::ShortcutCommand::feedback:
        // The entry is set before opening, and only while feedback is hidden, so choosing the item
        // again does not change the entry of feedback already on screen.
        if (m_context.feedback && !m_context.feedback->isVisible())
            m_context.feedback->setPendingEntry(FeedbackEntry::help);
        m_context.openFeedback();
        return;
    case preferences::ShortcutCommand::settings:
        m_context.openSettings();
        return;
    default:
        // canRun() is asked again because the state may have changed since the item was enabled.
        if (m_context.actions && m_context.actions->canRun(command))
            m_context.actions->run(command);
        return;
    }
}

bool QuillmoteCommands::checkForUpdatesEnabled() const
{
    return !modalPresented() && m_context.updates && m_context.updates->hasConfiguration();
}

void QuillmoteCommands::checkForUpdates() const
{
    // Only the null case is covered here; callers ask checkForUpdatesEnabled() first.
    if (m_context.updates)
        m_context.updates->check();
}

bool QuillmoteCommands::gettingStartedEnabled() const
{
    return !modalPresented() && m_context.onboarding && m_context.onboarding->canResume();
}

void QuillmoteCommands::gettingStarted() const
{
    if (m_context.onboarding)
        m_context.onboarding->resume();
}

} // namespace shell
