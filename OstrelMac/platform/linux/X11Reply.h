#pragma once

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

} // namespace ostrel
