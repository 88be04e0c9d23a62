#pragma once
// How a pointing turn streams its microphone audio to the backend, and how the stream tells
// the turn that it failed or closed. The recording side holds the transport through
// DictalineDeixisTransporting so it can run without one (or with a fake).

#include "backend/PCMAudioConverter.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace ostrel {

// Told on the main thread, and only while the delegate still exists.
class DictalineDeixisTransportDelegate {
public:
    virtual ~DictalineDeixisTransportDelegate() = default;

    // `code` is "protocol_mismatch", "encode_failed", "socket_closed" or "send_failed"; the
    // last two may be retried.
    virtual void deixisTransportDidFail(const QString& turnID, const QString& code, bool retryable) = 0;
    // The socket closed. At most once per transport.
    virtual void deixisTransportDidTerminate(const QString& turnID) = 0;
};

// Every operation returns at once; the work happens on the transport's own queue.
class DictalineDeixisTransporting {
public:
    virtual ~DictalineDeixisTransporting() = default;

    // Held weakly.
    virtual std::shared_ptr<DictalineDeixisTransportDelegate> deixisDelegate() const = 0;
    virtual void setDeixisDelegate(std::weak_ptr<DictalineDeixisTransportDelegate> delegate) = 0;

    // Opens the stream of one turn. `timeOrigin` travels as is in the start message;
    // `turnStartedAt` is the zero point of the audio timeline.
    virtual void beginTurn(QString turnID, QString timeOrigin, QDateTime turnStartedAt) = 0;
    // One microphone buffer; `capturedAt` is when its last sample was captured.
    virtual void appendAudio(PCMAudioBuffer buffer, QDateTime capturedAt) = 0;
    // Sends the audio still held and the end message.
    virtual void endTurn() = 0;
    // Abandons the turn: the cancel message when the socket is open, then a close.
    virtual void cancel() = 0;
};

} // namespace ostrel
