#pragma once
// The ways of asking one application which text is selected in it right now: the accessibility
// interface (synchronous), a script in a browser tab or a document application (answered from
// a process-wide cache that refreshes itself in the background, so a poll on the GUI thread
// never waits for a script), and a clipboard probe (the desktop's primary selection where it
// has one, else a synthetic copy with the pasteboard saved and put back whole).

#include "backend/SelectionSnapshot.h"
#include "runtime/Clock.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class SelectionStrategy {
public:
    virtual ~SelectionStrategy() = default;
    // "AX", "BrowserJS", "AppScript" or "Clipboard": callers tell strategies apart by it.
    virtual QString name() const = 0;
    // The selected text, or none; may block the caller (accessibility calls).
    virtual std::optional<QString> capture(qint32 pid, const std::optional<QString>& bundleID,
                                           const QString& appName) = 0;
};

// Cuts `range` out of `value` in the accessibility interface's own units. A range starting at
// or past the end of the value selects nothing (a stale range left behind by an edit must never
// turn into the first characters of the text); one running past the end is cut at it.
std::optional<QString> textForSelectedRange(const QString& value, qint64 location, qint64 length);

// The focused element's selected text of one process, read with a 0.25 s messaging time-out on
// the application element; each call is one diagnostics operation of `category` and `source`.
struct FocusedSelectionRead {
    QString category;
    QString source;
    // Also read the selected range and cut it out of the value when the selected text is empty.
    bool withRange = true;
    // Console lines of failures go out with this prefix; empty writes none.
    QString consolePrefix;
    // When no element was focused, the accessibility error code (0 when the read succeeded).
    int* focusedError = nullptr;
};
std::optional<QString> readFocusedSelectedText(qint32 pid, const std::optional<QString>& bundleID,
                                               const QString& appName, const FocusedSelectionRead& how);

inline constexpr float kSelectionMessagingTimeout = 0.25f;

class AXSelectionStrategy final : public SelectionStrategy {
public:
    QString name() const override { return QStringLiteral("AX"); }
    std::optional<QString> capture(qint32 pid, const std::optional<QString>& bundleID, const QString& appName) override;
};

// The process-wide cache of script answers. All state is guarded by one lock, never held while
// a script runs or a callback is called.
class ScriptSelectionCache {
public:
    struct Key {
        qint32 pid = 0;
        QString scriptID;
        std::optional<QString> windowKey;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Entry {
        std::optional<QString> text; // none: the last run found no selection
        Clock::Duration fetchedAt{};
        quint64 generation = 0;
    };
    // (epoch, window key, pid, text, source), on the script runner's thread.
    using CompletionHandler =
        std::function<void(quint64 epoch, const QString& windowKey, qint32 pid, const QString& text, SelectionSource)>;

    // How long an answer is served, and the age after which a capture refreshes it.
    static constexpr Clock::Duration servedFor = std::chrono::seconds(1);
    static constexpr Clock::Duration refreshAfter = std::chrono::milliseconds(200);
    // A script that has not answered by then gives no answer, so a hung application never keeps
    // its key in flight.
    static constexpr Clock::Duration scriptTimeout = std::chrono::seconds(3);

    ScriptSelectionCache() = delete;

    static void reset();
    static void setRequestContext(quint64 epoch, const std::optional<QString>& windowKey);
    static void setCompletionHandler(CompletionHandler handler);
    static void invalidateOwner();
    // `completion` runs once on the main thread: when nothing is in flight any more, or after
    // `timeout`, whichever comes first.
    static void waitForInFlight(Clock::Duration timeout, std::function<void()> completion);

    // What a script strategy asks: answers at once from the cache, starting a background run
    // when the answer is missing or older than `refreshAfter`.
    struct Request {
        qint32 pid = 0;
        std::optional<QString> bundleID;
        QString scriptID;
        QStringList scripts;
        bool nullFilter = false; // "missing value" and "«class »" count as no answer
        SelectionSource source = SelectionSource::appScript;
        QString category;
        QString diagnosticSource;
    };
    static std::optional<QString> answer(const Request& request);

    // ---- Observable state (tests, diagnostics) ----
    static quint64 generation();
    static quint64 ownerGeneration();
    static quint64 droppedResultCount();
    static int inFlightCount();
    static std::optional<Entry> entry(const Key& key);

private:
    static void fetch(const Request& request, const Key& key);
};

inline size_t qHash(const ScriptSelectionCache::Key& key, size_t seed = 0) {
    return qHashMulti(seed, key.pid, key.scriptID, key.windowKey.value_or(QString()), key.windowKey.has_value());
}

class BrowserJSSelectionStrategy final : public SelectionStrategy {
public:
    explicit BrowserJSSelectionStrategy(QString browserAppName) : browserAppName_(std::move(browserAppName)) {}
    QString name() const override { return QStringLiteral("BrowserJS"); }
    const QString& browserAppName() const { return browserAppName_; }
    QStringList scripts() const;
    std::optional<QString> capture(qint32 pid, const std::optional<QString>& bundleID, const QString& appName) override;

private:
    QString browserAppName_;
};

class AppScriptSelectionStrategy final : public SelectionStrategy {
public:
    explicit AppScriptSelectionStrategy(QString script) : script_(std::move(script)) {}
    QString name() const override { return QStringLiteral("AppScript"); }
    const QString& script() const { return script_; }
    std::optional<QString> capture(qint32 pid, const std::optional<QString>& bundleID, const QString& appName) override;

private:
    QString script_;
};

class Pasteboard;

// Reads the selection through the clipboard. Where the desktop keeps a primary selection (X11)
// that is read, and the pasteboard is never touched. Elsewhere a synthetic copy is typed into
// the application with every item of the pasteboard saved first and put back after, unless
// another writer changed the pasteboard meanwhile (its content then stays).
class ClipboardSelectionStrategy final : public SelectionStrategy {
public:
    using Completion = std::function<void(std::optional<QString> text)>;

    QString name() const override { return QStringLiteral("Clipboard"); }

    // After each probe: the change count the probe left behind when it changed the pasteboard.
    std::optional<qint64> lastProbeMutationChangeCount() const { return lastProbeMutationChangeCount_; }
    double settleDelay = 0.2;
    // Replaces the synthetic copy when set (answers whether the copy could be made).
    std::function<bool()> diagnosticCopyAction;

    // Blocks for the settle delay when a synthetic copy is needed: never call it on the GUI
    // thread (use captureAsync there).
    std::optional<QString> capture(qint32 pid, const std::optional<QString>& bundleID, const QString& appName) override;
    // Whether a probe of this application can answer at once (a primary selection).
    bool answersSynchronously() const;
    // The same probe without blocking: the settle is a timer on the calling (GUI) thread.
    // `completion` runs once on that thread.
    void captureAsync(qint32 pid, const std::optional<QString>& bundleID, const QString& appName,
                      Completion completion);

private:
    struct Saved;
    // Steps before and after the settle; nullopt from begin() ends the probe with no text.
    std::optional<std::shared_ptr<Saved>> begin(qint32 pid, const QString& appName);
    std::optional<QString> finish(const std::shared_ptr<Saved>& saved);
    void restore(Pasteboard& pasteboard, const Saved& saved);
    void recordChangeCount(Pasteboard& pasteboard, qint64 c0);

    std::optional<qint64> lastProbeMutationChangeCount_;
};

} // namespace ostrel
