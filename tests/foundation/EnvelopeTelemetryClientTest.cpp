#include "foundation/EnvelopeTelemetryClient.h"

#include "runtime/ServiceRegistry.h"
#include "support/foundation/ScriptedHttpServer.h"
#include "support/runtime/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(EnvelopeTelemetryClientDSN, AcceptsOnlyKeyHostAndNumericProject) {
    const auto full = EnvelopeTelemetryClient::parseDSN("https://0123abcd@ingest.example.test/42");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->envelopeURL.toString(), "https://ingest.example.test/api/42/envelope/");
    EXPECT_EQ(full->publicKey, "0123abcd");
    EXPECT_EQ(EnvelopeTelemetryClient::parseDSN("http://k@127.0.0.1:8080/relay/7")->envelopeURL.toString(),
              "http://127.0.0.1:8080/relay/api/7/envelope/");

    for (const char* bad : {"", "   ", "https://ingest.example.test/42", "https://k@/42", "https://k@host/",
                            "https://k@host/project", "ftp://k@host/42", "not a url"})
        EXPECT_FALSE(EnvelopeTelemetryClient::parseDSN(bad)) << bad;
    EXPECT_NE(dynamic_cast<NullTelemetryClient*>(TelemetryClient::forDSN("").get()), nullptr);
    EXPECT_NE(dynamic_cast<EnvelopeTelemetryClient*>(TelemetryClient::forDSN("https://k@h.test/1").get()), nullptr);
}

TEST(EnvelopeTelemetryClient, PostsOneEnvelopePerEventWithItsAttachments) {
    test::ScriptedHttpServer server;
    server.setHandler([](const test::ScriptedHttpServer::Request&) {
        return std::optional(test::ScriptedHttpServer::Response::json(200, "{}"));
    });
    const QUrl base = server.url("/9");
    QUrl dsn = base;
    dsn.setUserName("pubkey");
    auto endpoint = EnvelopeTelemetryClient::parseDSN(dsn.toString());
    ASSERT_TRUE(endpoint);
    EnvelopeTelemetryClient client(*endpoint);

    EXPECT_FALSE(client.captureMessage("early", {})) << "nothing is taken before start";
    client.start(
        [](TelemetryOptions& o) { o.beforeSend = [](TelemetryEvent& e) { e.tags.insert("build_channel", "beta"); }; });
    client.setUser(QString("USER-1"));
    const QByteArray zip("PK\x03\x04\x00\nbinary", 12);
    ASSERT_TRUE(client.captureMessage("diagnostic_bundle_upload", [&](TelemetryScope& scope) {
        scope.setTag("diagnostic_id", "0a1b2c3d");
        scope.setContext("audio", {{"rms_max", "0.01000"}});
        scope.setLevel(TelemetryLevel::warning);
        scope.addAttachment({zip, "0a1b2c3d_logs_x.log", "text/plain"});
    }));
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1; }));

    const auto& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/9/envelope/");
    EXPECT_TRUE(request.header("x-sentry-auth").value_or("").contains("sentry_key=pubkey"));

    QByteArray body = request.body;
    auto nextLine = [&] {
        const qsizetype nl = body.indexOf('\n');
        QByteArray line = body.left(nl);
        body.remove(0, nl + 1);
        return line;
    };
    const QJsonObject header = QJsonDocument::fromJson(nextLine()).object();
    const QJsonObject eventItem = QJsonDocument::fromJson(nextLine()).object();
    EXPECT_EQ(eventItem["type"].toString(), "event");
    const QByteArray eventBytes = body.left(eventItem["length"].toInt());
    body.remove(0, eventBytes.size() + 1);
    const QJsonObject event = QJsonDocument::fromJson(eventBytes).object();
    EXPECT_EQ(event["event_id"].toString(), header["event_id"].toString());
    EXPECT_EQ(event["message"].toObject()["formatted"].toString(), "diagnostic_bundle_upload");
    EXPECT_EQ(event["level"].toString(), "warning");
    EXPECT_EQ(event["tags"].toObject(), (QJsonObject{{"diagnostic_id", "0a1b2c3d"}, {"build_channel", "beta"}}));
    EXPECT_EQ(event["contexts"].toObject()["audio"].toObject()["rms_max"].toString(), "0.01000");
    EXPECT_EQ(event["user"].toObject()["id"].toString(), "USER-1");

    const QJsonObject attachmentItem = QJsonDocument::fromJson(nextLine()).object();
    EXPECT_EQ(attachmentItem["type"].toString(), "attachment");
    EXPECT_EQ(attachmentItem["filename"].toString(), "0a1b2c3d_logs_x.log");
    EXPECT_EQ(attachmentItem["content_type"].toString(), "text/plain");
    EXPECT_EQ(body.left(attachmentItem["length"].toInt()), zip);
}

} // namespace
