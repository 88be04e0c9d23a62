#include "backend/DictalineDeixisTransport.h"

#include "runtime/MainActor.h"
#include "support/runtime/TestSupport.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace ostrel;
using namespace ostrel::test;

namespace {

const QString kPath = QStringLiteral("/api/dictaline/deixis");
const QString kTurn = QStringLiteral("turn-1");
const QDateTime kStart(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);

QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

// The backend's side: one WebSocket peer on loopback, recording what the client sends.
class DeixisServer {
public:
    explicit DeixisServer(QStringList subprotocols)
        : server_(QStringLiteral("deixis-test"), QWebSocketServer::NonSecureMode) {
        server_.setSupportedSubprotocols(subprotocols);
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
            QWebSocket* s = server_.nextPendingConnection();
            s->setParent(&server_);
            socket = s;
            ++connections;
            path = s->requestUrl().path();
            authorization = s->request().rawHeader("Authorization");
            subprotocol = s->subprotocol();
            QObject::connect(s, &QWebSocket::textMessageReceived, [this](const QString& m) {
                messages.push_back(QJsonDocument::fromJson(m.toUtf8()).object());
            });
            QObject::connect(s, &QWebSocket::disconnected, [this, s] {
                peerCloseCode = s->error() == QAbstractSocket::UnknownSocketError ? int(s->closeCode()) : 1006;
            });
        });
    }

    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    void pauseAccepting() { server_.pauseAccepting(); }
    void resumeAccepting() { server_.resumeAccepting(); }

    QList<QJsonObject> ofType(const char* type) const {
        QList<QJsonObject> out;
        for (const QJsonObject& m : messages)
            if (m.value(QStringLiteral("type")).toString() == QLatin1String(type)) out.push_back(m);
        return out;
    }

    QWebSocketServer server_;
    QPointer<QWebSocket> socket;
    int connections = 0;
    QString path;
    QByteArray authorization;
    QString subprotocol;
    QList<QJsonObject> messages;
    std::optional<int> peerCloseCode;
};

// Completes the handshake naming a protocol the client never offered.
class WrongProtocolServer {
public:
    WrongProtocolServer() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* c = server_.nextPendingConnection(); // a child of the server
            QObject::connect(c, &QTcpSocket::readyRead, [c] {
                const QByteArray request = c->readAll();
                const qsizetype at = request.indexOf("Sec-WebSocket-Key: ") + 19;
                const QByteArray key = request.mid(at, request.indexOf("\r\n", at) - at);
                const QByteArray accept =
                    QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                        .toBase64();
                c->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                         accept + "\r\nSec-WebSocket-Protocol: other\r\n\r\n");
            });
        });
    }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

private:
    QTcpServer server_;
};

struct Report {
    QString kind; // "terminate" or the failure code
    QString turnID;
    bool retryable = false;
    friend bool operator==(const Report&, const Report&) = default;
};

void PrintTo(const Report& r, std::ostream* os) {
    *os << r.kind.toStdString() << "(" << r.turnID.toStdString() << (r.retryable ? ", retryable)" : ")");
}

class RecordingDelegate final : public DictalineDeixisTransportDelegate {
public:
    void deixisTransportDidFail(const QString& turnID, const QString& code, bool retryable) override {
        offMain += !isMainThread();
        reports.push_back({code, turnID, retryable});
    }
    void deixisTransportDidTerminate(const QString& turnID) override {
        offMain += !isMainThread();
        reports.push_back({QStringLiteral("terminate"), turnID});
    }
    std::vector<Report> reports;
    int offMain = 0;
};

const Report kTerminated{QStringLiteral("terminate"), kTurn};

struct Harness {
    explicit Harness(const QString& baseURL, std::optional<QString> token = QStringLiteral("tok"))
        : delegate(std::make_shared<RecordingDelegate>()),
          transport(kPath, {}, std::make_shared<FixedBackendSessionProvider>(baseURL, std::move(token))) {
        transport.setDeixisDelegate(delegate);
    }
    void begin() { transport.beginTurn(kTurn, QStringLiteral("origin-x"), kStart); }
    // Every report the queue has made so far, delivered.
    const std::vector<Report>& settledReports() {
        transport.snapshot();
        drainMain();
        return delegate->reports;
    }
    std::shared_ptr<RecordingDelegate> delegate;
    DictalineDeixisTransport transport;
};

std::vector<qint16> decodeSamples(const QJsonObject& chunk) {
    const QByteArray bytes = QByteArray::fromBase64(chunk.value(QStringLiteral("audio_b64")).toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    std::vector<qint16> out(static_cast<std::size_t>(bytes.size() / 2));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i);
    return out;
}

std::vector<qint16> ramp(int from, int count) {
    std::vector<qint16> out;
    for (int i = from; i < from + count; ++i) out.push_back(static_cast<qint16>((i * 37) % 65536 - 32768));
    return out;
}

bool opened(Harness& h) {
    return waitUntil([&] { return h.transport.snapshot().socketReady; });
}

} // namespace

TEST(DictalineDeixisTransport, StreamsOneTurnAsStartChunksAndEnd) {
    DeixisServer server({QStringLiteral("dictaline.deixis.v1")});
    Harness h(server.baseURL());
    h.begin();

    // 16 kHz 16-bit mono, 1600 samples (100 ms) per buffer; the first captured 0.5 s after the
    // start, so its audio begins at 0.4 s.
    std::vector<qint16> sent;
    const int sizes[] = {1600, 1600, 1600, 1600, 1000};
    QDateTime capturedAt = kStart.addMSecs(500);
    for (int n : sizes) {
        const std::vector<qint16> samples = ramp(int(sent.size()), n);
        sent.insert(sent.end(), samples.begin(), samples.end());
        h.transport.appendAudio(PCMAudioBuffer::fromInt16(16000, 1, samples), capturedAt);
        capturedAt = capturedAt.addMSecs(100);
    }
    h.transport.endTurn();
    ASSERT_TRUE(waitUntil([&] { return server.ofType("end").size() == 1; }));

    EXPECT_EQ(server.path, kPath);
    EXPECT_EQ(server.authorization, "Bearer tok");
    EXPECT_EQ(server.subprotocol, QStringLiteral("dictaline.deixis.v1"));
    ASSERT_EQ(server.messages.size(), 5);
    EXPECT_EQ(server.messages.front(), json(R"({"v":1,"type":"start","turn_id":"turn-1","codec":"pcm_s16le",
                                               "sample_rate_hz":16000,"channels":1,"time_origin":"origin-x"})"));
    const QList<QJsonObject> chunks = server.ofType("audio_chunk");
    ASSERT_EQ(chunks.size(), 3);
    // 6400 samples of offset; the last chunk ends at 13800 samples = 862.5 ms, truncated.
    const int expected[][4] = {{0, 400, 600, 3200}, {1, 600, 800, 3200}, {2, 800, 862, 1000}};
    std::vector<qint16> received;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject& c = chunks[i];
        EXPECT_EQ(c.value(QStringLiteral("turn_id")).toString(), kTurn);
        EXPECT_EQ(c.value(QStringLiteral("v")).toInt(), 1);
        EXPECT_EQ(c.value(QStringLiteral("seq")).toInt(), expected[i][0]);
        EXPECT_EQ(c.value(QStringLiteral("t0_ms")).toInt(), expected[i][1]);
        EXPECT_EQ(c.value(QStringLiteral("t1_ms")).toInt(), expected[i][2]);
        const std::vector<qint16> samples = decodeSamples(c);
        EXPECT_EQ(int(samples.size()), expected[i][3]);
        received.insert(received.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(server.messages.back(), json(R"({"v":1,"type":"end","turn_id":"turn-1","last_seq":2})"));

    // The backend closes normally after the end: the turn hears of the close, and of no failure.
    server.socket->close(QWebSocketProtocol::CloseCodeNormal);
    ASSERT_TRUE(waitUntil([&] { return !h.delegate->reports.empty(); }));
    EXPECT_EQ(h.settledReports(), std::vector<Report>{kTerminated});
    EXPECT_EQ(h.delegate->offMain, 0);
    EXPECT_TRUE(h.transport.snapshot().didComplete);
}

TEST(DictalineDeixisTransport, Resampled48kHzAudioLeavesIn200msChunks) {
    DeixisServer server({QStringLiteral("dictaline.deixis.v1")});
    Harness h(server.baseURL());
    h.begin();
    ASSERT_TRUE(opened(h));

    // 100 ms buffers of a stereo 48 kHz tone, each captured as it ends.
    std::vector<qint64> seqAfterBuffer;
    for (int b = 0; b < 10; ++b) {
        std::vector<float> frames;
        for (int i = 0; i < 4800; ++i) {
            const float v = 0.3f * float(std::sin(2 * std::numbers::pi * 440 * (b * 4800 + i) / 48000));
            frames.push_back(v);
            frames.push_back(v);
        }
        h.transport.appendAudio(PCMAudioBuffer::fromFloat(48000, 2, frames), kStart.addMSecs(100 * (b + 1)));
        seqAfterBuffer.push_back(h.transport.snapshot().nextSeq);
    }
    // About 1600 samples per buffer: a chunk goes out with about every second buffer.
    EXPECT_GE(seqAfterBuffer.back(), 4);
    EXPECT_LE(seqAfterBuffer.back(), 5);
    for (std::size_t i = 1; i < seqAfterBuffer.size(); ++i) EXPECT_LE(seqAfterBuffer[i] - seqAfterBuffer[i - 1], 1);
    EXPECT_EQ(h.transport.snapshot().timelineOffsetSamples, 0);

    ASSERT_TRUE(waitUntil([&] { return server.ofType("audio_chunk").size() == seqAfterBuffer.back(); }));
    const QList<QJsonObject> chunks = server.ofType("audio_chunk");
    for (int i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].value(QStringLiteral("seq")).toInt(), i);
        EXPECT_EQ(chunks[i].value(QStringLiteral("t0_ms")).toInt(), 200 * i);
        EXPECT_EQ(chunks[i].value(QStringLiteral("t1_ms")).toInt(), 200 * i + 200);
        EXPECT_EQ(decodeSamples(chunks[i]).size(), 3200u);
    }
}

TEST(DictalineDeixisTransport, ProtocolOtherThanDeixisFailsTheTurn) {
    struct Case {
        const char* name;
        QStringList offered; // by a standard server; empty: none
        bool rawWrongChoice; // a server that picks "other" anyway
    };
    const Case cases[] = {
        {"server speaks another protocol", {QStringLiteral("other")}, false},
        {"server names no protocol", {}, false},
        {"server picks an unoffered protocol", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeixisServer server(c.offered);
        WrongProtocolServer wrong;
        Harness h(c.rawWrongChoice ? wrong.baseURL() : server.baseURL());
        h.begin();
        h.transport.appendAudio(PCMAudioBuffer::fromInt16(16000, 1, ramp(0, 3200)), kStart.addMSecs(200));
        ASSERT_TRUE(waitUntil([&] { return h.delegate->reports.size() == 2; }));
        EXPECT_EQ(h.settledReports(),
                  (std::vector<Report>{kTerminated, {QStringLiteral("protocol_mismatch"), kTurn, false}}));
        if (!c.rawWrongChoice) {
            ASSERT_TRUE(waitUntil([&] { return server.peerCloseCode.has_value(); }));
            EXPECT_EQ(*server.peerCloseCode, 1001);
            EXPECT_TRUE(server.messages.isEmpty()); // not even the start message
        }
        const auto s = h.transport.snapshot();
        EXPECT_TRUE(s.didFail);
        EXPECT_EQ(s.pendingFrameCount, 0);
    }
}

TEST(DictalineDeixisTransport, CloseIsNormalOnlyAfterTheEndWithCode1000) {
    struct Case {
        const char* name;
        bool endFirst;
        std::optional<QWebSocketProtocol::CloseCode> code; // nullopt: the line drops, no close frame
        bool normal;
    };
    const Case cases[] = {
        {"1000 after the end", true, QWebSocketProtocol::CloseCodeNormal, true},
        {"1000 before the end", false, QWebSocketProtocol::CloseCodeNormal, false},
        {"1001 after the end", true, QWebSocketProtocol::CloseCodeGoingAway, false},
        {"dropped line after the end", true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeixisServer server({QStringLiteral("dictaline.deixis.v1")});
        Harness h(server.baseURL());
        h.begin();
        if (c.endFirst) h.transport.endTurn();
        ASSERT_TRUE(waitUntil([&] { return !server.ofType(c.endFirst ? "end" : "start").isEmpty(); }));
        if (c.code)
            server.socket->close(*c.code);
        else
            server.socket->abort();
        ASSERT_TRUE(waitUntil([&] { return h.delegate->reports.size() >= (c.normal ? 1u : 2u); }));
        std::vector<Report> expected{kTerminated};
        if (!c.normal) expected.push_back({QStringLiteral("socket_closed"), kTurn, true});
        EXPECT_EQ(h.settledReports(), expected);
    }
}

TEST(DictalineDeixisTransport, AtMost25MessagesWaitForTheSocket) {
    DeixisServer server({QStringLiteral("dictaline.deixis.v1")});
    server.pauseAccepting(); // the handshake waits until we let it through
    Harness h(server.baseURL());
    h.begin();
    for (int i = 0; i < 26; ++i)
        h.transport.appendAudio(PCMAudioBuffer::fromInt16(16000, 1, ramp(i * 3200, 3200)),
                                kStart.addMSecs(200 * (i + 1)));
    auto s = h.transport.snapshot();
    EXPECT_EQ(s.nextSeq, 26);
    EXPECT_EQ(s.pendingFrameCount, 25);
    EXPECT_EQ(s.droppedChunkCount, 1);

    server.resumeAccepting();
    ASSERT_TRUE(waitUntil([&] { return server.ofType("audio_chunk").size() == 25; }));
    h.transport.endTurn();
    ASSERT_TRUE(waitUntil([&] { return server.ofType("end").size() == 1; }));

    // The oldest went; the rest follow the start message in their order.
    ASSERT_EQ(server.messages.size(), 27);
    EXPECT_EQ(server.messages.front().value(QStringLiteral("type")).toString(), QStringLiteral("start"));
    for (int i = 1; i <= 25; ++i) EXPECT_EQ(server.messages[i].value(QStringLiteral("seq")).toInt(), i);
    EXPECT_EQ(server.messages.back().value(QStringLiteral("last_seq")).toInt(), 25);
    EXPECT_TRUE(h.settledReports().empty());
}

TEST(DictalineDeixisTransport, CancelSendsCancelOnceAndClosesGoingAway) {
    DeixisServer server({QStringLiteral("dictaline.deixis.v1")});
    Harness h(server.baseURL(), std::nullopt);
    h.begin();
    ASSERT_TRUE(opened(h));
    h.transport.appendAudio(PCMAudioBuffer::fromInt16(16000, 1, ramp(0, 3200)), kStart.addMSecs(200));
    h.transport.cancel();
    h.transport.cancel();
    h.transport.appendAudio(PCMAudioBuffer::fromInt16(16000, 1, ramp(0, 3200)), kStart.addMSecs(400));
    h.transport.endTurn();
    ASSERT_TRUE(waitUntil([&] { return server.peerCloseCode.has_value(); }));

    EXPECT_EQ(*server.peerCloseCode, 1001);
    EXPECT_TRUE(server.authorization.isEmpty()); // signed out: no credential at all
    ASSERT_EQ(server.messages.size(), 3);
    EXPECT_EQ(server.messages[1].value(QStringLiteral("seq")).toInt(), 0);
    EXPECT_EQ(server.messages[2], json(R"({"v":1,"type":"cancel","turn_id":"turn-1"})"));
    EXPECT_EQ(h.settledReports(), std::vector<Report>{kTerminated}); // a cancel is no failure
    const auto s = h.transport.snapshot();
    EXPECT_EQ(s.generation, 2u);
    EXPECT_EQ(s.nextSeq, 1);
    EXPECT_TRUE(s.didFail);
    EXPECT_FALSE(s.didEnd);
}

TEST(DictalineDeixisTransport, CancelBeforeTheSocketOpensNeverConnects) {
    DeixisServer server({QStringLiteral("dictaline.deixis.v1")});
    Harness h(server.baseURL());
    h.begin();
    h.transport.cancel();
    h.begin(); // a cancelled transport takes no new turn
    EXPECT_EQ(h.settledReports(), std::vector<Report>{kTerminated});
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(server.connections, 0);
    EXPECT_EQ(h.transport.snapshot().connectAttemptCount, 1);
}

TEST(DictalineDeixisTransport, WithoutABackendAddressTheTurnFailsAtOnce) {
    Harness h{QString()};
    h.begin();
    ASSERT_TRUE(waitUntil([&] { return h.delegate->reports.size() == 2; }));
    EXPECT_EQ(h.settledReports(), (std::vector<Report>{kTerminated, {QStringLiteral("socket_closed"), kTurn, true}}));
}

TEST(DictalineDeixisTransport, SocketAddressAndTextHelpers) {
    const std::pair<const char*, const char*> urls[] = {
        {"https://api.example.com", "wss://api.example.com/api/dictaline/deixis"},
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/api/dictaline/deixis"},
        {"wss://h.example", "wss://h.example/api/dictaline/deixis"},
        {"", ""},
        {"ftp://h.example", ""},
        {"not a url", ""},
    };
    for (const auto& [base, expected] : urls) {
        const std::optional<QUrl> url = DictalineDeixisTransport::webSocketURL(QString::fromLatin1(base), kPath);
        EXPECT_EQ(url ? url->toString() : QString(), QString::fromLatin1(expected)) << base;
    }

    EXPECT_EQ(DictalineDeixisTransport::utf8Text("{\"t\":\"\xc3\xa9\"}"), QStringLiteral(u"{\"t\":\"\u00e9\"}"));
    EXPECT_THROW(DictalineDeixisTransport::utf8Text("{\"t\":\"\xff\"}"), DictalineDeixisTransportEncodingError);
    EXPECT_THROW(DictalineDeixisTransport::utf8Text("\xc3"), DictalineDeixisTransportEncodingError); // cut short
}
