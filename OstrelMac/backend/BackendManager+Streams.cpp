// The Quick Answer streams: one request, then the server-sent events of the reply read line by
// line while they arrive, each one's effect run on the main thread before the next line is read.

#include "backend/BackendManager.h"

#include "foundation/BackendErrorParsing.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/NotificationCenter.h"
#include "runtime/Text.h"
#include "transport/PreparedRequestBody.h"
#include "transport/ServerSentEventReader.h"

#include <QPointer>

#include <charconv>
#include <limits>

namespace ostrel {

namespace {

const QString kAttentionTurnPath = QStringLiteral("/api/quickanswer/attention/turn/stream");
const QString kAttentionPath = QStringLiteral("/api/quickanswer/attention/stream");
const QString kPlainPath = QStringLiteral("/api/qa/stream");
const QString kReanswerPath = QStringLiteral("/api/quickanswer/attention/answer");

const QString kStreamFailedMessage = QStringLiteral("Stream request failed");
const QString kReanswerFailedMessage = QStringLiteral("Re-answer failed");
const QString kSessionExpiredMessage = QStringLiteral("Session expired. Please sign in again.");

using Event = ServerSentEventReader::Event;

// What one event asks for: an effect on the main thread, then reading on, stopping, or failing.
struct StreamAction {
    enum class Then { read, finish, fail };
    std::function<void()> onMain;
    Then then = Then::read;
    BackendFailureContext failure; // fail

    static StreamAction ignore() { return {}; }
    static StreamAction effect(std::function<void()> fn) { return {std::move(fn), Then::read, {}}; }
};

// Parsing and the effects it returns run on the main thread, where the stream runs.
using EventInterpreter = std::function<StreamAction(const Event& event)>;

struct StreamSpec {
    QString path;  // without the query; names the call in its errors
    QString query; // appended unchanged
    std::function<QByteArray()> encodeBody;
    // Encoded ahead of the request; encodeBody is not called then.
    std::shared_ptr<PreparedRequestBody> preparedBody;
    CancellationToken token;
    QPointer<QAStreamReceiving> streamVM;
    // Made once the head is in (the re-answer reads the head's request id).
    std::function<EventInterpreter(const HTTPResponse& head)> makeInterpreter;
};

// The lines of a streamed body, one at a time, read as they arrive.
class BodyLines {
public:
    explicit BodyLines(URLSessionByteStream& body) : body_(&body) {}

    QCoro::Task<std::optional<QString>> next() {
        while (queued_.isEmpty()) {
            if (ended_) co_return std::nullopt;
            std::optional<QByteArray> piece = co_await body_->next();
            if (piece) {
                queued_ = reader_.feed(*piece);
            } else {
                queued_ = reader_.finish();
                ended_ = true;
            }
        }
        co_return queued_.takeFirst();
    }

private:
    URLSessionByteStream* body_;
    ServerSentEventReader reader_; // only its line splitting
    QList<QString> queued_;
    bool ended_ = false;
};

// "code" of an error event: an optional sign and decimal digits, within 64 bits.
std::optional<qint64> decimalCode(const QString& text) {
    QByteArray digits;
    digits.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() > 0x7F) return std::nullopt;
        digits.append(char(c.unicode()));
    }
    qsizetype start = 0;
    if (digits.startsWith('+') || digits.startsWith('-')) start = 1;
    if (digits.size() == start) return std::nullopt;
    for (qsizetype i = start; i < digits.size(); ++i)
        if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    if (digits.startsWith('+')) digits.remove(0, 1);
    qint64 value = 0;
    const char* end = digits.constData() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.constData(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// The failure of an "error" event of the live streams.
BackendFailureContext streamErrorContext(const QString& path, const QString& data) {
    BackendFailureContext context;
    context.endpoint = path;
    context.httpStatus = 500;
    const std::optional<QHash<QString, QString>> fields = ServerSentEventReader::objectOfTexts(data);
    if (!fields) {
        context.responseMessage = kStreamFailedMessage;
        return context;
    }
    const auto field = [&](const char* key) -> std::optional<QString> {
        const auto it = fields->constFind(QLatin1String(key));
        if (it == fields->cend()) return std::nullopt;
        return *it;
    };
    if (const auto code = field("code")) context.responseCode = decimalCode(*code);
    const std::optional<QString> message = field("message");
    context.responseMessage = message.value_or(kStreamFailedMessage);
    context.requestID = field("request_id");
    if (!context.requestID) context.requestID = BackendErrorParsing::supportID(message);
    // Read as sent: a value with blanks around it is not a number here.
    if (const auto retry = field("retry_after"); retry && *retry == trimmedWhitespaceAndNewlines(*retry))
        context.retryAfter = BackendErrorParsing::parseRetryAfter(*retry);
    return context;
}

// The failure of a well-formed "error" event of the re-answer; nothing when it is unusable.
std::optional<BackendFailureContext> reanswerErrorContext(const QString& data,
                                                          const std::optional<QString>& headRequestID) {
    const std::optional<QHash<QString, QString>> fields = ServerSentEventReader::objectOfTexts(data);
    if (!fields) return std::nullopt;
    BackendFailureContext context;
    context.endpoint = kReanswerPath;
    context.httpStatus = 500;
    if (const auto it = fields->constFind(QStringLiteral("code")); it != fields->cend())
        context.responseCode = decimalCode(*it);
    context.responseMessage = fields->value(QStringLiteral("message"), kReanswerFailedMessage);
    if (const auto it = fields->constFind(QStringLiteral("request_id")); it != fields->cend())
        context.requestID = *it;
    else
        context.requestID = headRequestID;
    return context;
}

// The text under `key` of an object of texts.
std::optional<QString> textField(const QString& data, const QString& key) {
    const std::optional<QHash<QString, QString>> fields = ServerSentEventReader::objectOfTexts(data);
    if (!fields) return std::nullopt;
    const auto it = fields->constFind(key);
    if (it == fields->cend()) return std::nullopt;
    return *it;
}

// Decodes a record from a JSON object payload (keys converted from snake_case).
template <class Record>
std::optional<Record> decodePayload(const QString& data) {
    const std::optional<QJsonObject> object = ServerSentEventReader::jsonObject(data);
    if (!object) return std::nullopt;
    try {
        return Record::fromJson(*object, KeyCoding::backend);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

StreamAction appendChunk(QPointer<QAStreamReceiving> vm, std::optional<QString> text) {
    if (!text) return StreamAction::ignore();
    return StreamAction::effect([vm, t = std::move(*text)] {
        if (vm) vm->appendChunk(t);
    });
}

std::function<void()> endStreaming(QPointer<QAStreamReceiving> vm) {
    return [vm] {
        if (vm) vm->endStreaming();
    };
}

// The events both attention streams share; the turn stream adds "transcript".
EventInterpreter attentionInterpreter(const QString& path, QPointer<QAStreamReceiving> vm,
                                      BackendManager::TranscriptHandler onTranscript,
                                      BackendManager::MetaHandler onMeta, std::shared_ptr<QATurnEnvelopeBox> envelope,
                                      bool readsTranscript) {
    return [=](const Event& event) -> StreamAction {
        const QString& name = event.name;
        if (name == QLatin1String("token")) return appendChunk(vm, textField(event.data, QStringLiteral("text")));
        if (name == QLatin1String("chunk")) return appendChunk(vm, textField(event.data, QStringLiteral("content")));
        if (name == QLatin1String("done")) return {endStreaming(vm), StreamAction::Then::finish, {}};
        if (name == QLatin1String("error"))
            return {endStreaming(vm), StreamAction::Then::fail, streamErrorContext(path, event.data)};
        if (name == QLatin1String("meta")) {
            std::optional<QuickAnswerAttentionMeta> meta = decodePayload<QuickAnswerAttentionMeta>(event.data);
            if (!meta) return StreamAction::ignore();
            return StreamAction::effect([onMeta, m = std::move(*meta)] {
                if (onMeta) onMeta(m);
            });
        }
        if (name == QLatin1String("reference_previews")) {
            std::optional<QuickAnswerReferencePreviewsPayload> payload =
                decodePayload<QuickAnswerReferencePreviewsPayload>(event.data);
            if (!payload) return StreamAction::ignore();
            return StreamAction::effect([envelope, previews = std::move(payload->previews)] {
                if (envelope) envelope->previews = previews;
            });
        }
        if (readsTranscript && name == QLatin1String("transcript")) {
            const std::optional<QJsonObject> object = ServerSentEventReader::jsonObject(event.data);
            if (!object) return StreamAction::ignore();
            const QJsonValue text = object->value(QStringLiteral("text"));
            if (!text.isString()) return StreamAction::ignore();
            return StreamAction::effect([onTranscript, t = text.toString()] {
                if (onTranscript) onTranscript(t);
            });
        }
        return StreamAction::ignore();
    };
}

// Runs on the main thread from start to end (the clients start it there with onMain()).
QCoro::Task<void> runQuickAnswerStream(URLSession& session, std::shared_ptr<BackendSessionProvider> provider,
                                       StreamSpec spec) {
    assertMainThread();
    if (!provider) provider = BackendSessionProvider::current();
    URLSession::Request request =
        backendPostRequest(requireBackendURL(*provider, BackendClientKind::backend, spec.path, spec.query),
                           BackendManager::requestTimeout(spec.path));
    request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("text/event-stream")});

    auto tokenLookup = provider->currentAccessToken();
    const std::optional<QString> accessToken = co_await std::move(tokenLookup);
    addBearerToken(request, accessToken);

    if (spec.preparedBody) {
        auto prepared = spec.preparedBody->bytes();
        request.body = co_await std::move(prepared);
    } else {
        // A turn's audio makes a body of megabytes: encode it off the main thread.
        auto encoding = GlobalQueues::userInitiated().run(std::move(spec.encodeBody));
        request.body = co_await std::move(encoding);
    }

    auto sending = session.bytes(std::move(request), spec.token);
    URLStreamedResponse reply = co_await std::move(sending);

    const HTTPResponse& head = reply.response;
    if (head.statusCode == 0) throw BackendError::invalidResponse();
    if (head.statusCode == 401) {
        BackendFailureContext context;
        context.endpoint = spec.path;
        context.httpStatus = 401;
        context.responseCode = 401;
        context.responseMessage = kSessionExpiredMessage;
        context.requestID = BackendErrorParsing::headerValue(QStringLiteral("X-Request-ID"), head);
        context.retryAfter = BackendErrorParsing::retryAfter(head);
        reply.body.reset(); // the body is not read
        NotificationCenter::defaultCenter().post(QString::fromLatin1(kSessionExpiredNotification));
        throw BackendError::server(std::move(context));
    }

    BodyLines lines(*reply.body);
    if (head.statusCode != 200) {
        auto collecting = BackendManager::collectBody(std::move(lines));
        const QByteArray body = co_await std::move(collecting);
        throw BackendError::server(BackendErrorParsing::failureContext(spec.path, head, body));
    }

    const EventInterpreter interpret = spec.makeInterpreter(head);
    ServerSentEventReader events;
    for (;;) {
        auto reading = lines.next();
        const std::optional<QString> line = co_await std::move(reading);
        if (!line) break;
        const std::optional<Event> event = events.readLine(*line);
        if (!event) continue;
        StreamAction action = interpret(*event);
        if (action.onMain) action.onMain();
        if (action.then == StreamAction::Then::finish) co_return; // the rest of the body is abandoned
        if (action.then == StreamAction::Then::fail) throw BackendError::server(std::move(action.failure));
    }
    if (spec.streamVM) spec.streamVM->endStreaming();
}

} // namespace

QAHTTPRequest BackendManager::makeQAHTTPRequest(const QString& question, const std::optional<QAContext>& context) {
    std::optional<QAHTTPRequest::ContextParts> parts;
    if (context) {
        parts.emplace();
        parts->url = context->browserURL;
        parts->selectedText = context->selectedText;
        parts->screenshots = context->roiImages;
        parts->activeWindowImage = context->windowScreenshot;
    }
    return QAHTTPRequest::make(question, parts);
}

QCoro::Task<void> BackendManager::streamQuickAnswerAttentionTurn(QuickAnswerAttentionTurnRequest request,
                                                                 QAStreamReceiving* streamVM,
                                                                 TranscriptHandler onTranscript, MetaHandler onMeta,
                                                                 std::shared_ptr<QATurnEnvelopeBox> envelope,
                                                                 CancellationToken token) {
    StreamSpec spec;
    spec.path = kAttentionTurnPath;
    spec.encodeBody = [request = std::move(request)] { return encodeBackendBody(request); };
    spec.token = std::move(token);
    spec.streamVM = streamVM;
    spec.makeInterpreter = [vm = spec.streamVM, onTranscript = std::move(onTranscript), onMeta = std::move(onMeta),
                            envelope = std::move(envelope)](const HTTPResponse&) {
        return attentionInterpreter(kAttentionTurnPath, vm, onTranscript, onMeta, envelope, true);
    };
    return onMain([this, provider = provider_, spec = std::move(spec)]() mutable {
        return runQuickAnswerStream(session, std::move(provider), std::move(spec));
    });
}

QCoro::Task<void> BackendManager::streamQuickAnswerAttention(QuickAnswerAttentionBundle bundle,
                                                             QAStreamReceiving* streamVM, MetaHandler onMeta,
                                                             QString answerModelTier,
                                                             std::shared_ptr<QATurnEnvelopeBox> envelope,
                                                             CancellationToken token,
                                                             std::shared_ptr<PreparedRequestBody> preparedBody) {
    StreamSpec spec;
    spec.path = kAttentionPath;
    spec.query = QStringLiteral("?answer_model_tier=") + answerModelTier;
    if (preparedBody)
        spec.preparedBody = std::move(preparedBody);
    else
        spec.encodeBody = [bundle = std::move(bundle)] { return encodeBackendBody(bundle); };
    spec.token = std::move(token);
    spec.streamVM = streamVM;
    spec.makeInterpreter = [vm = spec.streamVM, onMeta = std::move(onMeta),
                            envelope = std::move(envelope)](const HTTPResponse&) {
        return attentionInterpreter(kAttentionPath, vm, {}, onMeta, envelope, false);
    };
    return onMain([this, provider = provider_, spec = std::move(spec)]() mutable {
        return runQuickAnswerStream(session, std::move(provider), std::move(spec));
    });
}

QCoro::Task<void> BackendManager::streamQuickAnswer(QString question, std::optional<QAContext> context,
                                                    QAStreamReceiving* streamVM, CancellationToken token) {
    StreamSpec spec;
    spec.path = kPlainPath;
    spec.encodeBody = [body = makeQAHTTPRequest(question, context)] { return encodeBackendBody(body); };
    spec.token = std::move(token);
    spec.streamVM = streamVM;
    spec.makeInterpreter = [vm = spec.streamVM](const HTTPResponse&) -> EventInterpreter {
        return [vm](const Event& event) -> StreamAction {
            if (event.name == QLatin1String("chunk"))
                return appendChunk(vm, textField(event.data, QStringLiteral("content")));
            // Streaming ends here, yet the body is read to its end (which ends streaming again).
            if (event.name == QLatin1String("done")) return StreamAction::effect(endStreaming(vm));
            if (event.name == QLatin1String("error"))
                return {{}, StreamAction::Then::fail, streamErrorContext(kPlainPath, event.data)};
            return StreamAction::ignore();
        };
    };
    return onMain([this, provider = provider_, spec = std::move(spec)]() mutable {
        return runQuickAnswerStream(session, std::move(provider), std::move(spec));
    });
}

QCoro::Task<void> BackendManager::streamQuickAnswerReanswer(QuickAnswerReanswerRequest request,
                                                            QAStreamReceiving* streamVM, CancellationToken token) {
    StreamSpec spec;
    spec.path = kReanswerPath;
    spec.encodeBody = [request = std::move(request)] { return encodeBackendBody(request); };
    spec.token = std::move(token);
    spec.streamVM = streamVM;
    spec.makeInterpreter = [vm = spec.streamVM](const HTTPResponse& head) -> EventInterpreter {
        const std::optional<QString> headRequestID =
            BackendErrorParsing::headerValue(QStringLiteral("X-Request-ID"), head);
        return [vm, headRequestID](const Event& event) -> StreamAction {
            if (event.name == QLatin1String("token"))
                return appendChunk(vm, textField(event.data, QStringLiteral("text")));
            if (event.name == QLatin1String("done")) return {endStreaming(vm), StreamAction::Then::finish, {}};
            if (event.name == QLatin1String("error")) {
                std::optional<BackendFailureContext> failure = reanswerErrorContext(event.data, headRequestID);
                if (!failure) return StreamAction::ignore();
                return {endStreaming(vm), StreamAction::Then::fail, std::move(*failure)};
            }
            return StreamAction::ignore();
        };
    };
    return onMain([this, provider = provider_, spec = std::move(spec)]() mutable {
        return runQuickAnswerStream(session, std::move(provider), std::move(spec));
    });
}

} // namespace ostrel
