#include "quickanswer/ZoteroLaneClient.h"

#include "runtime/AppPaths.h"
#include "support/foundation/LogCapture.h"
#include "support/quickanswer/FakeZoteroPlugin.h"
#include "support/runtime/AsyncTestSupport.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

class ZoteroLaneClientTest : public ::testing::Test {
protected:
    void SetUp() override { plugin.serve("/ostrel/context", test::FakeZoteroPlugin::contextReply()); }

    // The request's query items in order.
    static QList<std::pair<QString, QString>> itemsOf(const test::ScriptedHttpServer::Request& request) {
        return QUrlQuery(QUrl(QString::fromLatin1(request.path))).queryItems(QUrl::FullyDecoded);
    }

    template <class T>
    std::shared_ptr<test::TaskRun<T>> run(std::function<QCoro::Task<T>()> start) {
        auto r = test::startTask(std::move(start));
        EXPECT_TRUE(r->waitFinished(10s));
        return r;
    }
    // The same, with the deadline passed once the request to `path` has reached the stand-in,
    // which holds its reply.
    template <class T>
    std::shared_ptr<test::TaskRun<T>> runPastTheDeadline(std::function<QCoro::Task<T>()> start, const QString& path) {
        const qsizetype before = plugin.requestsTo(path).size();
        auto r = test::startTask(std::move(start));
        EXPECT_TRUE(test::waitUntil([&] { return plugin.requestsTo(path).size() > before; }));
        clock.advance(10s);
        EXPECT_TRUE(r->waitFinished(10s));
        return r;
    }

    // The deadlines pass only when a test moves the clock: a busy machine can take longer than a
    // deadline to answer from the stand-in.
    ManualClock clock;
    test::FakeZoteroPlugin plugin;
    std::unique_ptr<ZoteroLaneClient> client = plugin.client(&clock);
    const ZoteroLaneIdentity paper{1, QStringLiteral("PDF1")};
};

} // namespace

TEST_F(ZoteroLaneClientTest, SendsTheTrimmedTokenAndReadsTheContext) {
    auto r = run<ZoteroContextResponse>([&] { return client->fetchContext(); });
    ASSERT_TRUE(r->value) << describe(r->error).toStdString();
    EXPECT_EQ(r->value->item->title, "Attention in reading");
    ASSERT_EQ(plugin.requests().size(), 1);
    const auto& request = plugin.requests().first();
    EXPECT_EQ(request.header("X-Ostrel-Token"), QByteArray("pairing-token")) << "sent without the line break";
    EXPECT_EQ(request.path, QByteArray("/ostrel/context")) << "one epoch alone sends no window, and no '?'";

    auto windowed = run<ZoteroContextResponse>([&] { return client->fetchContext(1000, 2000); });
    EXPECT_EQ(itemsOf(plugin.requests().last()),
              (QList<std::pair<QString, QString>>{{"turnBeginEpochMs", "1000"}, {"turnEndEpochMs", "2000"}}));
    auto half = run<ZoteroContextResponse>([&] { return client->fetchContext(1000, std::nullopt); });
    EXPECT_EQ(plugin.requests().last().path, QByteArray("/ostrel/context"));
}

TEST_F(ZoteroLaneClientTest, BuildsEachQueryFromItsItemsAndEncodesValuesSafely) {
    plugin.serve("/ostrel/resolve", QJsonObject{{"ok", true}, {"hit", QJsonObject{{"found", false}}}});
    plugin.serve("/ostrel/crop", test::FakeZoteroPlugin::cropReply(4, 4));
    ZoteroLaneTarget target{ZoteroLaneTarget::Source::selection, 3, 1.5, 1.0 / 3.0, 123456789.0, std::nullopt,
                            QStringLiteral("not sent")};
    run<ZoteroResolveResponse>([&] { return client->resolve(paper, target); });
    EXPECT_EQ(itemsOf(plugin.requests().last()),
              (QList<std::pair<QString, QString>>{{"schemaVersion", "ostrel.zotero.v2"},
                                                  {"libraryID", "1"},
                                                  {"attachmentKey", "PDF1"},
                                                  {"pageIndex", "3"},
                                                  {"x", "1.5"},
                                                  {"y", "0.33333333"}}))
        << "x2 without y2 sends neither";

    run<ZoteroCropResponse>([&] { return client->page(paper, 7); });
    EXPECT_EQ(itemsOf(plugin.requests().last()).size(), 5);
    EXPECT_EQ(itemsOf(plugin.requests().last()).last(), (std::pair<QString, QString>{"mode", "page"}));

    // A key holding query delimiters stays one value.
    const ZoteroLaneIdentity hostile{1, QStringLiteral("A&libraryID=9#x+y")};
    run<ZoteroCropResponse>([&] {
        return client->crop(hostile, {2, {1, 2, 123456789, 0.00001}, 4, ZoteroCropMode::rect});
    });
    const auto items = itemsOf(plugin.requests().last());
    EXPECT_EQ(items.at(2), (std::pair<QString, QString>{"attachmentKey", "A&libraryID=9#x+y"}));
    EXPECT_EQ(items.size(), 10);
    EXPECT_EQ(items.at(6).second, "1.2345679e+08");
    EXPECT_EQ(items.at(7).second, "1e-05");
}

TEST_F(ZoteroLaneClientTest, AMissingOrBlankTokenSendsNothing) {
    struct Case {
        const char* name;
        std::function<QString()> load;
        const char* action;
    };
    const QList<Case> cases{
        {"no token file", []() -> QString { throw Error(QStringLiteral("no file")); }, "pairing_token_unavailable"},
        {"only white space", [] { return QStringLiteral("  \n"); }, "pairing_token_empty"},
    };
    for (const Case& c : cases) {
        test::LogCapture logs;
        ZoteroLaneClient tokenless(plugin.baseURL(), ZoteroLaneTransport::live(), {}, {c.load}, &clock);
        auto r = run<ZoteroResolveResponse>([&] { return tokenless.resolve(paper, {}); });
        const auto* error = r->errorAs<ZoteroLaneError>();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->description(), "Zotero lane resolve contract mismatch: Zotero pairing token is unavailable");
        const QList<QJsonObject> records = logs.records();
        ASSERT_EQ(records.size(), 1) << c.name;
        EXPECT_EQ(records.first().value("action").toString(), c.action);
        EXPECT_EQ(records.first().value("stage").toString(), "resolve");
    }
    EXPECT_TRUE(plugin.requests().isEmpty());

    ZoteroLaneTransport unpaired = ZoteroLaneTransport::live();
    unpaired.requiresPairingToken = false;
    bool asked = false;
    ZoteroLaneClient open(plugin.baseURL(), unpaired, {}, {[&] {
                              asked = true;
                              return QStringLiteral("t");
                          }},
                          &clock);
    run<ZoteroContextResponse>([&] { return open.fetchContext(); });
    EXPECT_FALSE(asked);
    EXPECT_FALSE(plugin.requests().last().header("X-Ostrel-Token"));
}

TEST_F(ZoteroLaneClientTest, EachKindOfBadReplyIsOneLaneErrorOfItsStage) {
    using Response = test::FakeZoteroPlugin::Response;
    struct Case {
        const char* name;
        Response reply;
        QString description; // empty: only the kind is checked
        ZoteroLaneError::Kind kind;
    };
    const auto body = [](const QJsonObject& o) { return Response::json(200, QJsonDocument(o).toJson()); };
    const QList<Case> cases{
        {"a refusal without message", body(test::FakeZoteroPlugin::errorReply("no_reader")),
         "Zotero lane context failed with no_reader.", ZoteroLaneError::Kind::plugin},
        {"a refusal with message", body(test::FakeZoteroPlugin::errorReply("no_reader", QStringLiteral("closed"))),
         "Zotero lane context failed with no_reader: closed", ZoteroLaneError::Kind::plugin},
        {"an unknown error code",
         body(test::FakeZoteroPlugin::errorReply("exploded")),
         {},
         ZoteroLaneError::Kind::invalidContract},
        {"no ok flag", body(QJsonObject{{"schemaVersion", "x"}}), {}, ZoteroLaneError::Kind::invalidContract},
        {"ok as a string", body(QJsonObject{{"ok", "true"}}), {}, ZoteroLaneError::Kind::invalidContract},
        {"not JSON", Response::text(200, "<html>"), {}, ZoteroLaneError::Kind::invalidContract},
        {"HTTP 404", Response::json(404, "{}"), "Zotero lane context returned HTTP 404.",
         ZoteroLaneError::Kind::httpStatus},
        {"a dropped connection", Response::drop(), {}, ZoteroLaneError::Kind::transport},
        {"a reply after the deadline", body(test::FakeZoteroPlugin::contextReply()).after(400ms),
         "Zotero lane context timed out.", ZoteroLaneError::Kind::timeout},
    };
    for (const Case& c : cases) {
        plugin.serve("/ostrel/context", c.reply);
        const auto fetch = [&] { return client->fetchContext(); };
        auto r = c.kind == ZoteroLaneError::Kind::timeout
                     ? runPastTheDeadline<ZoteroContextResponse>(fetch, QStringLiteral("/ostrel/context"))
                     : run<ZoteroContextResponse>(fetch);
        const auto* error = r->errorAs<ZoteroLaneError>();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind(), c.kind) << c.name << ": " << error->description().toStdString();
        EXPECT_EQ(error->stage(), ZoteroLaneStage::context) << c.name;
        if (!c.description.isEmpty()) {
            EXPECT_EQ(error->description(), c.description) << c.name;
        }
    }

    plugin.serve("/ostrel/crop", Response::json(404, "{}"));
    auto crop = run<ZoteroCropResponse>([&] { return client->crop(paper, {}); });
    EXPECT_EQ(crop->errorAs<ZoteroLaneError>()->description(), "Zotero lane crop returned HTTP 404.");

    ZoteroLaneClient nobody(QUrl("http://127.0.0.1:1"), ZoteroLaneTransport::live(), {},
                            {[] { return QStringLiteral("t"); }}, &clock);
    auto refused = run<ZoteroStructureResponse>([&] { return nobody.structure(paper); });
    ASSERT_TRUE(refused->errorAs<ZoteroLaneError>());
    EXPECT_EQ(refused->errorAs<ZoteroLaneError>()->kind(), ZoteroLaneError::Kind::transport);
}

TEST_F(ZoteroLaneClientTest, ThePairingTokenNeverGoesThroughAProxy) {
    // A proxy set up for the whole program (or read from the environment) is not the lane's.
    const QNetworkProxy before = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1));
    auto r = run<ZoteroContextResponse>([&] { return client->fetchContext(); });
    QNetworkProxy::setApplicationProxy(before);
    ASSERT_TRUE(r->value) << describe(r->error).toStdString();
    ASSERT_EQ(plugin.requests().size(), 1);
    EXPECT_EQ(plugin.requests().first().header("X-Ostrel-Token"), QByteArray("pairing-token"));
}

TEST_F(ZoteroLaneClientTest, ALateReplyIsDiscardedAndCancellationStaysCancellation) {
    plugin.serve("/ostrel/resolve", QJsonObject{{"ok", true}, {"hit", QJsonObject{{"found", true}}}}, 400ms);
    auto late = runPastTheDeadline<ZoteroResolveResponse>([&] { return client->resolve(paper, {}); },
                                                          QStringLiteral("/ostrel/resolve"));
    ASSERT_TRUE(late->errorAs<ZoteroLaneError>());
    EXPECT_EQ(*late->errorAs<ZoteroLaneError>(), ZoteroLaneError::timeout(ZoteroLaneStage::resolve));

    plugin.serve("/ostrel/structure", QJsonObject{{"ok", true}}, 800ms);
    CancellationToken token;
    auto cancelled = test::startTask([&] { return client->structure(paper, token); });
    ASSERT_TRUE(test::waitUntil([&] { return !plugin.requestsTo("/ostrel/structure").isEmpty(); }));
    token.cancel();
    ASSERT_TRUE(cancelled->waitFinished());
    EXPECT_TRUE(cancelled->errorAs<CancellationError>()) << describe(cancelled->error).toStdString();
}

TEST(ZoteroPairingTokenTest, IsReadFromTheApplicationFolderEachTime) {
    const QString path = AppPaths::shared().applicationSupport() + "/zotero-pairing.token";
    QDir().mkpath(AppPaths::shared().applicationSupport());
    QFile::remove(path);
    const ZoteroPairingTokenProvider live = ZoteroPairingTokenProvider::live();
    EXPECT_THROW(live.load(), Error);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("token-1\n");
    file.close();
    EXPECT_EQ(live.load(), "token-1\n");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("\xff\xfe");
    file.close();
    EXPECT_THROW(live.load(), Error) << "not UTF-8";
}
