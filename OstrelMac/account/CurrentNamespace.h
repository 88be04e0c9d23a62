#pragma once
// The namespace whose context is installed right now, readable from any thread. The namespace
// coordinator sets it when it installs a context and clears it while a switch runs; work that
// must only act for the current account (such as pointing outside readers at a memory database)
// does so inside whileCurrent(), which holds off a switch until it is done.

#include "account/Namespace.h"

#include <functional>
#include <mutex>
#include <optional>

namespace ostrel {

class CurrentNamespace {
public:
    static CurrentNamespace& shared();

    void set(std::optional<Namespace> ns);
    std::optional<Namespace> get() const;

    // Runs fn, and returns true, only while `ns` is current; set() waits for it to end.
    bool whileCurrent(const Namespace& ns, const std::function<void()>& fn) const;

private:
    mutable std::mutex mutex_;
    std::optional<Namespace> current_;
};

} // namespace ostrel
