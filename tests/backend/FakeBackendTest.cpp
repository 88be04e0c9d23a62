// The fake backend itself: streamed replies arrive piece by piece, and WebSocket upgrades work.

#include "support/backend/FakeBackend.h"
#include "support/runtime/TestSupport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;
using test::FakeBackend;

namespace {

TEST(FakeBackendTest, AHeldStreamReachesTheClientChunkByChunk) {
    FakeBackend backend;
    backend.enqueue("/api/qa/stream", FakeBackend::Reply::held());
    QNetworkAccessManager network;
    QNetworkRequest request(backend.url("/api/qa/stream?x=1"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray(R"({"q":1})")));
    QByteArray received;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { received += reply->readAll(); });

    FakeBackend::Exchange* exchange = backend.waitForHeld();
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->request().path(), "/api/qa/stream");
    EXPECT_EQ(exchange->request().target, "/api/qa/stream?x=1");
    EXPECT_EQ(exchange->request().json().value("q"), 1);

    exchange->writeHead(200, {{"Content-Type", "text/event-stream"}});
    exchange->writeChunk("event: delta\r\ndata: {\"t\":\"a\"}\r\n\r\n");
    ASSERT_TRUE(test::waitUntil([&] { return received == "event: delta\r\ndata: {\"t\":\"a\"}\r\n\r\n"; }));
    EXPECT_FALSE(reply->isFinished());

    exchange->writeChunk("data: [DONE]\r\n\r\n");
    exchange->end();
    ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
    received += reply->readAll();
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_TRUE(received.endsWith("data: [DONE]\r\n\r\n"));
}

TEST(FakeBackendTest, ScriptedEventStreamsKeepTheirBytes) {
    FakeBackend backend;
    backend.enqueue("/sse", FakeBackend::Reply::eventStream({{"data: 1\r\n", 0ms}, {"\r\ndata: 2\r\n\r\n", 20ms}}));
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(backend.url("/sse"))));
    ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->readAll(), "data: 1\r\n\r\ndata: 2\r\n\r\n");
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), "text/event-stream");
}

TEST(FakeBackendTest, AcceptsWebSocketsWithAnAgreedSubprotocol) {
    FakeBackend backend;
    backend.acceptWebSockets("/ws", {"dictaline.deixis.v1"});
    QWebSocket client;
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({"other.v0", "dictaline.deixis.v1"});
    QNetworkRequest request(backend.webSocketURL("/ws?turn=1"));
    request.setRawHeader("Authorization", "Bearer ws-token");
    client.open(request, options);
    ASSERT_TRUE(backend.waitForWebSockets(1));
    ASSERT_TRUE(test::waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    EXPECT_EQ(client.subprotocol(), "dictaline.deixis.v1");
    ASSERT_EQ(backend.requests().size(), 1);
    EXPECT_EQ(backend.requests()[0].header("Authorization"), "Bearer ws-token");

    QStringList messages;
    QObject::connect(backend.webSockets()[0], &QWebSocket::textMessageReceived,
                     [&](const QString& m) { messages.append(m); });
    client.sendTextMessage(R"({"v":1,"type":"start"})");
    ASSERT_TRUE(test::waitUntil([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages[0], R"({"v":1,"type":"start"})");
    client.close();
}

} // namespace
