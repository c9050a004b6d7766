/*
 * Keeps the shortcut overrides in step with the preferences and decides what a key press does in a
 * window. Construction loads and repairs the archive; later edits change a copy and go through
 * commit(), which checks and encodes it, and moves the hot key where needed, before the copy
 * replaces m_archive. Key handling has two halves: route() only reads state and returns a
 * decision, and perform() carries it out. A recorded press joins both paths, since it ends in
 * assign() and so in commit().
 */
#include "app/shortcuts/ShortcutStore.h"

#include "app/preferences/DesktopWording.h"
#include "app/preferences/KeyboardLayout.h"
#include "app/preferences/Preferences.h"
#include "app/shortcuts/KeyboardLayoutWatcher.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

namespace shortcuts {

using preferences::DesktopSentence;

namespace {

// Command is the Ctrl key and Control the Super key here, as the reserved tables below show.
// {kKeyC, kControl} is thus Super+C, and kCommandOrControl covers Ctrl and Super.
constexpr std::int64_t kCommand = ShortcutChord::command;
constexpr std::int64_t kShift = ShortcutChord::shift;
constexpr std::int64_t kOption = ShortcutChord::option;
constexpr std::int64_t kControl = ShortcutChord::control;
constexpr std::int64_t kKnownModifiers = kCommand | kShift | kOption | kControl;
constexpr std::int64_t kCommandOrControl = kCommand | kControl;

constexpr std::uint16_t kKeyF = 3;
constexpr std::uint16_t kKeyC = 8;
constexpr std::uint16_t kKeyDelete = 51;
constexpr std::uint16_t kKeyTab = 48;
constexpr std::uint16_t kKeyEscape = 53;

const ShortcutChord kLegacyCaptureDefault{kKeyC, kControl};
const ShortcutChord kFeedbackDefault{kKeyF, kCommand | kOption};

template<std::size_t N>
bool contains(const std::uint16_t (&keys)[N], std::uint16_t key)
{
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// Keys no command may take whatever the modifiers: Return, Tab, Space, Escape,
// keypad Enter, Home, Page Up, End, Page Down and the arrows.
constexpr std::uint16_t kAlwaysReserved[] = {36, 48, 49, 53, 76, 115, 116, 119, 121, 123, 124, 125, 126};
// With Ctrl (Command) and without Super (Control): A, H, Z, X, C, V, Q, W, M, grave.
constexpr std::uint16_t kReservedWithCommand[] = {0, 4, 6, 7, 8, 9, 12, 13, 46, 50};
// With Ctrl and Shift: G, 3, 4, 5, slash, period.
constexpr std::uint16_t kReservedWithCommandShift[] = {5, 20, 21, 23, 44, 47};

} // namespace

ShortcutStore::ShortcutStore(preferences::Preferences &preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences)
{
    // load() must fill m_archive before the repairs read it, and each repair may add an entry that
    // the following ones then see.
    load();
    repairFeedback();
    repairDefaultConflicts(ShortcutCommand::trash);
    repairDefaultConflicts(ShortcutCommand::revealFrame);

    // The desktop's layout switches reach KeyboardLayouts through the watcher.
    new KeyboardLayoutWatcher(this);
    connect(&preferences::KeyboardLayouts::shared(), &preferences::KeyboardLayouts::changed, this,
            &ShortcutStore::layoutDidChange);
    // A window losing the key focus ends a recording.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::focusWindowChanged, this, [this] { setRecording(std::nullopt); });
}

ShortcutStore::~ShortcutStore() = default;

void ShortcutStore::load()
{
    if (const auto bytes = m_preferences.shortcutOverrides()) {
        if (auto stored = Archive::decode(*bytes); stored && stored->version == Archive::currentVersion) {
            m_archive = std::move(*stored);
            return;
        }
    }
    // Reached when nothing is stored, the bytes do not decode or the version differs from
    // currentVersion. The archive is then rebuilt from the older single-chord capture preferences.
    m_archive = Archive{};
    const qint64 key = m_preferences.captureShortcutKey();
    const qint64 modifiers = m_preferences.captureShortcutModifiers();
    // Ctrl+C (and Ctrl+Command+C) was the old default: nothing to import.
    const bool oldDefault = key == kLegacyCaptureDefault.key && (modifiers & (kControl | kOption | kShift)) == kControl;
    // The mask above leaves kCommand out, so C with Control counts as the old default with or
    // without Command, while C with Control and Shift is imported.
    if (!oldDefault) {
        // The preference is 64 bits wide and a key code 16: -1 becomes 0, and 70000 becomes 65535
        // instead of wrapping round to 4464.
        const auto clamped = std::uint16_t(std::clamp<qint64>(key, 0, 0xFFFF));
        m_archive.setEntry(ShortcutCommand::capture, {ShortcutChord{clamped, modifiers & kKnownModifiers}});
    }
    writeArchive();
}

void ShortcutStore::repairFeedback()
{
    if (m_archive.hasEntry(ShortcutCommand::feedback))
        return;
    for (const auto command : preferences::allShortcutCommands) {
        if (command == ShortcutCommand::feedback)
            continue;
        // bindings() covers the other commands' defaults as well as their entries. If one of them
        // holds Command+Option+F, feedback gets an empty entry, so that the chord does not stand
        // for two commands.
        if (m_archive.bindings(command).contains(kFeedbackDefault)) {
            m_archive.setEntry(ShortcutCommand::feedback, {});
            writeArchive();
            return;
        }
    }
}

void ShortcutStore::repairDefaultConflicts(ShortcutCommand command)
{
    if (m_archive.hasEntry(command))
        return;
    const QString name = preferences::toString(command);
    const auto defaults = preferences::defaults(command);
    QList<ShortcutChord> kept;
    for (const auto &chord : defaults) {
        // Only stored entries are searched, not other commands' defaults. With defaults A and B,
        // and B in another entry, kept becomes just A; with both taken it is empty and the command
        // ends up unassigned.
        const bool taken = std::any_of(m_archive.overrides.begin(), m_archive.overrides.end(),
                                       [&](const auto &entry) { return entry.first != name && entry.second.contains(chord); });
        if (!taken)
            kept.append(chord);
    }
    // Without a dropped chord no entry is stored, so the command keeps following its defaults and
    // isCustomized() stays false.
    if (kept != defaults) {
        m_archive.setEntry(command, kept);
        writeArchive();
    }
}

void ShortcutStore::writeArchive()
{
    if (const auto bytes = m_archive.encode())
        m_preferences.setShortcutOverrides(*bytes);
}

void ShortcutStore::setRecording(std::optional<ShortcutCommand> command)
{
    if (m_recording == command)
        return;
    m_recording = command;
    Q_EMIT recordingChanged();
}

void ShortcutStore::setRevealedCommand(std::optional<ShortcutCommand> command)
{
    if (m_revealedCommand == command)
        return;
    m_revealedCommand = command;
    Q_EMIT revealedCommandChanged();
}

void ShortcutStore::clearFailure()
{
    setFailure(std::nullopt, std::nullopt);
}

void ShortcutStore::setFailure(std::optional<ShortcutFailure> failure, std::optional<ShortcutCommand> command)
{
    if (m_failure == failure && m_failureCommand == command)
        return;
    m_failure = std::move(failure);
    m_failureCommand = command;
    Q_EMIT failureChanged();
}

QList<ShortcutChord> ShortcutStore::bindings(ShortcutCommand command) const
{
    return m_archive.bindings(command);
}

bool ShortcutStore::isCustomized(ShortcutCommand command) const
{
    return m_archive.hasEntry(command);
}

QString ShortcutStore::chordsLabel(const QList<ShortcutChord> &chords)
{
    QStringList texts;
    for (const auto &chord : chords)
        texts.append(chord.label());
    return texts.join(QStringLiteral(" / "));
}

QString ShortcutStore::label(ShortcutCommand command) const
{
    const auto chords = bindings(command);
    // The default zoom-in chord is shown as two, but only where its key types "=" with Command
    // alone; otherwise the plain list below is used.
    if (command == ShortcutCommand::zoomIn && !isCustomized(command) && !chords.isEmpty()) {
        const ShortcutChord equals{chords.first().key, kCommand};
        const QString character = equals.character();
        if (character == QLatin1String("=")) {
            // Ctrl and the key that types "+" with Shift, then Ctrl and "=" itself.
            const QString equalsLabel = equals.label();
            // The character is taken to be the tail of the label, so only that tail is exchanged:
            // "Ctrl+=" gives "Ctrl++ / Ctrl+=".
            QString plusLabel = equalsLabel;
            plusLabel.replace(plusLabel.size() - character.size(), character.size(), QStringLiteral("+"));
            return plusLabel + QStringLiteral(" / ") + equalsLabel;
        }
    }
    return chordsLabel(chords);
}

QString ShortcutStore::hint(ShortcutCommand command, const QString &text) const
{
    const QString chords = label(command);
    if (chords.isEmpty())
        return text;
    return text + QStringLiteral(" (") + chords + QLatin1Char(')');
}

std::optional<ShortcutCommand> ShortcutStore::match(const ShortcutChord &chord) const
{
    return preferences::commandForChord(chord, [this](ShortcutCommand command) { return bindings(command); });
}

bool ShortcutStore::reserved(const ShortcutChord &chord)
{
    if (contains(kAlwaysReserved, chord.key))
        return true;
    // Past the always-reserved keys only chords with Command can be reserved, so Super+C is free.
    // The first table ignores Shift and Option, so Ctrl+Shift+C is caught as well; the Shift table
    // applies with or without Super, and F is reserved only with both Ctrl and Super.
    if (!(chord.modifiers & kCommand))
        return false;
    if (contains(kReservedWithCommand, chord.key) && !(chord.modifiers & kControl))
        return true;
    if (contains(kReservedWithCommandShift, chord.key) && (chord.modifiers & kShift))
        return true;
    return chord.key == kKeyF && (chord.modifiers & kControl);
}

std::optional<ShortcutFailure> ShortcutStore::validate(const ShortcutChord &chord, ShortcutCommand command,
                                                       const Archive *archive) const
{
    // Without an archive the chord is checked against the one in force. commit() passes its
    // candidate, so that the duplicate search sees the edit being made.
    if (!archive)
        archive = &m_archive;
    if (command == ShortcutCommand::capture && !(chord.modifiers & kCommandOrControl))
        return ShortcutFailure{preferences::desktopSentence(DesktopSentence::captureShortcutNeedsModifier), std::nullopt};
    if (reserved(chord))
        return ShortcutFailure{preferences::desktopSentence(DesktopSentence::shortcutReserved), std::nullopt};
    for (const auto other : preferences::allShortcutCommands) {
        if (other == command)
            continue;
        if (archive->bindings(other).contains(chord))
            return ShortcutFailure{QStringLiteral("Already assigned to ") + preferences::title(other) + QLatin1Char('.'),
                                   other};
    }
    return std::nullopt;
}

bool ShortcutStore::assign(std::optional<ShortcutChord> chord, ShortcutCommand command)
{
    // Working on a copy leaves m_archive untouched when commit() refuses. No chord gives an empty
    // entry, which unassigns the command; restore() removes the entry to bring the defaults back.
    Archive archive = m_archive;
    archive.setEntry(command, chord ? QList<ShortcutChord>{*chord} : QList<ShortcutChord>{});
    return commit(archive, command);
}

bool ShortcutStore::restore(ShortcutCommand command)
{
    setRecording(std::nullopt);
    Archive archive = m_archive;
    archive.removeEntry(command);
    // This can be refused: another command may hold one of the defaults by now, and validate()
    // then finds the clash in the copy.
    return commit(archive, command);
}

bool ShortcutStore::clear(ShortcutCommand command)
{
    setRecording(std::nullopt);
    Archive archive = m_archive;
    archive.setEntry(command, {});
    return commit(archive, command);
}

bool ShortcutStore::resetAll()
{
    // With no changed command, commit() checks every command's defaults. Entries under names that
    // match no command are dropped too, since the new archive is empty.
    return commit(Archive{}, std::nullopt);
}

bool ShortcutStore::commit(const Archive &archive, std::optional<ShortcutCommand> changed)
{
    // 1. Every chord of the commands concerned must be allowed in the new archive.
    const auto checked = changed ? QList<ShortcutCommand>{*changed}
                                 : QList<ShortcutCommand>(preferences::allShortcutCommands.begin(),
                                                          preferences::allShortcutCommands.end());
    // For a single edit the changed command's chords are enough: validate() compares each with all
    // other commands, whose own bindings have not moved.
    for (const auto command : checked) {
        for (const auto &chord : archive.bindings(command)) {
            if (auto failure = validate(chord, command, &archive)) {
                setFailure(std::move(failure), changed.value_or(command));
                return false;
            }
        }
    }

    // 2. The capture chords before and after; a missing entry means the default.
    const auto oldBindings = bindings(ShortcutCommand::capture);
    std::optional<ShortcutChord> oldCapture;
    if (!oldBindings.isEmpty())
        oldCapture = oldBindings.first();
    std::optional<ShortcutChord> newCapture = kLegacyCaptureDefault;
    if (const auto entry = archive.entry(ShortcutCommand::capture))
        newCapture = entry->isEmpty() ? std::nullopt : std::optional(entry->first());

    // Encoded before the hot key moves, so that nothing fails after it has.
    const auto bytes = archive.encode();
    if (!bytes) {
        setFailure(ShortcutFailure{QStringLiteral("The shortcuts could not be saved."), std::nullopt},
                   changed.value_or(ShortcutCommand::capture));
        return false;
    }

    // 3. The system-wide hot key moves first; a refusal leaves everything as it was.
    const bool captureConcerned = !changed || *changed == ShortcutCommand::capture;
    // A capture edit calls replaceGlobal() even when the chord stays the same, so assigning it
    // again makes another attempt at the hot key.
    if (captureConcerned || oldCapture != newCapture) {
        if (!replaceGlobal(newCapture)) {
            setFailure(ShortcutFailure{globalRefusal(), std::nullopt}, changed.value_or(ShortcutCommand::capture));
            return false;
        }
    }

    // 5. In force.
    m_archive = archive;
    m_preferences.setShortcutOverrides(*bytes);
    // 6. The legacy keys mirror the capture chord while it has one.
    if (newCapture) {
        // These keep their last values when capture is unassigned. load() reads the key and
        // modifiers back if the stored archive cannot be used.
        m_preferences.setCaptureShortcutKey(newCapture->key);
        m_preferences.setCaptureShortcutModifiers(newCapture->modifiers);
        m_preferences.setCaptureShortcutLabel(newCapture->label());
    }
    // Emitted once the archive and preferences hold the new state, so a slot that reads bindings()
    // gets the new chords.
    Q_EMIT archiveChanged();
    clearFailure();
    if (captureConcerned)
        captureShortcutDidChange();
    return true;
}

void ShortcutStore::setCaptureUnavailable(std::optional<QString> sentence)
{
    if (m_captureUnavailable == sentence)
        return;
    m_captureUnavailable = std::move(sentence);
    Q_EMIT captureUnavailableChanged();
}

void ShortcutStore::record(const ShortcutChord &chord)
{
    if (!m_recording)
        return;
    const ShortcutCommand command = *m_recording;
    // Delete without modifiers unassigns, so it cannot itself be recorded as a chord. If assign()
    // refuses, the recording stays open and the next press is another try.
    const bool unassign = chord == ShortcutChord{kKeyDelete, 0};
    const bool done = assign(unassign ? std::nullopt : std::optional(chord), command);
    if (done)
        setRecording(std::nullopt);
}

void ShortcutStore::layoutDidChange()
{
    ++m_layoutRevision;
    Q_EMIT layoutRevisionChanged();
    captureShortcutDidChange();
}

void ShortcutStore::setRoute(const QUuid &id, WindowRoute route)
{
    m_windows.insert(id, std::move(route));
}

void ShortcutStore::removeRoute(const QUuid &id)
{
    m_windows.remove(id);
}

const WindowRoute *ShortcutStore::routeFor(const QObject *window, QUuid *id) const
{
    // The null test keeps a route without a window from matching a null argument. The returned
    // pointer refers into m_windows, so it must not be kept across setRoute() or removeRoute().
    for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it) {
        if (it->window && it->window == window) {
            *id = it.key();
            return &it.value();
        }
    }
    return nullptr;
}

// Decides without side effects: the tests run in order of precedence and the first that applies
// returns. A return before an action is set leaves the default action, though chord, route or
// command may already be filled in.
KeyDecision ShortcutStore::route(const KeyPress &press, const KeyContext &context) const
{
    using Action = KeyDecision::Action;
    KeyDecision decision;
    if (press.chord)
        decision.chord = *press.chord;

    // 1. An open menu keeps its keys.
    if (context.menuOpen)
        return decision;

    // 2. While recording, every key but a modifier alone belongs to the recorder.
    if (m_recording) {
        if (press.modifierOnly)
            return decision;
        // Escape and Tab are always reserved, so using them as controls costs no assignable chord.
        // A held key is recorded once and its repeats are consumed.
        if (press.chord && press.chord->key == kKeyEscape)
            decision.action = Action::cancelRecording;
        else if (press.chord && press.chord->key == kKeyTab)
            decision.action = Action::leaveRecording;
        else if (press.chord && !press.autoRepeat)
            decision.action = Action::record;
        else
            decision.action = Action::consume;
        return decision;
    }

    // 3. and 4. The window with the key focus and its route.
    if (!context.window || !press.chord || press.modifierOnly)
        return decision;
    const WindowRoute *route = routeFor(context.window, &decision.route);
    if (!route)
        return decision;
    const ShortcutChord chord = *press.chord;

    // 5. Ctrl+F runs the window's own search, even from a text field.
    if (!context.sheet && chord.key == kKeyF && (chord.modifiers & kKnownModifiers) == kCommand
        && route->findInWindow) {
        // The known modifiers are compared exactly, so Ctrl+Shift+F goes on to the user's chords
        // below.
        decision.action = press.autoRepeat ? Action::consume : Action::find;
        return decision;
    }

    // 6. The user's chords.
    const auto command = match(chord);
    if (!command || *command == ShortcutCommand::capture)
        return decision;
    decision.command = *command;
    const bool modified = chord.modifiers & kCommandOrControl;
    // Feedback with Ctrl or Super is tested ahead of text focus and sheets, so it runs despite
    // both. Without such a modifier it meets the same limits as other commands.
    if (*command == ShortcutCommand::feedback && modified && route->canRun(*command)) {
        decision.action = press.autoRepeat ? Action::consume : Action::run;
        return decision;
    }
    // The chord belongs to a command that must not run now: during text entry, under a sheet, or
    // as a bare key the route does not accept. It goes to the focus if there is one and is
    // swallowed otherwise.
    if (context.textFocus || context.sheet || (!modified && !route->acceptsUnmodified())) {
        decision.action = context.hasFocus ? Action::deliverToFocus : Action::consume;
        return decision;
    }
    // A matching chord that cannot run is consumed, not passed on. Repeats run only for commands
    // that allowsRepeat() admits.
    const bool runs = (!press.autoRepeat || preferences::allowsRepeat(*command)) && route->canRun(*command);
    decision.action = runs ? Action::run : Action::consume;
    return decision;
}

KeyDisposition ShortcutStore::perform(const KeyDecision &decision)
{
    using Action = KeyDecision::Action;
    switch (decision.action) {
    case Action::passOn:
        return KeyDisposition::passOn;
    case Action::deliverToFocus:
        return KeyDisposition::deliverToFocus;
    case Action::consume:
        return KeyDisposition::consume;
    case Action::cancelRecording:
        setRecording(std::nullopt);
        return KeyDisposition::consume;
    case Action::leaveRecording:
        // Unlike Escape, Tab ends the recording and still travels on, so that it can move the
        // focus as usual.
        setRecording(std::nullopt);
        return KeyDisposition::passOn;
    case Action::record:
        record(decision.chord);
        return KeyDisposition::consume;
    case Action::find:
        if (const auto it = m_windows.constFind(decision.route); it != m_windows.cend() && it->findInWindow) {
            // Copied before the call because the function may remove or replace its own route,
            // which would destroy the stored one while it runs; the run case does the same. If the
            // route has gone since the decision, the key is still consumed.
            const auto find = it->findInWindow;
            find();
        }
        return KeyDisposition::consume;
    case Action::run:
        if (const auto it = m_windows.constFind(decision.route); it != m_windows.cend()) {
            const auto run = it->run;
            run(decision.command);
        }
        return KeyDisposition::consume;
    }
    Q_UNREACHABLE();
}

} // namespace shortcuts
