#include "browserbridge/BrowserDeliveryService.h"

#include "browserbridge/BrowserDeliveryFlow.h"

#include "support/browserbridge/StandInExtension.h"
#include "support/runtime/AsyncTestSupport.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;
using Action = BrowserCommand::Action;
using Kind = BrowserInjectOutcome::Kind;

namespace {

// A page: which selectors the readiness probe and the text-box probe find, and how it answers.
struct Page {
    bool ready = true; // waitFor with 1000 ms
    QStringList textBoxes = {QStringLiteral("#prompt-textarea"), QStringLiteral("textarea")};
    std::optional<qint64> foundTab;   // findTab
    std::optional<qint64> createdTab; // createTab
    bool inputOk = true;
    std::optional<QString> sendButton = QStringLiteral("button.send");
    std::optional<QJsonObject> uploadReply;
    bool answerUploads = true;
};

StandInExtension::Script scriptFor(const Page& page) {
    return [page](const BrowserCommand& c) -> std::optional<QJsonObject> {
        QJsonObject r;
        switch (c.action) {
        case Action::waitFor:
            if (c.params.timeoutMs == 1000) {
                r.insert(QStringLiteral("ok"), page.ready);
            } else {
                r.insert(QStringLiteral("found"), page.textBoxes.contains(c.params.selector.value_or(QString())));
            }
            return r;
        case Action::findTab:
        case Action::createTab: {
            const auto tab = c.action == Action::findTab ? page.foundTab : page.createdTab;
            r.insert(QStringLiteral("ok"), tab.has_value() || c.action == Action::createTab);
            if (tab) r.insert(QStringLiteral("tabId"), *tab);
            return r;
        }
        case Action::input:
            r.insert(QStringLiteral("ok"), page.inputOk);
            if (!page.inputOk) r.insert(QStringLiteral("error"), QStringLiteral("read-only"));
            return r;
        case Action::getSendButton:
            r.insert(QStringLiteral("ok"), page.sendButton.has_value());
            if (page.sendButton) r.insert(QStringLiteral("selector"), *page.sendButton);
            return r;
        case Action::uploadFilesBatch:
            if (!page.answerUploads) return std::nullopt;
            return page.uploadReply.value_or(QJsonObject{});
        case Action::listTabs:
            r.insert(QStringLiteral("tabs"), QJsonValue::Null);
            return r;
        default:
            return r;
        }
    };
}

class BrowserDeliveryServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(testRoot() + QStringLiteral("/run"));
        bridge = std::make_unique<NativeBridgeManager>(testRoot() + QStringLiteral("/run/ostrel_bridge.sock"), clock());
        bridge->start();
        service = std::make_unique<BrowserDeliveryService>(*bridge, clock());
    }
    ManualClock& clock() { return static_cast<ManualClock&>(Clock::shared()); }

    BrowserInjectOutcome inject(StandInExtension& ext, const QString& site, bool submit, std::optional<qint64> tab) {
        auto run = startTask([&] { return service->injectPrompt(QStringLiteral("hello"), site, submit, tab); });
        EXPECT_TRUE(ext.pump(clock(), [&] { return run->finished; }));
        run->rethrow();
        return run->value.value_or(BrowserInjectOutcome{Kind::error, QStringLiteral("did not finish")});
    }

    std::unique_ptr<NativeBridgeManager> bridge;
    std::unique_ptr<BrowserDeliveryService> service;
};

} // namespace

TEST_F(BrowserDeliveryServiceTest, AReadyGivenTabIsTypedIntoAndSentWithoutLookingForTabs) {
    StandInExtension ext(*bridge, scriptFor(Page{}));
    EXPECT_EQ(inject(ext, QStringLiteral("chatgpt"), true, 5), (BrowserInjectOutcome{Kind::success, {}}));
    EXPECT_EQ(ext.actions(),
              (QList<Action>{Action::waitFor, Action::waitFor, Action::input, Action::getSendButton, Action::click}));
    const BrowserCommand& input = ext.received.at(2);
    EXPECT_EQ(input.params.tabId, 5);
    EXPECT_EQ(input.params.selector, QStringLiteral("#prompt-textarea"));
    EXPECT_EQ(input.params.text, QStringLiteral("hello"));
    EXPECT_EQ(input.params.submit, false) << "the page's own submit is never asked for";
    EXPECT_EQ(ext.received.at(4).params.selector, QStringLiteral("button.send"));
    EXPECT_TRUE(ext.received.at(0).id.startsWith(QStringLiteral("cmd_1_")));
    EXPECT_TRUE(ext.received.at(4).id.startsWith(QStringLiteral("cmd_5_")));
}

TEST_F(BrowserDeliveryServiceTest, TabChoiceAndTextBoxOutcomes) {
    struct Case {
        const char* name;
        Page page;
        QString site;
        bool submit;
        std::optional<qint64> tab;
        BrowserInjectOutcome expected;
        QList<Action> actions; // empty: not checked
    };
    Page neverReady;
    neverReady.ready = false;
    Page noTabs;
    noTabs.foundTab = std::nullopt;
    Page opened;
    opened.createdTab = 9;
    Page found;
    found.foundTab = 4;
    Page noTextBox;
    noTextBox.textBoxes = {};
    Page refused;
    refused.inputOk = false;
    Page noButton;
    noButton.sendButton = std::nullopt;
    const Case cases[] = {
        {"given tab never ready",
         neverReady,
         QStringLiteral("chatgpt"),
         false,
         5,
         {Kind::inputNotFound, QStringLiteral("Selected tab reload timed out")},
         {}},
        {"no tab and none opened",
         noTabs,
         QStringLiteral("claude"),
         false,
         std::nullopt,
         {Kind::tabUnavailable, {}},
         {Action::findTab, Action::createTab}},
        {"found tab",
         found,
         QStringLiteral("chatgpt"),
         false,
         std::nullopt,
         {Kind::success, {}},
         {Action::findTab, Action::waitFor, Action::waitFor, Action::input}},
        {"opened tab",
         opened,
         QStringLiteral("chatgpt"),
         false,
         std::nullopt,
         {Kind::success, {}},
         {Action::findTab, Action::createTab, Action::waitFor, Action::waitFor, Action::input}},
        {"no text box",
         noTextBox,
         QStringLiteral("deepseek"),
         false,
         1,
         {Kind::inputNotFound, QStringLiteral("textarea (tried: textarea, #chat-input)")},
         {Action::waitFor, Action::waitFor, Action::waitFor}},
        {"typing refused",
         refused,
         QStringLiteral("chatgpt"),
         true,
         1,
         {Kind::sendFailed, QStringLiteral("read-only")},
         {}},
        {"no send button",
         noButton,
         QStringLiteral("chatgpt"),
         true,
         1,
         {Kind::typedNotSent, QStringLiteral("no send button found")},
         {Action::waitFor, Action::waitFor, Action::input, Action::getSendButton}},
        {"unknown site",
         Page{},
         QStringLiteral("altavista"),
         false,
         1,
         {Kind::error, QStringLiteral("Unknown site: altavista")},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInExtension ext(*bridge, scriptFor(c.page));
        EXPECT_EQ(inject(ext, c.site, c.submit, c.tab), c.expected);
        if (!c.actions.isEmpty()) {
            EXPECT_EQ(ext.actions(), c.actions);
        }
        if (c.site == QStringLiteral("altavista")) {
            EXPECT_TRUE(ext.received.isEmpty());
        }
        if (QByteArray(c.name) == "given tab never ready") {
            EXPECT_EQ(ext.actions().count(Action::reload), 1);
            EXPECT_EQ(ext.actions().count(Action::findTab), 0);
            EXPECT_EQ(ext.received.last().params.selector, QStringLiteral("#prompt-textarea"))
                << "readiness uses the first selector";
        }
        if (QByteArray(c.name) == "opened tab") {
            EXPECT_EQ(ext.received.at(0).params.urlPattern, QStringLiteral("*://chatgpt.com/*"));
            EXPECT_EQ(ext.received.at(1).params.url, QStringLiteral("https://chatgpt.com"));
        }
    }
}

TEST_F(BrowserDeliveryServiceTest, NoClientOrNoReplyEndsTheFlowWithItsOutcome) {
    auto lonely =
        startTask([&] { return service->injectPrompt(QStringLiteral("x"), QStringLiteral("grok"), false, 1); });
    clock().advance(6s);
    ASSERT_TRUE(lonely->waitFinished());
    EXPECT_EQ(lonely->value->kind, Kind::bridgeNotConnected);

    StandInExtension ext(*bridge, [](const BrowserCommand&) { return std::nullopt; });
    EXPECT_EQ(inject(ext, QStringLiteral("grok"), false, 1),
              (BrowserInjectOutcome{Kind::error, QStringLiteral("Exception: Command timed out after 30s")}));
}

TEST_F(BrowserDeliveryServiceTest, UploadsCountEveryFileOnceAndNeverBelowZero) {
    const QStringList files = {QStringLiteral("/f/a.png"), QStringLiteral("/f/b.pdf"), QStringLiteral("/f/c.txt")};
    const auto results = [](std::initializer_list<bool> oks) {
        QJsonArray array;
        for (bool ok : oks)
            array.append(QJsonObject{{QStringLiteral("path"), QStringLiteral("p")}, {QStringLiteral("ok"), ok}});
        return QJsonObject{{QStringLiteral("batchResults"), array}};
    };
    struct Case {
        const char* name;
        std::optional<QJsonObject> reply; // nullopt: never answered
        BrowserUploadResult expected;
        QString events; // per reordered file: u(ploaded) or f(ailed)
    };
    const Case cases[] = {
        {"count without results",
         QJsonObject{{QStringLiteral("uploaded"), 1}},
         {1, 2, {QStringLiteral("Batch upload partially failed")}},
         QStringLiteral("uff")},
        {"results for two of three",
         results({true, false}),
         {1, 2, {QStringLiteral("c.txt: unknown"), QStringLiteral("a.png: no result")}},
         QStringLiteral("uff")},
        {"more results than files", results({true, true, true, false}), {3, 0, {}}, QStringLiteral("uuu")},
        {"more uploads claimed than sent",
         QJsonObject{{QStringLiteral("uploaded"), 5}},
         {3, 0, {}},
         QStringLiteral("uuu")},
        {"negative count",
         QJsonObject{{QStringLiteral("uploaded"), -2}, {QStringLiteral("error"), QStringLiteral("quota")}},
         {0, 3, {QStringLiteral("quota")}},
         QStringLiteral("fff")},
        {"no reply",
         std::nullopt,
         {0, 3, {QStringLiteral("Batch upload failed: Command timed out after 30s")}},
         QStringLiteral("fff")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        page.uploadReply = c.reply;
        page.answerUploads = c.reply.has_value();
        StandInExtension ext(*bridge, scriptFor(page));
        QStringList events;
        auto run = startTask([&] {
            return service->uploadFiles(files, 3, [&](int i, const QString& name, const BrowserUploadProgress& p) {
                events.append(QString::number(i) + name +
                              QLatin1Char(p.kind == BrowserUploadProgress::Kind::uploading  ? 'w'
                                          : p.kind == BrowserUploadProgress::Kind::uploaded ? 'u'
                                                                                            : 'f'));
            });
        });
        ASSERT_TRUE(ext.pump(clock(), [&] { return run->finished; }));
        EXPECT_EQ(*run->value, c.expected);
        ASSERT_EQ(ext.received.size(), 1);
        EXPECT_EQ(ext.received.at(0).params.filePaths,
                  (QStringList{QStringLiteral("/f/b.pdf"), QStringLiteral("/f/c.txt"), QStringLiteral("/f/a.png")}));
        QStringList expectedEvents = {QStringLiteral("0b.pdfw"), QStringLiteral("1c.txtw"), QStringLiteral("2a.pngw")};
        const QStringList names = {QStringLiteral("b.pdf"), QStringLiteral("c.txt"), QStringLiteral("a.png")};
        for (int i = 0; i < 3; ++i) expectedEvents.append(QString::number(i) + names.at(i) + c.events.at(i));
        EXPECT_EQ(events, expectedEvents);
    }

    StandInExtension ext(*bridge, scriptFor(Page{}));
    auto none = startTask([&] { return service->uploadFiles({}, 3); });
    ASSERT_TRUE(ext.pump(clock(), [&] { return none->finished; }));
    ASSERT_EQ(ext.received.size(), 1) << "an empty list still sends one command";
    EXPECT_EQ(ext.received.at(0).params.filePaths, QStringList());
}

TEST_F(BrowserDeliveryServiceTest, ListingTabsSendsPatternsOnlyWhenGiven) {
    StandInExtension ext(*bridge, scriptFor(Page{}));
    auto all = startTask([&] { return service->listTabs(std::nullopt); });
    ASSERT_TRUE(ext.pump(clock(), [&] { return all->finished; }));
    EXPECT_TRUE(all->value->isEmpty()) << "a null tab list counts as no tabs";
    EXPECT_EQ(ext.received.at(0).params.urlPatterns, std::nullopt);
    auto grok = startTask([&] {
        return service->listTabs(BrowserDeliveryService::siteConfigs().value(QStringLiteral("grok")).urlPatterns);
    });
    ASSERT_TRUE(ext.pump(clock(), [&] { return grok->finished; }));
    EXPECT_EQ(ext.received.at(1).params.urlPatterns,
              (QStringList{QStringLiteral("*://grok.com/*"), QStringLiteral("*://x.com/i/grok*")}));
}

TEST_F(BrowserDeliveryServiceTest, DeliveryItemsAndSummaryTellWhatReachedThePage) {
    using S = BrowserDeliveryItem::Status;
    using K = BrowserDeliveryOutcome::Kind;
    const auto results = [](std::initializer_list<std::pair<bool, const char*>> entries) {
        QJsonArray array;
        for (const auto& [ok, error] : entries) {
            QJsonObject o{{QStringLiteral("path"), QStringLiteral("p")}, {QStringLiteral("ok"), ok}};
            if (error) o.insert(QStringLiteral("error"), QString::fromUtf8(error));
            array.append(o);
        }
        return QJsonObject{{QStringLiteral("batchResults"), array}};
    };
    const QString drag = QStringLiteral("Drag file to ChatGPT chat window");
    const BrowserDeliveryItem prompt{QStringLiteral("Prompt text"), S::sent, std::nullopt};
    const BrowserDeliveryItem typedOnly{QStringLiteral("Prompt text"), S::needsManualAction,
                                        QStringLiteral("Typed, not sent")};
    struct Case {
        const char* name;
        Page page;
        QString site;
        QStringList files;
        std::optional<qint64> tab;
        BrowserDeliveryOutcome expected;
        bool sendsMessage;
    };
    Page allUploaded;
    allUploaded.uploadReply = results({{true, nullptr}, {true, nullptr}});
    Page noTab; // the prompt goes into a tab opened for it; no open tab takes the files
    noTab.createdTab = 9;
    Page noneUploaded;
    noneUploaded.uploadReply =
        QJsonObject{{QStringLiteral("uploaded"), 0}, {QStringLiteral("error"), QStringLiteral("quota")}};
    Page oneOfTwo;
    oneOfTwo.uploadReply = results({{true, nullptr}, {false, "too big"}});
    Page noButton;
    noButton.sendButton = std::nullopt;
    const QStringList two = {QStringLiteral("/f/a.png"), QStringLiteral("/f/b.pdf")};
    const Case cases[] = {
        {"no files",
         Page{},
         QStringLiteral("chatgpt"),
         {},
         1,
         {K::success, QStringLiteral("✓ Sent to ChatGPT"), {prompt}},
         true},
        {"all uploaded",
         allUploaded,
         QStringLiteral("chatgpt"),
         two,
         1,
         {K::success,
          QStringLiteral("✓ Sent to ChatGPT (2 files)"),
          {prompt,
           {QStringLiteral("a.png"), S::sent, QStringLiteral("Uploaded via CDP")},
           {QStringLiteral("b.pdf"), S::sent, QStringLiteral("Uploaded via CDP")}}},
         true},
        {"no tab for the files",
         noTab,
         QStringLiteral("chatgpt"),
         two,
         std::nullopt,
         {K::partialSuccess,
          QStringLiteral("Prompt typed but not sent — add the files and press Send"),
          {typedOnly,
           {QStringLiteral("a.png"), S::needsManualAction, drag},
           {QStringLiteral("b.pdf"), S::needsManualAction, drag}}},
         false},
        {"nothing uploaded",
         noneUploaded,
         QStringLiteral("chatgpt"),
         two,
         1,
         {K::partialSuccess,
          QStringLiteral("Prompt typed but not sent — add the files and press Send"),
          {typedOnly,
           {QStringLiteral("a.png"), S::needsManualAction, drag + QStringLiteral(" (quota)")},
           {QStringLiteral("b.pdf"), S::needsManualAction, drag + QStringLiteral(" (quota)")}}},
         false},
        // The service uploads b.pdf first: the second result is the image's.
        {"one of two uploaded",
         oneOfTwo,
         QStringLiteral("chatgpt"),
         two,
         1,
         {K::partialSuccess,
          QStringLiteral("Prompt sent, some files need manual upload"),
          {prompt,
           {QStringLiteral("a.png"), S::needsManualAction, drag + QStringLiteral(" (too big)")},
           {QStringLiteral("b.pdf"), S::sent, QStringLiteral("Uploaded via CDP")}}},
         true},
        {"no send button",
         noButton,
         QStringLiteral("chatgpt"),
         {},
         1,
         {K::partialSuccess, QStringLiteral("Prompt typed but not sent — press Send"), {typedOnly}},
         false},
        {"unsupported target",
         Page{},
         QString(),
         {},
         1,
         {K::failure, QStringLiteral("Unsupported browser target: ChatGPT"), {}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInExtension ext(*bridge, scriptFor(c.page));
        QStringList progress;
        int dismissed = 0;
        BrowserDeliveryRequest request;
        request.label = QStringLiteral("ChatGPT");
        request.site = c.site;
        request.promptText = QStringLiteral("hi");
        request.uploadPaths = c.files;
        request.tabID = c.tab;
        request.onProgress = [&](const QString& text) { progress.append(text); };
        auto run = startTask([&] { return deliverToBrowser(*service, clock(), request, [&] { ++dismissed; }); });
        ASSERT_TRUE(ext.pump(clock(), [&] { return run->finished; }));
        EXPECT_EQ(*run->value, c.expected);
        EXPECT_EQ(ext.actions().contains(Action::click), c.sendsMessage);
        const bool uploads = ext.actions().contains(Action::uploadFilesBatch);
        EXPECT_EQ(dismissed, uploads ? 1 : 0);
        if (c.site.isEmpty()) {
            EXPECT_TRUE(ext.received.isEmpty());
            EXPECT_TRUE(progress.isEmpty());
        }
        if (QByteArray(c.name) == "all uploaded") {
            EXPECT_TRUE(progress.contains(QStringLiteral("Uploading 1/2: b.pdf (0 B)…")));
            EXPECT_TRUE(progress.contains(QStringLiteral("✓ a.png uploaded (2/2)")));
            EXPECT_EQ(progress.mid(progress.size() - 2),
                      (QStringList{QStringLiteral("Finalizing uploads…"), QStringLiteral("Sending…")}));
        }
    }
}

TEST(BrowserDeliveryFlowTest, FileSizesAreShortTexts) {
    EXPECT_EQ(formatFileSize(512), QStringLiteral("512 B"));
    EXPECT_EQ(formatFileSize(1536), QStringLiteral("1.5 KB"));
    EXPECT_EQ(formatFileSize(1048575), QStringLiteral("1024.0 KB"));
    EXPECT_EQ(formatFileSize(quint64(45.2 * 1048576)), QStringLiteral("45.2 MB"));
}
