#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

struct xkb_context;
struct xkb_keymap;

namespace preferences {

// One keyboard layout: a compiled xkb keymap and the layout (group) of it
// that is active.
class KeyboardLayout
{
public:
    struct Names
    {
        QString layout;
        QString variant;
        QString model;
        QString options;
    };

    // Compiles a keymap from rule names alone; no display is needed. Nothing
    // when it does not compile.
    static std::shared_ptr<const KeyboardLayout> fromNames(const Names &names);
    // The keymap the environment names (XKB_DEFAULT_LAYOUT and friends, else
    // the built-in defaults).
    static std::shared_ptr<const KeyboardLayout> fromEnvironment();
    // The rule names the X server was configured with (its root window's
    // _XKB_RULES_NAMES), first layout active. Nothing without an X display.
    static std::optional<Names> namesFromDisplay();
    // The desktop's keymap: the display's names, else the environment's.
    static std::shared_ptr<const KeyboardLayout> fromDesktop();
    // Takes over one reference to the keymap, e.g. the one the display server sent.
    static std::shared_ptr<const KeyboardLayout> adopt(xkb_keymap *keymap, unsigned activeLayout);

    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout &) = delete;
    KeyboardLayout &operator=(const KeyboardLayout &) = delete;

    // What the key prints without any modifier on the active layout, as text
    // of at most 8 UTF-16 units; a dead key gives its spacing accent. Nothing
    // for keys that print no visible character.
    std::optional<QString> keyText(unsigned evdevCode) const;
    // The xkb name of the keysym the key gives without any modifier on the
    // active layout ("c", "Return", "F1", "comma"). Nothing for a key the
    // layout leaves empty.
    std::optional<QString> keysymName(unsigned evdevCode) const;

    unsigned activeLayout() const { return m_activeLayout; }
    QString activeLayoutName() const;

private:
    KeyboardLayout(xkb_keymap *keymap, unsigned activeLayout);

    xkb_keymap *m_keymap;
    unsigned m_activeLayout;
};

// The layouts that chords print with: the current one, and an ASCII-capable one
// used when there is no current layout. The desktop integration replaces them
// when the user switches layouts; each change raises the revision so that
// views print their chords again. Until it is told otherwise, and again after
// followDesktop(), the current layout is KeyboardLayout::fromDesktop(), read
// when first asked for and asked again as long as none is found.
class KeyboardLayouts : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision NOTIFY changed)

public:
    static KeyboardLayouts &shared();

    std::shared_ptr<const KeyboardLayout> current() const;
    std::shared_ptr<const KeyboardLayout> asciiCapable() const;
    qint64 revision() const;

    void setLayouts(std::shared_ptr<const KeyboardLayout> current,
                    std::shared_ptr<const KeyboardLayout> asciiCapable = nullptr);
    // The desktop's layout changed: read it again when next asked for.
    void followDesktop();
    // Reads the desktop's layout on a thread of its own, so that compiling the
    // keymap overlaps the rest of the start; a caller that needs it sooner
    // waits for that read instead of starting another.
    void prepareInBackground();

Q_SIGNALS:
    void changed();

private:
    KeyboardLayouts();

    mutable std::mutex m_mutex;
    bool m_followsDesktop = true;
    mutable std::shared_ptr<const KeyboardLayout> m_current;
    std::shared_ptr<const KeyboardLayout> m_asciiCapable;
    qint64 m_revision = 0;
};

} // namespace preferences
