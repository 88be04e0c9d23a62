// A built prompt delivered to a chat site through the bridge, against a stand-in extension.

#include "browserbridge/BrowserDeliveryService.h"
#include "browserbridge/NativeBridgeManager.h"
#include "promptbuilder/DeliveryCoordinator.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "support/browserbridge/StandInExtension.h"
#include "support/runtime/AsyncTestSupport.h"
#include "support/runtime/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;
using Action = BrowserCommand::Action;
using Kind = ItemDeliveryStatus::Kind;

namespace {

ManualClock& clock() { return static_cast<ManualClock&>(Clock::shared()); }

QString writeFile(const QString& name, qint64 size) {
    const QString path = testRoot() + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.resize(size);
    return path;
}

// A ready page that takes every text and file and has a send button.
std::optional<QJsonObject> page(const BrowserCommand& c) {
    QJsonObject r;
    switch (c.action) {
    case Action::waitFor:
        r.insert(c.params.timeoutMs == 1000 ? "ok" : "found", true);
        return r;
    case Action::input:
    case Action::click:
        r.insert("ok", true);
        return r;
    case Action::getSendButton:
        r.insert("ok", true);
        r.insert("selector", "button.send");
        return r;
    case Action::uploadFilesBatch: {
        QJsonArray results;
        for (const QString& path : c.params.filePaths.value_or(QStringList()))
            results.append(QJsonObject{{"path", path}, {"ok", true}});
        r.insert("batchResults", results);
        return r;
    }
    case Action::listTabs:
        r.insert(
            "tabs",
            QJsonArray{QJsonObject{{"tabId", 7}, {"title", "Chat"}, {"url", "https://claude.ai/new"}, {"active", true}},
                       QJsonObject{{"tabId", 8}, {"title", ""}, {"url", "https://claude.ai/c/1"}, {"active", false}}});
        return r;
    default:
        return r;
    }
}

class BrowserAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(testRoot() + "/run");
        bridge = std::make_unique<NativeBridgeManager>(testRoot() + "/run/ostrel_bridge.sock", clock());
        bridge->start();
        service = std::make_unique<BrowserDeliveryService>(*bridge, clock());
        adapter = std::make_unique<BrowserAdapter>(service.get());
        target.label = "Claude Web";
        target.mode = TargetMode::web;
        target.adapterType = AdapterType::browser;
    }
    std::unique_ptr<NativeBridgeManager> bridge;
    std::unique_ptr<BrowserDeliveryService> service;
    std::unique_ptr<BrowserAdapter> adapter;
    PromptTarget target;
};

TEST_F(BrowserAdapterTest, TheSiteGetsThePreparedPromptAndFilesAndEveryMaterialIsAccountedFor) {
    StandInExtension ext(*bridge, page);
    DeliveryPayload payload;
    payload.promptText = "Review";
    payload.target = target;
    TargetInstance tab;
    tab.tabID = 7;
    payload.targetInstance = tab;
    PromptMaterial picked;
    picked.name = "log";
    picked.selectedTextFull = QList<QString>{"boom"};
    PromptMaterial big;
    big.id = "res_002";
    big.name = "dump.bin";
    big.fileURL = QUrl::fromLocalFile(writeFile("dump.bin", 31 * 1048576));
    PromptMaterial report;
    report.id = "res_003";
    report.name = "Quarterly report";
    report.fileURL = QUrl::fromLocalFile(writeFile("x1.pdf", 10));
    payload.materials = {picked, big, report};
    QStringList progress;
    payload.onProgress = [&progress](const QString& text) { progress << text; };

    auto run = startTask([&] { return adapter->deliver(payload); });
    ASSERT_TRUE(ext.pump(clock(), [&] { return run->finished; }));
    ASSERT_TRUE(run->value);
    const DeliveryResult& result = *run->value;
    ASSERT_TRUE(std::holds_alternative<DeliveryResult::Success>(result.value)) << result.failureReason()->toStdString();
    EXPECT_EQ(result.summary()->message, "✓ Sent to Claude Web (2 files)");
    QList<Kind> kinds;
    for (const auto& i : result.summary()->items) kinds << i.status.kind;
    EXPECT_EQ(kinds, QList<Kind>({Kind::sent, Kind::inlinedInPrompt, Kind::skippedTooLarge, Kind::sent}));
    EXPECT_EQ(result.summary()->items[3].name, "Quarterly report.pdf");
    EXPECT_EQ(progress.value(0), "1 file(s) skipped (platform limits)");

    const auto typed = std::find_if(ext.received.cbegin(), ext.received.cend(),
                                    [](const BrowserCommand& c) { return c.action == Action::input; });
    ASSERT_NE(typed, ext.received.cend());
    EXPECT_TRUE(typed->params.text->startsWith("Review\n\n[File \u2014 log]\nboom"));
    EXPECT_TRUE(typed->params.text->contains("dump.bin \u2014 File too large (31.0 MB, max 30MB)"));
    const auto upload = std::find_if(ext.received.cbegin(), ext.received.cend(),
                                     [](const BrowserCommand& c) { return c.action == Action::uploadFilesBatch; });
    ASSERT_NE(upload, ext.received.cend());
    const QStringList paths = upload->params.filePaths.value_or(QStringList());
    ASSERT_EQ(paths.size(), 1);
    EXPECT_TRUE(paths[0].startsWith(AppPaths::shared().temporary() + "/ostrel_upload_names/"));
    EXPECT_TRUE(paths[0].endsWith("/res_003/Quarterly report.pdf"));
}

TEST_F(BrowserAdapterTest, UnsupportedTargetsFailAtOnceAndTabsBecomePickerEntries) {
    StandInExtension ext(*bridge, page);
    DeliveryPayload payload;
    payload.target = target;
    payload.target.label = "Bard";
    auto refused = startTask([&] { return adapter->deliver(payload); });
    ASSERT_TRUE(refused->waitFinished());
    EXPECT_EQ(refused->value->failureReason(), "Unsupported browser target: Bard");
    EXPECT_TRUE(ext.received.isEmpty());

    auto tabs = startTask([&] { return adapter->availableInstances(target); });
    ASSERT_TRUE(ext.pump(clock(), [&] { return tabs->finished; }));
    ASSERT_EQ(tabs->value->size(), 2);
    EXPECT_EQ(tabs->value->at(0).id, "7");
    EXPECT_EQ(tabs->value->at(0).displayName, "Chat");
    EXPECT_TRUE(tabs->value->at(0).isActive);
    EXPECT_EQ(tabs->value->at(1).displayName, "https://claude.ai/c/1");
    EXPECT_EQ(tabs->value->at(1).tabID, 8);
    EXPECT_EQ(ext.received.last().params.urlPatterns,
              BrowserDeliveryService::siteConfigs().value("claude").urlPatterns);
}

TEST(DeliveryCoordinatorTest, EachKindOfTargetHasItsOneAdapter) {
    DeliveryCoordinator& c = DeliveryCoordinator::shared();
    const std::pair<AdapterType, DeliveryAdapter*> table[] = {
        {AdapterType::browser, &c.browserAdapter},
        {AdapterType::clipboard, &c.clipboardAdapter},
        {AdapterType::cli, &c.cliAdapter},
        {AdapterType::mcpRest, &c.cliAdapter},
        {AdapterType::claudeCode, &c.claudeCodeAdapter},
        {AdapterType::codexTerminal, &c.codexTerminalAdapter},
    };
    for (const auto& [type, expected] : table) {
        PromptTarget t;
        t.adapterType = type;
        EXPECT_EQ(&c.adapter(t), expected) << int(type);
        EXPECT_EQ(&DeliveryCoordinator::shared().adapter(t), expected);
    }
}

} // namespace
