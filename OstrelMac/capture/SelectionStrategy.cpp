#include "capture/SelectionStrategy.h"

#include "foundation/Sha256.h"
#include "foundation/UIFreezeDiagnostics.h"
#include "platform/Accessibility.h"
#include "platform/Automation.h"
#include "platform/InputEvents.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <QDebug>

namespace ostrel {

namespace {

QString target(const std::optional<QString>& bundleID) { return bundleID.value_or(QStringLiteral("nil")); }

void console(const QString& line) { qInfo().noquote() << line; }

// One accessibility read as one diagnostics operation.
AXResult<AXValue> tracedRead(Accessibility& ax, const AXElement& element, const QString& attribute, const QString& name,
                             const QString& category, const QString& source, const std::optional<QString>& bundleID,
                             qint32 pid, const QString& lengthField = {}) {
    const QString op = UIFreezeDiagnostics::beginOperation(category, name, source, target(bundleID), pid);
    AXResult<AXValue> result = ax.copyAttributeValue(element, attribute);
    UIFreezeDiagnostics::Fields end{{QStringLiteral("ax_error"), axErrorCode(result.error)}};
    if (!lengthField.isEmpty()) {
        const auto s = result.value.string();
        end.insert(lengthField, s ? qint64(s->size()) : qint64(0));
    }
    UIFreezeDiagnostics::endOperation(op, result.ok() ? QStringLiteral("success") : QStringLiteral("error"), end);
    return result;
}

} // namespace

std::optional<QString> textForSelectedRange(const QString& value, qint64 location, qint64 length) {
    if (length < 1) return std::nullopt;
    const qint64 start = std::max<qint64>(location, 0);
    if (start >= value.size()) return std::nullopt;
    const qint64 end = std::min<qint64>(start + length, value.size());
    QString cut = value.mid(start, end - start);
    if (cut.isEmpty()) return std::nullopt;
    return cut;
}

std::optional<QString> readFocusedSelectedText(qint32 pid, const std::optional<QString>& bundleID,
                                               const QString& appName, const FocusedSelectionRead& how) {
    Accessibility& ax = Platform::shared().accessibility();
    const AXElement app = ax.applicationElement(pid);
    if (app.isNull()) return std::nullopt;
    // An application that hangs must not hold its caller (often the GUI thread) for long.
    ax.setMessagingTimeout(app, kSelectionMessagingTimeout);
    const auto focused = tracedRead(ax, app, AXNames::focusedUIElement, QStringLiteral("focused_ui_element"),
                                    how.category, how.source, bundleID, pid);
    const auto element = focused.ok() ? focused.value.element() : std::nullopt;
    if (how.focusedError) *how.focusedError = axErrorCode(focused.error);
    if (!element || element->isNull()) {
        if (!how.consolePrefix.isEmpty())
            console(how.consolePrefix + QStringLiteral("focusedUIElement failed for ") + appName +
                    QStringLiteral(" \u2014 error: ") + QString::number(axErrorCode(focused.error)));
        return std::nullopt;
    }
    const auto selected = tracedRead(ax, *element, AXNames::selectedText, QStringLiteral("selected_text"), how.category,
                                     how.source, bundleID, pid, QStringLiteral("text_length"));
    if (selected.ok())
        if (const auto text = selected.value.string(); text && !text->isEmpty()) return text;
    if (!how.withRange) return std::nullopt;

    const auto range = tracedRead(ax, *element, AXNames::selectedTextRange, QStringLiteral("selected_text_range"),
                                  how.category, how.source, bundleID, pid);
    if (!range.ok() || range.value.isNone()) {
        if (!how.consolePrefix.isEmpty())
            console(how.consolePrefix + QStringLiteral("selectedText and selectedTextRange both failed for ") +
                    appName);
        return std::nullopt;
    }
    const auto r = range.value.range();
    if (!r || r->length < 1) return std::nullopt;
    const auto value = tracedRead(ax, *element, AXNames::value, QStringLiteral("value_for_selected_range"),
                                  how.category, how.source, bundleID, pid, QStringLiteral("value_length"));
    const auto text = value.ok() ? value.value.string() : std::nullopt;
    if (!text) {
        if (!how.consolePrefix.isEmpty())
            console(how.consolePrefix + QStringLiteral("value attribute failed for ") + appName);
        return std::nullopt;
    }
    return textForSelectedRange(*text, r->location, r->length);
}

std::optional<QString> AXSelectionStrategy::capture(qint32 pid, const std::optional<QString>& bundleID,
                                                    const QString& appName) {
    return readFocusedSelectedText(pid, bundleID, appName,
                                   {QStringLiteral("selection_ax"), QStringLiteral("AXSelectionStrategy"), true,
                                    QStringLiteral("[SelectionStrategy/AX] ")});
}

// ---- Script selection cache ----

namespace {

struct CacheState {
    std::mutex lock;
    QHash<ScriptSelectionCache::Key, ScriptSelectionCache::Entry> entries;
    QSet<ScriptSelectionCache::Key> inFlight;
    QList<std::function<void()>> waiters;
    quint64 generation = 0;
    ScriptSelectionCache::CompletionHandler completionHandler;
    quint64 requestEpoch = 0;
    std::optional<QString> requestWindowKey;
    quint64 ownerGeneration = 0;
    quint64 droppedResultCount = 0;
};

CacheState& state() {
    static CacheState s;
    return s;
}

void postToMain(std::function<void()> fn) {
    if (auto main = Executor::main()) main->post(std::move(fn));
}

bool isNullAnswer(const QString& text) {
    return text == QStringLiteral("missing value") || text == QStringLiteral("\u00abclass \u00bb");
}

struct FetchRun {
    ScriptSelectionCache::Request request;
    ScriptSelectionCache::Key key;
    quint64 epoch = 0;
    std::optional<QString> windowKey;
    quint64 generation = 0;
    quint64 ownerGeneration = 0;
    QString operation;
};

void completeFetch(const std::shared_ptr<FetchRun>& run, std::optional<QString> text) {
    CacheState& s = state();
    ScriptSelectionCache::CompletionHandler handler;
    bool ownerChanged = false;
    {
        std::lock_guard guard(s.lock);
        ownerChanged = s.ownerGeneration != run->ownerGeneration;
        if (ownerChanged)
            ++s.droppedResultCount;
        else
            s.entries.insert(run->key, {text, Clock::shared().uptime(), run->generation});
        handler = s.completionHandler;
    }
    if (!ownerChanged && text && !text->isEmpty() && run->windowKey && handler)
        handler(run->epoch, *run->windowKey, run->key.pid, *text, run->request.source);
    UIFreezeDiagnostics::endOperation(run->operation, ownerChanged ? QStringLiteral("owner_changed")
                                                      : text       ? QStringLiteral("success")
                                                                   : QStringLiteral("miss"));
    // The run stays in flight until it is done with the shared services, so whoever waits for
    // the cache to settle (the turn, or the end of the program) never races its last steps.
    QList<std::function<void()>> waiters;
    {
        std::lock_guard guard(s.lock);
        s.inFlight.remove(run->key);
        if (s.inFlight.isEmpty()) waiters.swap(s.waiters);
    }
    for (const auto& waiter : waiters) waiter();
}

void runScripts(const std::shared_ptr<FetchRun>& run, int index) {
    if (index >= run->request.scripts.size()) {
        completeFetch(run, std::nullopt);
        return;
    }
    AutomationScript script{run->request.source == SelectionSource::browserJS ? AutomationPurpose::browserSelection
                                                                              : AutomationPurpose::selectedText,
                            run->request.scripts.at(index), run->request.bundleID.value_or(QString())};
    // A later script of the list starts on the runner's thread, perhaps while the program ends.
    Platform* platform = ServiceRegistry::instance().get<Platform>();
    if (!platform) {
        completeFetch(run, std::nullopt);
        return;
    }
    platform->automation().runScript(
        std::move(script),
        [run, index](std::optional<QString> output) {
            if (output && run->request.nullFilter && isNullAnswer(*output)) output.reset();
            if (output && !output->isEmpty()) {
                completeFetch(run, output);
                return;
            }
            runScripts(run, index + 1);
        },
        ScriptSelectionCache::scriptTimeout);
}

} // namespace

void ScriptSelectionCache::reset() {
    std::lock_guard guard(state().lock);
    state().entries.clear();
    ++state().generation;
}

void ScriptSelectionCache::setRequestContext(quint64 epoch, const std::optional<QString>& windowKey) {
    std::lock_guard guard(state().lock);
    state().requestEpoch = epoch;
    state().requestWindowKey = windowKey;
}

void ScriptSelectionCache::setCompletionHandler(CompletionHandler handler) {
    std::lock_guard guard(state().lock);
    state().completionHandler = std::move(handler);
}

void ScriptSelectionCache::invalidateOwner() {
    std::lock_guard guard(state().lock);
    ++state().ownerGeneration;
}

void ScriptSelectionCache::waitForInFlight(Clock::Duration timeout, std::function<void()> completion) {
    CacheState& s = state();
    auto fired = std::make_shared<std::atomic<bool>>(false);
    auto fireOnce = [fired, completion] {
        if (fired->exchange(true)) return;
        postToMain(completion);
    };
    bool idle = false;
    {
        std::lock_guard guard(s.lock);
        idle = s.inFlight.isEmpty();
        if (!idle) s.waiters.append(fireOnce);
    }
    if (idle) {
        postToMain(std::move(completion));
        return;
    }
    Clock::shared().after(timeout, nullptr, fireOnce);
}

std::optional<QString> ScriptSelectionCache::answer(const Request& request) {
    const Clock::Duration now = Clock::shared().uptime();
    Key key;
    std::optional<Entry> found;
    {
        CacheState& s = state();
        std::lock_guard guard(s.lock);
        key = Key{request.pid, request.scriptID, s.requestWindowKey};
        const auto it = s.entries.constFind(key);
        if (it != s.entries.cend() && it->generation == s.generation) found = *it;
    }
    if (!found || now - found->fetchedAt > refreshAfter) fetch(request, key);
    if (found && now - found->fetchedAt <= servedFor) return found->text;
    return std::nullopt;
}

void ScriptSelectionCache::fetch(const Request& request, const Key& key) {
    auto run = std::make_shared<FetchRun>();
    {
        CacheState& s = state();
        std::lock_guard guard(s.lock);
        if (s.inFlight.contains(key)) return;
        s.inFlight.insert(key);
        run->epoch = s.requestEpoch;
        run->windowKey = s.requestWindowKey;
        run->generation = s.generation;
        run->ownerGeneration = s.ownerGeneration;
    }
    run->request = request;
    run->key = key;
    run->operation = UIFreezeDiagnostics::beginOperation(
        request.category, QStringLiteral("osascript_get_selection"), request.diagnosticSource, target(request.bundleID),
        request.pid, {{QStringLiteral("script_hash"), sha256Hex(request.scripts.value(0))}});
    runScripts(run, 0);
}

quint64 ScriptSelectionCache::generation() {
    std::lock_guard guard(state().lock);
    return state().generation;
}

quint64 ScriptSelectionCache::ownerGeneration() {
    std::lock_guard guard(state().lock);
    return state().ownerGeneration;
}

quint64 ScriptSelectionCache::droppedResultCount() {
    std::lock_guard guard(state().lock);
    return state().droppedResultCount;
}

int ScriptSelectionCache::inFlightCount() {
    std::lock_guard guard(state().lock);
    return int(state().inFlight.size());
}

std::optional<ScriptSelectionCache::Entry> ScriptSelectionCache::entry(const Key& key) {
    std::lock_guard guard(state().lock);
    const auto it = state().entries.constFind(key);
    if (it == state().entries.cend()) return std::nullopt;
    return *it;
}

// ---- Script strategies ----

QStringList BrowserJSSelectionStrategy::scripts() const {
    const QString prefix = QStringLiteral("tell application \"");
    return {prefix + browserAppName_ +
                QStringLiteral("\" to execute front window's active tab javascript "
                               "\"window.getSelection().toString()\""),
            prefix + browserAppName_ +
                QStringLiteral("\" to tell active tab of front window to execute javascript "
                               "\"window.getSelection().toString()\"")};
}

std::optional<QString> BrowserJSSelectionStrategy::capture(qint32 pid, const std::optional<QString>& bundleID,
                                                           const QString& appName) {
    return ScriptSelectionCache::answer({pid, bundleID, QStringLiteral("browserjs:") + browserAppName_, scripts(),
                                         false, SelectionSource::browserJS, QStringLiteral("selection_browser_js"),
                                         QStringLiteral("BrowserJS/") + appName});
}

std::optional<QString> AppScriptSelectionStrategy::capture(qint32 pid, const std::optional<QString>& bundleID,
                                                           const QString& appName) {
    return ScriptSelectionCache::answer({pid,
                                         bundleID,
                                         QStringLiteral("appscript:") + sha256Hex(script_),
                                         {script_},
                                         true,
                                         SelectionSource::appScript,
                                         QStringLiteral("selection_appscript"),
                                         QStringLiteral("AppScript/") + appName});
}

// ---- Clipboard probe ----

struct ClipboardSelectionStrategy::Saved {
    QList<PasteboardItem> items; // every type of every item, as it was
    bool hadContent = false;
    qint64 c0 = 0;
    qint64 c1 = 0;
    bool copyFailed = false;
};

namespace {
constexpr quint16 kKeyC = 8;

bool isFrontmost(qint32 pid) {
    const auto front = Platform::shared().workspace().frontmostApplication();
    return front && front->processIdentifier == pid;
}

QList<PasteboardItem> savedItems(const Pasteboard& pasteboard) {
    QList<PasteboardItem> items;
    const auto types = pasteboard.itemTypes();
    if (!types) return items;
    for (int i = 0; i < types->size(); ++i) {
        PasteboardItem item;
        for (const QString& type : types->at(i))
            if (const auto data = pasteboard.data(i, type)) item.setData(type, *data);
        if (!item.types().isEmpty()) items.append(item);
    }
    return items;
}
} // namespace

bool ClipboardSelectionStrategy::answersSynchronously() const {
    return Platform::shared().pasteboard().supportsPrimarySelection();
}

std::optional<std::shared_ptr<ClipboardSelectionStrategy::Saved>>
ClipboardSelectionStrategy::begin(qint32 pid, const QString& appName) {
    lastProbeMutationChangeCount_.reset();
    if (!isFrontmost(pid)) {
        console(QStringLiteral("[SelectionStrategy/Clipboard] Skipping \u2014 ") + appName +
                QStringLiteral(" is not frontmost"));
        return std::nullopt;
    }
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    auto saved = std::make_shared<Saved>();
    saved->items = savedItems(pasteboard);
    saved->hadContent = !saved->items.isEmpty();
    saved->c0 = pasteboard.changeCount();
    saved->c1 = pasteboard.clearContents();

    bool copied = false;
    if (diagnosticCopyAction) {
        copied = diagnosticCopyAction();
    } else {
        InputEvents& input = Platform::shared().inputEvents();
        copied = input.canCreateEventSource(EventSourceState::combinedSession) &&
                 input.postKeyEvent({kKeyC, true, EventFlag::command, {}}, EventSourceState::combinedSession,
                                    EventDestination::hid()) &&
                 input.postKeyEvent({kKeyC, false, EventFlag::command, {}}, EventSourceState::combinedSession,
                                    EventDestination::hid());
        if (!copied) console(QStringLiteral("[SelectionStrategy/Clipboard] Failed to create CGEvent"));
    }
    if (!copied) {
        restore(pasteboard, *saved);
        recordChangeCount(pasteboard, saved->c0);
        return std::nullopt;
    }
    return saved;
}

void ClipboardSelectionStrategy::restore(Pasteboard& pasteboard, const Saved& saved) {
    if (saved.hadContent) {
        pasteboard.clearContents();
        pasteboard.writeItems(saved.items);
    } else if (pasteboard.changeCount() != saved.c0) {
        pasteboard.clearContents();
    }
}

void ClipboardSelectionStrategy::recordChangeCount(Pasteboard& pasteboard, qint64 c0) {
    const qint64 now = pasteboard.changeCount();
    if (now > c0)
        lastProbeMutationChangeCount_ = now;
    else
        lastProbeMutationChangeCount_.reset();
}

std::optional<QString> ClipboardSelectionStrategy::finish(const std::shared_ptr<Saved>& saved) {
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    const std::optional<QString> copied = pasteboard.string();
    const qint64 c2 = pasteboard.changeCount();
    // Something else wrote after the copy: its content is the user's now and stays.
    if (c2 <= saved->c1 + 1) restore(pasteboard, *saved);
    recordChangeCount(pasteboard, saved->c0);
    return copied;
}

std::optional<QString> ClipboardSelectionStrategy::capture(qint32 pid, const std::optional<QString>& bundleID,
                                                           const QString& appName) {
    Q_UNUSED(bundleID);
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    if (pasteboard.supportsPrimarySelection()) {
        lastProbeMutationChangeCount_.reset();
        if (!isFrontmost(pid)) return std::nullopt;
        return pasteboard.primarySelectionText();
    }
    const auto saved = begin(pid, appName);
    if (!saved) return std::nullopt;
    Clock::shared().blockFor(Clock::fromSeconds(settleDelay));
    return finish(*saved);
}

void ClipboardSelectionStrategy::captureAsync(qint32 pid, const std::optional<QString>& bundleID,
                                              const QString& appName, Completion completion) {
    if (answersSynchronously()) {
        completion(capture(pid, bundleID, appName));
        return;
    }
    const auto saved = begin(pid, appName);
    if (!saved) {
        completion(std::nullopt);
        return;
    }
    // The strategy lives as long as the registry that owns it: the whole process.
    Clock::shared().after(Clock::fromSeconds(settleDelay), nullptr,
                          [this, saved = *saved, completion = std::move(completion)] { completion(finish(saved)); });
}

} // namespace ostrel
