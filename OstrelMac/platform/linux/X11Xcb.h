#pragma once

#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>

namespace ostrel {

// Owns an xcb reply, which the library allocates with malloc and leaves the caller to free.
template <typename Reply>
struct Freed {
    Reply* reply;
    explicit Freed(Reply* r) : reply(r) {}
    ~Freed() { std::free(reply); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// A connection to the display (the environment's where empty), or null where none could be made.
inline xcb_connection_t* connectToDisplay(const QString& display, int* screenNumber) {
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t* c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), screenNumber);
    if (c && xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

} // namespace ostrel
