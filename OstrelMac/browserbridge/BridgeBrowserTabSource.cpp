#include "browserbridge/BridgeBrowserTabSource.h"

#include "browserbridge/BrowserDeliveryService.h"
#include "browserbridge/NativeBridgeManager.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/MainActor.h"
#include "runtime/Task.h"

#include <atomic>
#include <mutex>

namespace ostrel {

BridgeBrowserTabSource::BridgeBrowserTabSource(NativeBridgeManager& bridge) : bridge_(bridge) {}
// The shared bridge is resolved here, on the main thread, never first from a lookup's thread.
BridgeBrowserTabSource::BridgeBrowserTabSource() : BridgeBrowserTabSource(NativeBridgeManager::shared()) {}

std::optional<QString> BridgeBrowserTabSource::pick(const QList<BrowserTabInfo>& tabs,
                                                    const std::optional<QString>& windowTitle) {
    QList<BrowserTabInfo> active;
    for (const BrowserTabInfo& tab : tabs)
        if (tab.active && !tab.url.isEmpty()) active << tab;
    if (windowTitle && !windowTitle->isEmpty()) {
        // Browsers title a window "<page title> - <browser>" (or the page title alone).
        for (const BrowserTabInfo& tab : active)
            if (!tab.title.isEmpty() && windowTitle->startsWith(tab.title)) return tab.url;
        return std::nullopt;
    }
    if (active.size() == 1) return active.first().url;
    return std::nullopt;
}

std::optional<QString> BridgeBrowserTabSource::activeTabURL(const QString&, const std::optional<QString>& windowTitle,
                                                            Clock::Duration timeout) {
    // The bridge answers on the main thread, which must not wait for itself.
    if (isMainThread() || !bridge_.connectedNow()) return std::nullopt;
    const auto main = Executor::main();
    if (!main) return std::nullopt;
    struct Answer {
        std::mutex lock;
        std::optional<QList<BrowserTabInfo>> tabs;
        std::atomic<bool> done{false};
    };
    auto answer = std::make_shared<Answer>();
    spawn(main, [answer, bridge = &bridge_](CancellationToken) -> QCoro::Task<void> {
        try {
            BrowserDeliveryService service(*bridge, Clock::shared());
            auto listed = service.listTabs(std::nullopt);
            QList<BrowserTabInfo> tabs = co_await std::move(listed);
            std::lock_guard guard(answer->lock);
            answer->tabs = std::move(tabs);
        } catch (...) {
            logFailure("browser bridge tab list");
        }
        answer->done = true;
    });
    Clock& clock = Clock::shared();
    const Clock::Duration deadline = clock.uptime() + timeout;
    while (!answer->done && clock.uptime() < deadline) clock.blockFor(std::chrono::milliseconds(20));
    std::lock_guard guard(answer->lock);
    if (!answer->tabs) return std::nullopt;
    return pick(*answer->tabs, windowTitle);
}

} // namespace ostrel
