#include "backend/DictalineDeixisTransport.h"

#include "backend/DictalineDeixisRecords.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/MainActor.h"
#include "runtime/SerialQueue.h"
#include "runtime/Task.h"
#include "transport/BackendRequest.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QStringDecoder>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <QtEndian>

#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

namespace ostrel {

namespace {

using CloseCode = QWebSocketProtocol::CloseCode;

const QString kProtocolMismatch = QStringLiteral("protocol_mismatch");
const QString kEncodeFailed = QStringLiteral("encode_failed");
const QString kSocketClosed = QStringLiteral("socket_closed");
const QString kSendFailed = QStringLiteral("send_failed");

bool isRetryable(const QString& code) { return code == kSocketClosed || code == kSendFailed; }

// A socket we stopped using gets this long to finish its closing handshake.
constexpr auto kRetireGrace = std::chrono::seconds(5);

QByteArray encodeMessage(const QJsonObject& message) { return QJsonDocument(message).toJson(QJsonDocument::Compact); }

QString base64LittleEndian(const std::vector<qint16>& samples) {
    QByteArray bytes(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
    for (std::size_t i = 0; i < samples.size(); ++i) qToLittleEndian<qint16>(samples[i], bytes.data() + 2 * i);
    return QString::fromLatin1(bytes.toBase64());
}

// The client refuses a handshake whose server picked a protocol it never offered; the socket
// then reports an error without ever opening. That is a protocol mismatch, not a lost line.
bool isProtocolRejection(const QString& errorString) {
    return errorString.contains(QStringLiteral("has chosen protocol"), Qt::CaseInsensitive);
}

} // namespace

struct DictalineDeixisTransport::Core {
    std::weak_ptr<Core> self;
    std::weak_ptr<DelegateSlot> delegateSlot;
    std::atomic<bool> released{false};

    QString endpointPath;
    std::shared_ptr<Executor> audioQueue;
    AccessTokenProvider accessTokenProvider;
    std::shared_ptr<BackendSessionProvider> sessionProvider;
    const PCMAudioFormat outputFormat{16000, 1, PCMSampleFormat::int16};

    // The socket stands for both the WebSocket task and its session: it owns its connection.
    QPointer<QWebSocket> webSocketTask;
    QObject* socketParent = nullptr; // lives on the queue; parent of current and retiring sockets

    bool didBegin = false;
    std::optional<QString> turnID;
    QString timeOrigin;
    std::optional<QDateTime> turnStartedAt;
    std::unique_ptr<PCMAudioConverter> converter;
    std::vector<qint16> pcmAccumulator;
    qint64 totalSamplesEmitted = 0;
    std::optional<qint64> timelineOffsetSamples;
    qint64 nextSeq = 0;
    bool socketReady = false;
    bool didEnd = false;
    bool didFail = false;
    bool didComplete = false;
    bool didTerminateNotified = false;
    std::deque<QByteArray> pendingFrames;
    qint64 droppedChunkCount = 0;
    quint64 generation = 0;
    qint64 connectAttemptCount = 0;

    // ---- posting ------------------------------------------------------------------------

    template <class F>
    void post(F fn) {
        audioQueue->post([weak = self, fn = std::move(fn)]() mutable {
            if (auto core = weak.lock(); core && !core->released) fn(*core);
        });
    }

    void tellDelegate(std::function<void(DictalineDeixisTransportDelegate&)> call) {
        const auto main = Executor::main();
        if (!main) return;
        main->post([slot = delegateSlot, call = std::move(call)] {
            const auto s = slot.lock();
            if (!s) return;
            std::shared_ptr<DictalineDeixisTransportDelegate> delegate;
            {
                std::lock_guard lock(s->mutex);
                delegate = s->delegate.lock();
            }
            if (delegate) call(*delegate);
        });
    }

    // ---- turn ---------------------------------------------------------------------------

    void begin(QString id, QString origin, QDateTime startedAt) {
        if (didBegin || didFail) return;
        didBegin = true;
        turnID = std::move(id);
        timeOrigin = std::move(origin);
        turnStartedAt = startedAt.isValid() ? std::optional<QDateTime>(startedAt) : std::nullopt;
        nextSeq = 0;
        totalSamplesEmitted = 0;
        timelineOffsetSamples.reset();
        pcmAccumulator.clear();
        pendingFrames.clear();
        socketReady = didEnd = didComplete = false;

        const auto provider = sessionProvider ? sessionProvider : BackendSessionProvider::current();
        const std::optional<QUrl> url = webSocketURL(provider->backendBaseURL(), endpointPath);
        ++connectAttemptCount;
        if (!url) {
            fail(kSocketClosed); // nothing to connect to
            return;
        }
        AccessTokenProvider tokens = accessTokenProvider;
        if (!tokens) {
            tokens = [provider]() -> QCoro::Task<std::optional<QString>> {
                co_await mainActor();
                co_return co_await provider->currentAccessToken();
            };
        }
        spawn([tokens, weak = self, queue = audioQueue, attempt = generation, target = *url]() -> QCoro::Task<void> {
            std::optional<QString> token;
            try {
                token = co_await tokens();
            } catch (...) {
                logFailure("deixis access token");
                token.reset(); // no token: the backend's answer decides
            }
            queue->post([weak, attempt, target, token] {
                if (auto core = weak.lock(); core && !core->released) core->open(attempt, target, token);
            });
        });
    }

    void open(quint64 attempt, const QUrl& url, const std::optional<QString>& token) {
        if (attempt != generation || didFail || webSocketTask) return;
        if (!socketParent) socketParent = new QObject;
        auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, socketParent);
        const QPointer<QWebSocket> task(socket);
        QObject::connect(socket, &QWebSocket::connected, socket,
                         [this, task] { post([task](Core& c) { c.opened(task); }); });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [this, task] {
            // Without a close frame the socket still reports the default 1000.
            const bool clean = task && task->error() == QAbstractSocket::UnknownSocketError;
            const int code = clean ? task->closeCode() : CloseCode::CloseCodeAbnormalDisconnection;
            post([task, code](Core& c) { c.closed(task, code); });
        });
        QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
                         [this, task](QAbstractSocket::SocketError) {
                             const bool rejected = task && isProtocolRejection(task->errorString());
                             post([task, rejected](Core& c) { c.failedBeforeOpen(task, rejected); });
                         });

        QNetworkRequest request(url);
        if (token && !token->isEmpty()) request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({QString::fromLatin1(kSubprotocol)});
        webSocketTask = socket;
        socket->open(request, options);
    }

    void audio(const PCMAudioBuffer& buffer, const QDateTime& capturedAt) {
        if (didEnd || didFail || !turnID) return;
        if (!timelineOffsetSamples && turnStartedAt && capturedAt.isValid()) {
            const double rate = std::isfinite(buffer.format.sampleRate) ? std::max(buffer.format.sampleRate, 1.0) : 1.0;
            const double duration = static_cast<double>(buffer.frameCount()) / rate;
            const double sinceStart = static_cast<double>(turnStartedAt->msecsTo(capturedAt)) / 1000.0 - duration;
            const double samples = std::min(std::max(sinceStart, 0.0) * outputFormat.sampleRate, 1e15);
            timelineOffsetSamples = std::llround(samples); // halves away from zero
        }
        std::optional<std::vector<qint16>> converted = convert(buffer);
        if (!converted) return;
        pcmAccumulator.insert(pcmAccumulator.end(), converted->begin(), converted->end());
        std::size_t taken = 0;
        while (pcmAccumulator.size() - taken >= static_cast<std::size_t>(kChunkSamples)) {
            sendChunk(
                std::vector<qint16>(pcmAccumulator.begin() + taken, pcmAccumulator.begin() + taken + kChunkSamples));
            taken += kChunkSamples;
        }
        pcmAccumulator.erase(pcmAccumulator.begin(), pcmAccumulator.begin() + taken);
    }

    std::optional<std::vector<qint16>> convert(const PCMAudioBuffer& buffer) {
        if (!converter || converter->inputFormat() != buffer.format)
            converter = PCMAudioConverter::make(buffer.format, outputFormat);
        if (!converter) return std::nullopt;
        const qint64 frames = buffer.frameCount();
        if (frames == 0) return std::vector<qint16>{};
        const double capacity = outputFormat.sampleRate / buffer.format.sampleRate * static_cast<double>(frames) + 16;
        // Out of range is no result, never a wrapped size.
        if (!(capacity >= 1) || capacity > static_cast<double>(std::numeric_limits<quint32>::max()))
            return std::nullopt;
        return converter->convert(buffer, static_cast<quint32>(capacity));
    }

    void sendChunk(const std::vector<qint16>& samples) {
        if (!turnID) return;
        const qint64 first = timelineOffsetSamples.value_or(0) + totalSamplesEmitted;
        const qint64 last = first + static_cast<qint64>(samples.size());
        totalSamplesEmitted += static_cast<qint64>(samples.size());
        DictalineDeixisAudioChunkMessage m;
        m.turnID = *turnID;
        m.seq = nextSeq++;
        m.t0Ms = DictalineDeixisAudioChunkMessage::milliseconds(first);
        m.t1Ms = DictalineDeixisAudioChunkMessage::milliseconds(last);
        m.audioB64 = base64LittleEndian(samples);
        sendEncoded(encodeMessage(m.toJson()), true);
    }

    void end() {
        if (didEnd || didFail) return;
        didEnd = true;
        if (!pcmAccumulator.empty()) {
            const std::vector<qint16> rest = std::move(pcmAccumulator);
            pcmAccumulator.clear();
            sendChunk(rest);
        }
        if (!turnID) return;
        DictalineDeixisEndMessage m;
        m.turnID = *turnID;
        m.lastSeq = nextSeq - 1;
        sendEncoded(encodeMessage(m.toJson()), true);
    }

    void cancelTurn() {
        ++generation;
        if (turnID && socketReady && !didFail && webSocketTask) {
            DictalineDeixisCancelMessage m;
            m.turnID = *turnID;
            try {
                webSocketTask->sendTextMessage(utf8Text(encodeMessage(m.toJson())));
            } catch (const DictalineDeixisTransportEncodingError&) {
            }
        }
        didFail = true;
        closeWith(CloseCode::CloseCodeGoingAway);
    }

    // ---- sending ------------------------------------------------------------------------

    void sendEncoded(const QByteArray& bytes, bool mayWait) {
        if (didFail) return;
        if (socketReady && webSocketTask) {
            QString text;
            try {
                text = utf8Text(bytes);
            } catch (const DictalineDeixisTransportEncodingError&) {
                fail(kEncodeFailed);
                return;
            }
            sendText(text, bytes.size());
        } else if (!socketReady && mayWait) {
            pendingFrames.push_back(bytes);
            if (pendingFrames.size() > static_cast<std::size_t>(kMaxPendingFrames)) {
                pendingFrames.pop_front();
                ++droppedChunkCount;
            }
        }
    }

    // A short write means the frame did not go out; the failure is handled as a later event.
    void sendText(const QString& text, qsizetype byteCount) {
        const qint64 sent = webSocketTask->sendTextMessage(text);
        if (sent < byteCount)
            post([](Core& c) {
                if (!c.didFail && !c.didComplete) c.fail(kSendFailed);
            });
    }

    void sendStart() {
        if (!webSocketTask || didFail || !turnID) return;
        DictalineDeixisStartMessage m;
        m.turnID = *turnID;
        m.timeOrigin = timeOrigin;
        const QByteArray bytes = encodeMessage(m.toJson());
        QString text;
        try {
            text = utf8Text(bytes);
        } catch (const DictalineDeixisTransportEncodingError&) {
            return;
        }
        sendText(text, bytes.size());
    }

    // ---- socket events ------------------------------------------------------------------

    bool isCurrent(const QPointer<QWebSocket>& task) const { return task && task == webSocketTask; }

    void opened(const QPointer<QWebSocket>& task) {
        if (!isCurrent(task) || didFail) return;
        if (task->subprotocol() != QLatin1String(kSubprotocol)) {
            fail(kProtocolMismatch);
            return;
        }
        sendStart();
        socketReady = true;
        std::deque<QByteArray> waiting;
        waiting.swap(pendingFrames);
        for (const QByteArray& frame : waiting) sendEncoded(frame, false);
    }

    void closed(const QPointer<QWebSocket>& task, int code) {
        if (!isCurrent(task)) return;
        if (didComplete || (didEnd && code == CloseCode::CloseCodeNormal)) {
            closeWith(CloseCode::CloseCodeNormal);
            didComplete = true; // the backend finished the turn
        } else if (!didFail) {
            fail(kSocketClosed);
        }
    }

    // Errors of an open socket end in a disconnect, which the close rule handles.
    void failedBeforeOpen(const QPointer<QWebSocket>& task, bool protocolRejected) {
        if (!isCurrent(task) || socketReady || task->state() == QAbstractSocket::ConnectedState) return;
        fail(protocolRejected ? kProtocolMismatch : kSocketClosed);
    }

    // ---- closing ------------------------------------------------------------------------

    static void retire(QWebSocket* socket, CloseCode code) {
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
            return;
        }
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        socket->close(code);
        Clock::shared().after(kRetireGrace, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }

    void closeWith(CloseCode code) {
        if (QWebSocket* socket = webSocketTask.data()) {
            webSocketTask.clear();
            retire(socket, code);
        }
        socketReady = false;
        pendingFrames.clear();
        pcmAccumulator.clear();
        if (!didTerminateNotified && !didComplete && turnID) {
            didTerminateNotified = true;
            tellDelegate([id = *turnID](DictalineDeixisTransportDelegate& d) { d.deixisTransportDidTerminate(id); });
        }
    }

    void fail(const QString& code) {
        if (didFail || didComplete) return;
        didFail = true;
        closeWith(CloseCode::CloseCodeGoingAway);
        if (!turnID) return;
        tellDelegate([id = *turnID, code, retryable = isRetryable(code)](DictalineDeixisTransportDelegate& d) {
            d.deixisTransportDidFail(id, code, retryable);
        });
    }

    // On the queue, when the transport goes away: no reports, sockets closed as they are.
    void shutdown() {
        if (webSocketTask) {
            webSocketTask->close(CloseCode::CloseCodeGoingAway);
            webSocketTask->flush();
        }
        delete socketParent;
        socketParent = nullptr;
    }
};

// ---- transport ------------------------------------------------------------------------------

DictalineDeixisTransport::DictalineDeixisTransport(QString endpointPath, AccessTokenProvider accessTokenProvider,
                                                   std::shared_ptr<BackendSessionProvider> sessionProvider)
    : delegate_(std::make_shared<DelegateSlot>()),
      audioQueue_(std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.dictaline.deixis"))),
      core_(std::make_shared<Core>()) {
    core_->self = core_;
    core_->delegateSlot = delegate_;
    core_->endpointPath = std::move(endpointPath);
    core_->audioQueue = audioQueue_->executor();
    core_->accessTokenProvider = std::move(accessTokenProvider);
    core_->sessionProvider = std::move(sessionProvider);
}

DictalineDeixisTransport::~DictalineDeixisTransport() {
    core_->released = true; // work still queued does nothing
    // The core owns objects of the queue's thread: it ends there.
    audioQueue_->sync([core = std::move(core_)]() mutable {
        core->shutdown();
        core.reset();
    });
    audioQueue_.reset();
}

template <class F>
void DictalineDeixisTransport::onQueue(F fn) const {
    audioQueue_->async([weak = std::weak_ptr<Core>(core_), fn = std::move(fn)]() mutable {
        if (auto core = weak.lock(); core && !core->released) fn(*core);
    });
}

std::shared_ptr<DictalineDeixisTransportDelegate> DictalineDeixisTransport::deixisDelegate() const {
    std::lock_guard lock(delegate_->mutex);
    return delegate_->delegate.lock();
}

void DictalineDeixisTransport::setDeixisDelegate(std::weak_ptr<DictalineDeixisTransportDelegate> delegate) {
    std::lock_guard lock(delegate_->mutex);
    delegate_->delegate = std::move(delegate);
}

void DictalineDeixisTransport::beginTurn(QString turnID, QString timeOrigin, QDateTime turnStartedAt) {
    onQueue([turnID = std::move(turnID), timeOrigin = std::move(timeOrigin), turnStartedAt](Core& c) mutable {
        c.begin(std::move(turnID), std::move(timeOrigin), turnStartedAt);
    });
}

void DictalineDeixisTransport::appendAudio(PCMAudioBuffer buffer, QDateTime capturedAt) {
    onQueue([buffer = std::move(buffer), capturedAt](Core& c) { c.audio(buffer, capturedAt); });
}

void DictalineDeixisTransport::endTurn() {
    onQueue([](Core& c) { c.end(); });
}

void DictalineDeixisTransport::cancel() {
    onQueue([](Core& c) { c.cancelTurn(); });
}

DictalineDeixisTransport::Snapshot DictalineDeixisTransport::snapshot() const {
    const Core* c = core_.get();
    return audioQueue_->sync([c] {
        Snapshot s;
        s.socketReady = c->socketReady;
        s.didEnd = c->didEnd;
        s.didFail = c->didFail;
        s.didComplete = c->didComplete;
        s.didTerminateNotified = c->didTerminateNotified;
        s.nextSeq = c->nextSeq;
        s.totalSamplesEmitted = c->totalSamplesEmitted;
        s.timelineOffsetSamples = c->timelineOffsetSamples;
        s.pendingFrameCount = static_cast<int>(c->pendingFrames.size());
        s.droppedChunkCount = c->droppedChunkCount;
        s.generation = c->generation;
        s.connectAttemptCount = c->connectAttemptCount;
        return s;
    });
}

std::optional<QUrl> DictalineDeixisTransport::webSocketURL(const QString& baseURL, const QString& endpointPath) {
    std::optional<QUrl> url = backendURL(baseURL, endpointPath);
    if (!url) return std::nullopt;
    const QString scheme = url->scheme().toLower();
    if (scheme == QLatin1String("https"))
        url->setScheme(QStringLiteral("wss"));
    else if (scheme == QLatin1String("http"))
        url->setScheme(QStringLiteral("ws"));
    else if (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))
        return std::nullopt;
    if (url->host().isEmpty()) return std::nullopt;
    return url;
}

QString DictalineDeixisTransport::utf8Text(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) throw DictalineDeixisTransportEncodingError::invalidUTF8();
    return text;
}

} // namespace ostrel
