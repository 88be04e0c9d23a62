// The tab the browser window shows, picked from the extension's tab list.

#include "browserbridge/BridgeBrowserTabSource.h"

#include "browserbridge/NativeBridgeManager.h"
#include "support/browserbridge/StandInExtension.h"
#include "support/runtime/TestEnvironment.h"

#include <QDir>
#include <QJsonArray>

#include <future>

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

TEST(BridgeBrowserTabSourceTest, AnotherThreadWaitsForTheExtensionsTabList) {
    auto& clock = static_cast<ManualClock&>(Clock::shared());
    QDir().mkpath(test::testRoot() + QStringLiteral("/run"));
    NativeBridgeManager bridge(test::testRoot() + QStringLiteral("/run/ostrel_bridge.sock"), clock);
    BridgeBrowserTabSource source(bridge);
    const auto ask = [&] {
        return std::async(std::launch::async, [&] {
            return source.activeTabURL(QStringLiteral("org.chromium.Chromium"), QStringLiteral("News - Chromium"),
                                       std::chrono::seconds(2));
        });
    };
    // No extension connected: nothing is asked.
    EXPECT_EQ(ask().get(), std::nullopt);
    // The main thread itself never waits for the bridge it serves.
    EXPECT_EQ(source.activeTabURL(QStringLiteral("org.chromium.Chromium"), std::nullopt, std::chrono::seconds(2)),
              std::nullopt);

    bridge.start();
    test::StandInExtension extension(bridge, [](const BrowserCommand&) -> std::optional<QJsonObject> {
        return QJsonObject{
            {QStringLiteral("ok"), true},
            {QStringLiteral("tabs"), QJsonArray{QJsonObject{{QStringLiteral("tabId"), 1},
                                                            {QStringLiteral("title"), QStringLiteral("News")},
                                                            {QStringLiteral("url"), QStringLiteral("https://n.io")},
                                                            {QStringLiteral("active"), true}}}}};
    });
    auto answer = ask();
    ASSERT_TRUE(
        extension.pump(clock, [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), QStringLiteral("https://n.io"));
    EXPECT_EQ(extension.actions(), QList<BrowserCommand::Action>{BrowserCommand::Action::listTabs});
}

} // namespace
} // namespace ostrel
