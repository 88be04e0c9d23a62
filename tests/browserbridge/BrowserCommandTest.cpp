#include "browserbridge/BrowserCommand.h"

#include "runtime/Error.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

std::optional<BrowserResponse> decodeLine(const char* line) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(line));
    if (!doc.isObject()) return std::nullopt;
    try {
        return BrowserResponse::fromJson(doc.object());
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace

TEST(BrowserCommandTest, CommandsAreCompactLinesWithOnlyTheParametersSet) {
    BrowserCommand ping{QStringLiteral("p1"), BrowserCommand::Action::ping, {}};
    EXPECT_EQ(ping.encoded(), QByteArray(R"({"action":"ping","id":"p1","params":{}})"));

    BrowserCommand input{QStringLiteral("c2"), BrowserCommand::Action::input, {}};
    input.params.tabId = 7;
    input.params.selector = QStringLiteral("textarea");
    input.params.text = QStringLiteral("line one\nline two");
    input.params.submit = false;
    const QByteArray line = input.encoded();
    EXPECT_FALSE(line.contains('\n')) << "a raw line feed would split the line";
    EXPECT_EQ(
        line,
        QByteArray(
            R"({"action":"input","id":"c2","params":{"selector":"textarea","submit":false,"tabId":7,"text":"line one\nline two"}})"));

    BrowserCommand batch{QStringLiteral("c3"), BrowserCommand::Action::uploadFilesBatch, {}};
    batch.params.filePaths = QStringList{};
    EXPECT_EQ(batch.encoded(), QByteArray(R"({"action":"uploadFilesBatch","id":"c3","params":{"filePaths":[]}})"));
    EXPECT_EQ(BrowserCommand::fromJson(QJsonDocument::fromJson(batch.encoded()).object()), batch);
}

TEST(BrowserCommandTest, ActionNamesRoundTripAndUnknownOnesFail) {
    for (int i = 0; i <= static_cast<int>(BrowserCommand::Action::listTabs); ++i) {
        const auto action = static_cast<BrowserCommand::Action>(i);
        EXPECT_EQ(browserActionFromString(toString(action)), action);
    }
    EXPECT_EQ(toString(BrowserCommand::Action::waitForUploadsComplete), QStringLiteral("waitForUploadsComplete"));
    EXPECT_EQ(browserActionFromString(QStringLiteral("Ping")), std::nullopt);
    const QJsonObject unknown = QJsonDocument::fromJson(R"({"id":"x","action":"fly","params":{}})").object();
    EXPECT_THROW(BrowserCommand::fromJson(unknown), DecodingError);
    const QJsonObject noParams = QJsonDocument::fromJson(R"({"id":"x","action":"ping"})").object();
    EXPECT_THROW(BrowserCommand::fromJson(noParams), DecodingError);
}

TEST(BrowserCommandTest, RepliesDecodeStrictly) {
    struct Case {
        const char* line;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"id":"a","ok":true})", true},
        {R"({"id":"a","ok":false,"extra":{"x":[1,2]},"tabId":null})", true},
        {R"({"id":"a","ok":true,"tabs":null})", true},
        {R"({"id":"a","ok":true,"tabs":[{"tabId":3,"title":"T","url":"https://x/","active":true}]})", true},
        {R"({"id":"a","ok":true,"batchResults":[{"path":"/f","ok":false}]})", true},
        {R"({"id":"a"})", false},
        {R"({"ok":true})", false},
        {R"({"id":"a","ok":"true"})", false},
        {R"({"id":"a","ok":true,"tabId":"3"})", false},
        {R"({"id":"a","ok":true,"tabId":3.5})", false},
        {R"({"id":"a","ok":true,"batchResults":[{"ok":true}]})", false},
        {R"({"id":"a","ok":true,"tabs":[{"tabId":3,"title":"T","url":"u"}]})", false},
        {R"({"id":"a","ok":true,"tabs":"none"})", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeLine(c.line).has_value(), c.decodes) << c.line;
    }
    const auto minimal = decodeLine(R"({"id":"a","ok":true})");
    ASSERT_TRUE(minimal);
    BrowserResponse expected;
    expected.id = QStringLiteral("a");
    expected.ok = true;
    EXPECT_EQ(*minimal, expected) << "every other field unset";
    const auto full = decodeLine(
        R"({"id":"b","ok":true,"uploaded":2,"error":"e","found":true,"tabs":[{"tabId":3,"title":"T","url":"u","active":false,"windowId":9}]})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->uploaded, 2);
    EXPECT_EQ(full->found, true);
    ASSERT_TRUE(full->tabs);
    EXPECT_EQ(full->tabs->at(0).windowId, 9);
    EXPECT_EQ(BrowserResponse::fromJson(full->toJson()), *full);
}
