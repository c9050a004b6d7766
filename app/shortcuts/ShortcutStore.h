#pragma once

#include "app/preferences/DesktopWording.h"
#include "app/preferences/ShortcutChord.h"
#include "app/preferences/ShortcutCommand.h"
#include "app/shortcuts/ShortcutArchive.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace preferences {
class Preferences;
}

namespace shortcuts {

using preferences::ShortcutChord;
using preferences::ShortcutCommand;

// A change the store refused: the sentence shown under the row concerned and,
// when another command already holds the chord, that command.
struct ShortcutFailure
{
    QString message;
    std::optional<ShortcutCommand> conflict;

    bool operator==(const ShortcutFailure &) const = default;
};

// What one window offers the key routing. The window is any object that
// identifies it to the caller of handle() (the top-level widget in the app).
struct WindowRoute
{
    QPointer<QObject> window;
    // Whether the window takes chords without Ctrl or Super right now.
    std::function<bool()> acceptsUnmodified = [] { return true; };
    // The window's own search, run for Ctrl+F; empty when it has none.
    std::function<void()> findInWindow;
    std::function<bool(ShortcutCommand)> canRun = [](ShortcutCommand) { return false; };
    std::function<void(ShortcutCommand)> run = [](ShortcutCommand) {};
};

// One key press as the routing sees it.
struct KeyPress
{
    // Nothing for a key that has no stored key code.
    std::optional<ShortcutChord> chord;
    // Shift, Ctrl, Alt, Super, AltGr, Caps Lock, Num Lock and the like alone.
    bool modifierOnly = false;
    bool autoRepeat = false;
};

// Where the key press happens.
struct KeyContext
{
    // The window W with the key focus; nothing when there is none.
    QObject *window = nullptr;
    bool menuOpen = false;
    // W has a window-modal dialog in front of it.
    bool sheet = false;
    // The focus is a text field or text view.
    bool textFocus = false;
    // Something in W has the key focus.
    bool hasFocus = true;
};

// What the routing does with a key press. Computing it runs nothing (the
// window's canRun and acceptsUnmodified are asked); perform() carries it out.
struct KeyDecision
{
    enum class Action {
        passOn,          // the event goes on unchanged
        deliverToFocus,  // typed into the focus; no command sees it
        consume,         // swallowed without effect
        cancelRecording, // Escape while recording: swallowed
        leaveRecording,  // Tab while recording: goes on, focus moves
        record,          // swallowed, handed to record()
        find,            // swallowed, the window's find runs
        run,             // swallowed, the command runs
    };
    Action action = Action::passOn;
    ShortcutChord chord;
    ShortcutCommand command = ShortcutCommand::capture;
    QUuid route;

    bool operator==(const KeyDecision &) const = default;
};

enum class KeyDisposition { passOn, deliverToFocus, consume };

// The user's chords for all commands: the overrides archive in the preference
// "shortcutOverrides", repaired at creation, validation and commit of changes,
// labels on the current keyboard layout, and the routing of key presses to
// the windows' commands. One store lives for the whole process; main thread.
class ShortcutStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 layoutRevision READ layoutRevision NOTIFY layoutRevisionChanged)

public:
    using Archive = ShortcutArchive;

    explicit ShortcutStore(preferences::Preferences &preferences, QObject *parent = nullptr);
    ~ShortcutStore() override;

    const Archive &archive() const { return m_archive; }
    qint64 layoutRevision() const { return m_layoutRevision; }
    std::optional<ShortcutCommand> recording() const { return m_recording; }
    void setRecording(std::optional<ShortcutCommand> command);
    std::optional<ShortcutCommand> revealedCommand() const { return m_revealedCommand; }
    void setRevealedCommand(std::optional<ShortcutCommand> command);
    const std::optional<ShortcutFailure> &failure() const { return m_failure; }
    std::optional<ShortcutCommand> failureCommand() const { return m_failureCommand; }
    void clearFailure();

    // Moves the system-wide capture hot key; answers whether the chord (or
    // nothing: unregistered) is in force. Until the owner installs it, false.
    std::function<bool(std::optional<ShortcutChord>)> replaceGlobal = [](std::optional<ShortcutChord>) {
        return false;
    };
    // The sentence for a refusal of replaceGlobal: the desktop's "could not
    // register" unless the owner knows the cause.
    std::function<QString()> globalRefusal = [] {
        return preferences::desktopSentence(preferences::DesktopSentence::captureShortcutNotRegistered);
    };
    // Told after the capture chord or the keyboard layout changed.
    std::function<void()> captureShortcutDidChange = [] {};

    // Why the capture chord works only inside Quillmote for now, in one
    // sentence; none while it is in force system-wide or has no chord. The
    // hot key's owner keeps it.
    const std::optional<QString> &captureUnavailable() const { return m_captureUnavailable; }
    void setCaptureUnavailable(std::optional<QString> sentence);

    QList<ShortcutChord> bindings(ShortcutCommand command) const;
    bool isCustomized(ShortcutCommand command) const;

    // The command's chords as text, " / " between them; "" when unassigned.
    QString label(ShortcutCommand command) const;
    // Each chord's label, " / " between them, with no special cases.
    static QString chordsLabel(const QList<ShortcutChord> &chords);
    // "text (label)", or the text alone when the command has no chord.
    QString hint(ShortcutCommand command, const QString &text) const;
    // The first command, in command order, holding the chord.
    std::optional<ShortcutCommand> match(const ShortcutChord &chord) const;
    // Whether the command may hold the chord in the archive (the current one
    // when none is given).
    std::optional<ShortcutFailure> validate(const ShortcutChord &chord, ShortcutCommand command,
                                            const Archive *archive = nullptr) const;
    static bool reserved(const ShortcutChord &chord);

    // Gives the command exactly this chord, or none; true when in force.
    bool assign(std::optional<ShortcutChord> chord, ShortcutCommand command);
    // Back to the command's defaults (ends a recording).
    bool restore(ShortcutCommand command);
    // Unassigns the command (ends a recording).
    bool clear(ShortcutCommand command);
    // Every command back to its defaults.
    bool resetAll();
    // Puts a whole archive into force. changed names the one command whose
    // entry differs, or nothing when any may. A refusal changes nothing but
    // failure() and failureCommand().
    bool commit(const Archive &archive, std::optional<ShortcutCommand> changed);
    // A chord pressed while a command is recording.
    void record(const ShortcutChord &chord);

    // Key routing.
    KeyDecision route(const KeyPress &press, const KeyContext &context) const;
    KeyDisposition perform(const KeyDecision &decision);
    KeyDisposition handle(const KeyPress &press, const KeyContext &context) { return perform(route(press, context)); }
    void setRoute(const QUuid &id, WindowRoute route);
    void removeRoute(const QUuid &id);
    const QHash<QUuid, WindowRoute> &routes() const { return m_windows; }

    // The keyboard layout changed: labels are redrawn, the owner is told.
    void layoutDidChange();

Q_SIGNALS:
    void archiveChanged();
    void layoutRevisionChanged();
    void recordingChanged();
    void revealedCommandChanged();
    void failureChanged();
    void captureUnavailableChanged();

private:
    void load();
    void repairFeedback();
    void repairDefaultConflicts(ShortcutCommand command);
    void writeArchive();
    void setFailure(std::optional<ShortcutFailure> failure, std::optional<ShortcutCommand> command);
    const WindowRoute *routeFor(const QObject *window, QUuid *id) const;

    preferences::Preferences &m_preferences;
    Archive m_archive;
    qint64 m_layoutRevision = 0;
    std::optional<ShortcutCommand> m_recording;
    std::optional<ShortcutCommand> m_revealedCommand;
    std::optional<ShortcutFailure> m_failure;
    std::optional<ShortcutCommand> m_failureCommand;
    std::optional<QString> m_captureUnavailable;
    QHash<QUuid, WindowRoute> m_windows;
};

} // namespace shortcuts
