#include "capture/BrowserURLCache.h"

#include "foundation/Sha256.h"
#include "foundation/UIFreezeDiagnostics.h"
#include "platform/Automation.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/ServiceRegistry.h"

#include <algorithm>
#include <vector>

namespace ostrel {

namespace {

bool frontmostWindowIs(const BrowserURLCache::Key& key) {
    Platform* platform = ServiceRegistry::instance().get<Platform>();
    if (!platform) return false;
    const auto app = platform->workspace().frontmostApplication();
    if (!app || app->processIdentifier != key.pid) return false;
    const auto front = platform->windowServer().frontmostWindowInfo(platform->workspace(), platform->accessibility());
    return front && front->window.ownerProcessIdentifier == key.pid && front->window.number == key.windowID;
}

} // namespace

BrowserURLCache::BrowserURLCache(std::function<bool(const Key&)> isFrontmostWindow)
    : state_(std::make_shared<State>()) {
    state_->isFrontmostWindow = isFrontmostWindow ? std::move(isFrontmostWindow) : frontmostWindowIs;
}

BrowserURLCache& BrowserURLCache::shared() { return ServiceRegistry::instance().resolve<BrowserURLCache>(); }

std::optional<QString> BrowserURLCache::script(const std::optional<QString>& bundleID) {
    if (!bundleID) return std::nullopt;
    static const std::vector<std::pair<QString, QString>> rows = {
        {QStringLiteral("com.google.chrome"),
         QStringLiteral("tell application \"Google Chrome\" to return URL of active tab of front window")},
        {QStringLiteral("com.apple.safari"),
         QStringLiteral("tell application \"Safari\" to return URL of front document")},
        {QStringLiteral("com.microsoft.edgemac"),
         QStringLiteral("tell application \"Microsoft Edge\" to return URL of active tab of front window")},
        {QStringLiteral("com.brave.browser"),
         QStringLiteral("tell application \"Brave Browser\" to return URL of active tab of front window")},
        {QStringLiteral("company.thebrowser.browser"),
         QStringLiteral("tell application \"Arc\" to return URL of active tab of front window")},
    };
    const QString lower = bundleID->toLower();
    for (const auto& [pattern, source] : rows)
        if (lower.contains(pattern)) return source;
    return std::nullopt;
}

std::optional<QString> BrowserURLCache::url(const std::optional<QString>& bundleID, qint32 pid, quint32 windowID) {
    if (!script(bundleID)) return std::nullopt;
    const Key key{pid, windowID};
    const Clock::Duration now = Clock::shared().uptime();
    std::optional<Entry> entry;
    {
        std::lock_guard guard(state_->lock);
        const auto it = state_->entries.constFind(key);
        if (it != state_->entries.cend()) entry = *it;
    }
    if (!entry || now - entry->fetchedAt > refreshAfter) fetch(*bundleID, key);
    if (entry && now - entry->fetchedAt <= servedFor) return entry->url;
    return std::nullopt;
}

void BrowserURLCache::fetch(const QString& bundleID, const Key& key) {
    const auto source = script(bundleID);
    if (!source) return;
    {
        std::lock_guard guard(state_->lock);
        if (state_->inFlight.contains(key)) return;
        // An answer may have landed since the caller looked: ask again only once it is due.
        const auto it = state_->entries.constFind(key);
        if (it != state_->entries.cend() && Clock::shared().uptime() - it->fetchedAt <= refreshAfter) return;
        state_->inFlight.insert(key);
    }
    const QString op = UIFreezeDiagnostics::beginOperation(
        QStringLiteral("browser_context"), QStringLiteral("osascript_get_url"), QStringLiteral("ScreenCaptureManager"),
        bundleID, key.pid, {{QStringLiteral("script_hash"), sha256Hex(*source)}});
    Platform* platform = ServiceRegistry::instance().get<Platform>();
    const std::weak_ptr<State> weak = state_;
    const auto done = [weak, key, op](std::optional<QString> output) {
        const auto state = weak.lock();
        if (!state) return;
        std::optional<QString> url;
        if (output && (output->startsWith(QStringLiteral("http")) || output->startsWith(QStringLiteral("file"))))
            url = output;
        const bool owner = state->isFrontmostWindow(key);
        UIFreezeDiagnostics::endOperation(op, !owner ? QStringLiteral("owner_changed")
                                              : url  ? QStringLiteral("success")
                                                     : QStringLiteral("empty"));
        std::lock_guard guard(state->lock);
        state->inFlight.remove(key);
        if (!owner) {
            ++state->ownerChangedCount;
            return;
        }
        state->entries.insert(key, {url, Clock::shared().uptime()});
        if (state->entries.size() > maxEntries) {
            std::vector<std::pair<Clock::Duration, Key>> byAge;
            for (auto it = state->entries.cbegin(); it != state->entries.cend(); ++it)
                byAge.emplace_back(it->fetchedAt, it.key());
            std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (std::size_t i = 0; state->entries.size() > maxEntries && i < byAge.size(); ++i)
                state->entries.remove(byAge[i].second);
        }
    };
    if (!platform) {
        done(std::nullopt);
        return;
    }
    platform->automation().runScript(AutomationScript{AutomationPurpose::browserTabURL, *source, bundleID}, done,
                                     scriptTimeout);
}

int BrowserURLCache::ownerChangedCount() const {
    std::lock_guard guard(state_->lock);
    return state_->ownerChangedCount;
}

int BrowserURLCache::size() const {
    std::lock_guard guard(state_->lock);
    return int(state_->entries.size());
}

bool BrowserURLCache::isInFlight(const Key& key) const {
    std::lock_guard guard(state_->lock);
    return state_->inFlight.contains(key);
}

} // namespace ostrel
