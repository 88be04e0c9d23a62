#pragma once
// The page address of a browser window, served from a small cache that refreshes itself in the
// background: a lookup never waits for the browser. An answer is stored only when its window is
// still the frontmost one when it arrives, so an address never lands under the wrong window.
// Any thread.

#include "runtime/Clock.h"

#include <QHash>
#include <QHashFunctions>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class BrowserURLCache {
public:
    struct Key {
        qint32 pid = 0;
        quint32 windowID = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };

    static constexpr Clock::Duration servedFor = std::chrono::seconds(3);
    static constexpr Clock::Duration refreshAfter = std::chrono::milliseconds(750);
    static constexpr int maxEntries = 64;
    // A browser that hangs must not keep its window's fetch in flight for good.
    static constexpr Clock::Duration scriptTimeout = std::chrono::seconds(3);

    // `isFrontmostWindow` decides whether an answer may be stored; by default the frontmost
    // application's window as the window server reports it.
    explicit BrowserURLCache(std::function<bool(const Key&)> isFrontmostWindow = {});
    static BrowserURLCache& shared();

    // The script asking the browser for its front tab's address; none for other programs.
    static std::optional<QString> script(const std::optional<QString>& bundleID);
    // The cached address (fetched at most 3 s ago); starts a fetch when there is none or it is
    // older than 0.75 s. Never blocks on the browser.
    std::optional<QString> url(const std::optional<QString>& bundleID, qint32 pid, quint32 windowID);

    int ownerChangedCount() const;
    int size() const;
    bool isInFlight(const Key& key) const;

private:
    struct Entry {
        std::optional<QString> url;
        Clock::Duration fetchedAt{};
    };
    // Shared with fetches, which may end after the cache is gone.
    struct State {
        mutable std::mutex lock;
        QHash<Key, Entry> entries;
        QSet<Key> inFlight;
        int ownerChangedCount = 0;
        std::function<bool(const Key&)> isFrontmostWindow;
    };
    void fetch(const QString& bundleID, const Key& key);
    std::shared_ptr<State> state_;
};

inline size_t qHash(const BrowserURLCache::Key& key, size_t seed = 0) {
    return qHashMulti(seed, key.pid, key.windowID);
}

} // namespace ostrel
