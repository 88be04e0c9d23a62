#pragma once
// The body of a streamed reply (URLSession::bytes), read piece by piece while it arrives.
//
//   URLStreamedResponse reply = co_await session.bytes(request, token);
//   while (std::optional<QByteArray> piece = co_await reply.body->next()) { ... }
//
// next() yields nullopt at the end of the body and throws URLError when the transfer fails, a
// time-out passes or the token is cancelled. Dropping the stream ends the transfer: the rest of
// the body is abandoned. Pieces are awaited on the caller's thread; the transfer itself lives on
// the main thread.

#include "foundation/HTTPResponse.h"
#include "runtime/AsyncChannel.h"

#include <QByteArray>
#include <memory>

namespace ostrel {

class URLSessionByteStream {
public:
    struct Transfer; // the reply and its deadlines, on the main thread

    URLSessionByteStream(std::shared_ptr<Transfer> transfer, AsyncChannel<QByteArray> pieces);
    ~URLSessionByteStream();
    URLSessionByteStream(const URLSessionByteStream&) = delete;
    URLSessionByteStream& operator=(const URLSessionByteStream&) = delete;

    AsyncChannel<QByteArray>::NextAwaiter next() const { return pieces_.next(); }

private:
    std::shared_ptr<Transfer> transfer_;
    AsyncChannel<QByteArray> pieces_;
};

struct URLStreamedResponse {
    HTTPResponse response;
    std::unique_ptr<URLSessionByteStream> body;
};

} // namespace ostrel
