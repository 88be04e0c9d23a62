// The tab the browser window shows, picked from the extension's tab list.

#include "browserbridge/BridgeBrowserTabSource.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

BrowserTabInfo tab(const char* title, const char* url, bool active) {
    BrowserTabInfo t;
    t.title = QString::fromUtf8(title);
    t.url = QString::fromUtf8(url);
    t.active = active;
    return t;
}

TEST(BridgeBrowserTabSourceTest, TheActiveTabTheWindowIsTitledAfter) {
    const QList<BrowserTabInfo> tabs = {tab("Docs", "https://d.io/docs", false), tab("Mail", "https://m.io", true),
                                        tab("News", "https://n.io", true), tab("Blank", "", true)};
    struct Case {
        std::optional<QString> windowTitle;
        std::optional<QString> url;
    };
    const Case cases[] = {
        {QStringLiteral("News - Chromium"), QStringLiteral("https://n.io")},
        {QStringLiteral("Mail \u2014 Mozilla Firefox"), QStringLiteral("https://m.io")},
        // A background tab, or another browser's window: none of these.
        {QStringLiteral("Docs - Chromium"), std::nullopt},
        {QStringLiteral("Weather - Vivaldi"), std::nullopt},
        // No title: only a lone active tab can be the one.
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BridgeBrowserTabSource::pick(tabs, c.windowTitle), c.url)
            << c.windowTitle.value_or("none").toStdString();
    EXPECT_EQ(BridgeBrowserTabSource::pick({tabs[1], tabs[0]}, std::nullopt), QStringLiteral("https://m.io"));
}

} // namespace
} // namespace ostrel
