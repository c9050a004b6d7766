#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

struct xcb_connection_t;

namespace shortcuts {

// Follows the desktop's keyboard layout on X11: a new keymap (setxkbmap, a
// new keyboard) or a switch of the active layout group makes chord labels use
// the new layout, through KeyboardLayouts, whose revision rises. Does nothing
// without an X11 connection. Main thread only.
class KeyboardLayoutWatcher : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit KeyboardLayoutWatcher(QObject *parent = nullptr);
    ~KeyboardLayoutWatcher() override;

    bool isWatching() const { return m_connection != nullptr; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void refresh();

    xcb_connection_t *m_connection = nullptr;
    std::uint8_t m_xkbFirstEvent = 0;
    std::int32_t m_deviceID = -1;
    bool m_refreshPending = false;
};

} // namespace shortcuts
