#include "platform/WindowServer.h"

#include "platform/Accessibility.h"
#include "platform/Workspace.h"

namespace ostrel {

std::optional<WindowInfo> WindowServer::window(quint32 number) const {
    if (number == 0) return std::nullopt;
    const auto list = windowList(WindowListOption::includingWindow, number);
    if (!list) return std::nullopt;
    for (const WindowInfo& w : *list)
        if (w.number == number) return w;
    return std::nullopt;
}

std::optional<Screen> WindowServer::mainScreen() const {
    const auto all = screens();
    if (all.isEmpty()) return std::nullopt;
    return all.front();
}

std::optional<Screen> WindowServer::screenContaining(CGPoint point) const {
    for (const Screen& s : screens())
        if (s.frame.contains(point)) return s;
    return std::nullopt;
}

std::optional<FrontmostWindowInfo> WindowServer::frontmostWindowInfo(const Workspace& workspace,
                                                                     Accessibility& accessibility) const {
    const auto app = workspace.frontmostApplication();
    if (!app) return std::nullopt;
    FrontmostWindowInfo info;
    info.appName = app->localizedName;
    info.bundleIdentifier = app->bundleIdentifier;
    info.processIdentifier = app->processIdentifier;

    const AXElement appElement = accessibility.applicationElement(app->processIdentifier);
    const auto focused = accessibility.copyAttributeValue(appElement, AXNames::focusedWindow);
    if (focused.ok()) {
        if (const auto element = focused.value.element()) {
            const auto number = accessibility.windowNumber(*element);
            if (number.ok() && number.value != 0) {
                if (auto w = window(number.value)) {
                    info.window = *w;
                    return info;
                }
            }
        }
    }

    const auto list = windowList(WindowListOption::onScreenOnly | WindowListOption::excludeDesktopElements);
    if (!list) return std::nullopt;
    std::optional<WindowInfo> largest;
    for (const WindowInfo& w : *list) {
        if (w.ownerProcessIdentifier != app->processIdentifier || w.layer != 0) continue;
        const double area = w.bounds.width() * w.bounds.height();
        if (area <= 0) continue;
        if (!largest || area > largest->bounds.width() * largest->bounds.height()) largest = w;
    }
    if (!largest) return std::nullopt;
    info.window = *largest;
    return info;
}

} // namespace ostrel
