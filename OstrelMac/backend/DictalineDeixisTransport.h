#pragma once
// Streams the microphone audio of one pointing turn to the backend over a WebSocket
// (sub-protocol "dictaline.deixis.v1") as 16 kHz mono 16-bit PCM in JSON text messages: a
// start message once the socket is open, 200 ms audio chunks, then the end message (or cancel).
//
//   auto transport = std::make_shared<DictalineDeixisTransport>(QStringLiteral("/api/dictaline/deixis/ws"));
//   transport->setDeixisDelegate(turn);                 // a weak_ptr to the turn
//   transport->beginTurn(turnID, timeOrigin, startedAt);
//   transport->appendAudio(buffer, capturedAt);         // from the audio thread, any format
//   transport->endTurn();
//
// All state lives on the transport's serial queue; every operation returns at once. The
// delegate is told on the main thread. One turn per transport. Destroy it off its queue (the
// delegate callbacks run on the main thread, so that is where a turn drops it).

#include "backend/DictalineDeixisTransporting.h"
#include "runtime/Error.h"
#include "transport/BackendSessionProvider.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class SerialQueue;

class DictalineDeixisTransportEncodingError final : public Error {
public:
    enum class Case { invalidUTF8 };

    static DictalineDeixisTransportEncodingError invalidUTF8() { return DictalineDeixisTransportEncodingError(); }
    Case kind() const { return Case::invalidUTF8; }

private:
    DictalineDeixisTransportEncodingError() : Error(QStringLiteral("Encoded pointing message is not valid UTF-8")) {}
};

class DictalineDeixisTransport final : public DictalineDeixisTransporting {
public:
    using AccessTokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr const char* kSubprotocol = "dictaline.deixis.v1";
    static constexpr int kChunkSamples = 3200; // 200 ms at 16 kHz
    static constexpr int kMaxPendingFrames = 25;

    // `endpointPath` is appended to the backend's base URL (https becomes wss). Without a
    // token provider the session provider's token is asked on the main thread; without a
    // session provider, the installed one at the start of the turn.
    explicit DictalineDeixisTransport(QString endpointPath, AccessTokenProvider accessTokenProvider = {},
                                      std::shared_ptr<BackendSessionProvider> sessionProvider = nullptr);
    ~DictalineDeixisTransport() override;
    DictalineDeixisTransport(const DictalineDeixisTransport&) = delete;
    DictalineDeixisTransport& operator=(const DictalineDeixisTransport&) = delete;

    std::shared_ptr<DictalineDeixisTransportDelegate> deixisDelegate() const override;
    void setDeixisDelegate(std::weak_ptr<DictalineDeixisTransportDelegate> delegate) override;

    // Opens the socket with the access token as a bearer credential. A second call, or one
    // after cancel(), is ignored.
    void beginTurn(QString turnID, QString timeOrigin, QDateTime turnStartedAt) override;
    void appendAudio(PCMAudioBuffer buffer, QDateTime capturedAt) override;
    void endTurn() override;
    void cancel() override;

    // The counters and flags, read on the queue after the work queued before this call.
    struct Snapshot {
        bool socketReady = false;
        bool didEnd = false;
        bool didFail = false;
        bool didComplete = false;
        bool didTerminateNotified = false;
        qint64 nextSeq = 0;
        qint64 totalSamplesEmitted = 0;
        std::optional<qint64> timelineOffsetSamples;
        int pendingFrameCount = 0;
        qint64 droppedChunkCount = 0;
        quint64 generation = 0;
        qint64 connectAttemptCount = 0;
    };
    Snapshot snapshot() const;

    // base URL + path with the scheme turned into ws/wss; nullopt when that is no absolute
    // http(s) or ws(s) URL.
    static std::optional<QUrl> webSocketURL(const QString& baseURL, const QString& endpointPath);
    // The bytes as text; throws DictalineDeixisTransportEncodingError when they are not UTF-8.
    static QString utf8Text(const QByteArray& bytes);

private:
    struct Core;
    struct DelegateSlot {
        mutable std::mutex mutex;
        std::weak_ptr<DictalineDeixisTransportDelegate> delegate;
    };

    template <class F>
    void onQueue(F fn) const;

    std::shared_ptr<DelegateSlot> delegate_;
    std::unique_ptr<SerialQueue> audioQueue_;
    std::shared_ptr<Core> core_;
};

} // namespace ostrel
