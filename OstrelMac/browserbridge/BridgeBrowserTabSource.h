#pragma once
// The front tab's address as the browser extension reports it over the bridge: its tab list,
// asked for on the main thread while another thread waits. The extension does not say which
// browser it lives in, so a tab counts only when its title is the browser window's (or, with
// no window title known, when it is the only active tab).

#include "browserbridge/BrowserCommand.h"
#include "platform/Automation.h"

namespace ostrel {

class NativeBridgeManager;

class BridgeBrowserTabSource final : public BrowserTabSource {
public:
    // Made on the main thread; `bridge` must outlive this.
    explicit BridgeBrowserTabSource(NativeBridgeManager& bridge);
    BridgeBrowserTabSource();
    std::optional<QString> activeTabURL(const QString& bundleIdentifier, const std::optional<QString>& windowTitle,
                                        Clock::Duration timeout) override;

    // The address of the listed tab the window shows.
    static std::optional<QString> pick(const QList<BrowserTabInfo>& tabs, const std::optional<QString>& windowTitle);

private:
    NativeBridgeManager& bridge_;
};

} // namespace ostrel
