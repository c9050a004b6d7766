#pragma once

// Reading window properties over an xcb connection (platform internals).

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace platform::xcbwindows {

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect
{
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// The atom when the server knows the name already, else XCB_ATOM_NONE.
xcb_atom_t existingAtom(xcb_connection_t *connection, std::string_view name);
// A property holding exactly one 32-bit value of the given type.
std::optional<std::uint32_t> singleValue(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property,
                                         xcb_atom_t type);
// The root window of the connection's default screen.
std::optional<xcb_window_t> defaultRoot(xcb_connection_t *connection, int screenNumber);
// The process owning the root's _NET_ACTIVE_WINDOW, by its _NET_WM_PID.
std::optional<long> activeWindowProcess(xcb_connection_t *connection, xcb_window_t root);

} // namespace platform::xcbwindows
