// The Quick Answer streams against the fake backend: requests, the event tables of each stream,
// error events, failed heads and transfers that break off.

#include "backend/BackendManager.h"
#include "foundation/URLError.h"
#include "runtime/Clock.h"
#include "runtime/NotificationCenter.h"
#include "support/backend/FakeBackend.h"
#include "support/runtime/AsyncTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;
using test::FakeBackend;

namespace {

// Every call the streams make on the view model, in order: "+text" and "end".
class RecordingStreamVM : public QAStreamReceiving {
public:
    explicit RecordingStreamVM(QStringList* log) : log_(log) {}
    void appendChunk(const QString& text) override { log_->append("+" + text); }
    void endStreaming() override { log_->append("end"); }

private:
    QStringList* log_;
};

enum class Stream { turn, attention, plain, reanswer };

QString pathOf(Stream s) {
    switch (s) {
    case Stream::turn:
        return "/api/quickanswer/attention/turn/stream";
    case Stream::attention:
        return "/api/quickanswer/attention/stream";
    case Stream::plain:
        return "/api/qa/stream";
    case Stream::reanswer:
        return "/api/quickanswer/attention/answer";
    }
    return {};
}

const char* nameOf(Stream s) {
    switch (s) {
    case Stream::turn:
        return "turn";
    case Stream::attention:
        return "attention";
    case Stream::plain:
        return "plain";
    case Stream::reanswer:
        return "reanswer";
    }
    return "";
}

// Lines with CRLF ends, cut into small pieces so lines and line ends fall across them.
QList<FakeBackend::Chunk> sse(const QStringList& lines, qsizetype pieceBytes = 7) {
    const QByteArray body = (lines.join("\r\n") + "\r\n").toUtf8();
    QList<FakeBackend::Chunk> chunks;
    for (qsizetype at = 0; at < body.size(); at += pieceBytes) chunks.append({body.mid(at, pieceBytes), 0ms});
    return chunks;
}

class QuickAnswerStreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        expired = NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(kSessionExpiredNotification),
                                                                  &context, [this](const Notification&) {
                                                                      ++expiredPosts;
                                                                      log.append("expired");
                                                                  });
    }
    void TearDown() override { expired.remove(); }

    std::shared_ptr<test::TaskRun<void>> start(Stream s, const QString& tier = "balanced",
                                               std::optional<QAContext> qaContext = std::nullopt) {
        return test::startTask([this, s, tier, qaContext]() -> QCoro::Task<void> {
            auto onTranscript = [this](const QString& t) { log.append("transcript:" + t); };
            auto onMeta = [this](const QuickAnswerAttentionMeta& m) {
                log.append("meta:" + m.refinedQuestion.value_or("-"));
            };
            switch (s) {
            case Stream::turn: {
                QuickAnswerAttentionTurnRequest request;
                request.sessionId = "S-1";
                return manager.streamQuickAnswerAttentionTurn(request, &vm, onTranscript, onMeta, envelope, token);
            }
            case Stream::attention: {
                QuickAnswerAttentionBundle bundle;
                bundle.sessionId = "S-1";
                return manager.streamQuickAnswerAttention(bundle, &vm, onMeta, tier, envelope, token);
            }
            case Stream::plain:
                return manager.streamQuickAnswer("why?", qaContext, &vm, token);
            case Stream::reanswer: {
                QuickAnswerReanswerRequest request;
                request.question = "again?";
                return manager.streamQuickAnswerReanswer(request, &vm, token);
            }
            }
            return QCoro::Task<void>();
        });
    }

    // Runs one stream over `lines` and returns the call log; `run` gets the outcome.
    QStringList runScript(Stream s, const QStringList& lines, std::shared_ptr<test::TaskRun<void>>* out = nullptr,
                          QList<FakeBackend::Header> headers = {}) {
        log.clear();
        FakeBackend::Reply reply = FakeBackend::Reply::eventStream(sse(lines));
        for (const auto& [name, value] : headers) reply.withHeader(name, value);
        backend.enqueue(pathOf(s), reply);
        auto run = start(s);
        EXPECT_TRUE(run->waitFinished()) << nameOf(s);
        if (out) *out = run;
        return log;
    }

    const BackendFailureContext* serverFailure(const test::TaskRun<void>& run) {
        const auto* error = run.errorAs<BackendError>();
        if (!error || error->kind() != BackendError::Kind::server) return nullptr;
        return &*error->context();
    }

    FakeBackend backend;
    ManualClock clock;
    std::shared_ptr<FixedBackendSessionProvider> provider =
        std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok-7"));
    BackendManager manager{provider, &clock};
    QStringList log;
    RecordingStreamVM vm{&log};
    std::shared_ptr<QATurnEnvelopeBox> envelope = std::make_shared<QATurnEnvelopeBox>();
    CancellationToken token;
    QObject context;
    NotificationToken expired;
    int expiredPosts = 0;
};

TEST_F(QuickAnswerStreamsTest, TheTurnStreamHandlesEachEventAsItArrives) {
    backend.enqueue(pathOf(Stream::turn), FakeBackend::Reply::held());
    auto run = start(Stream::turn);
    QPointer<FakeBackend::Exchange> exchange = backend.waitForHeld();
    ASSERT_TRUE(exchange);

    const FakeBackend::Request& sent = exchange->request();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/quickanswer/attention/turn/stream");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Accept"), "text/event-stream");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-7");
    EXPECT_EQ(sent.json().value("session_id"), "S-1");

    exchange->writeHead(200, {{"Content-Type", "text/event-stream"}});
    exchange->writeChunk("event: transcript\r\ndata: {\"text\":\"what is this\",\"final\":true}\r\n\r\nevent: tok");
    ASSERT_TRUE(test::waitUntil([&] { return log == QStringList({"transcript:what is this"}); }));
    // A line is handled once it is complete, while the body goes on.
    exchange->writeChunk("en\r\ndata: {\"text\":\"It \"}\r");
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log.last(), "+It ");
    EXPECT_FALSE(run->finished);

    exchange->writeChunk("\ndata: {\"text\":\"is \"}\r\n\r\n"
                         "event: meta\r\ndata: {\"used_material_ids\":[\"m1\"],\"refined_question\":\"RQ\"}\r\n"
                         "event: reference_previews\r\n"
                         "data: {\"previews\":[{\"reference_id\":\"r1\",\"image_base64\":\"AAAA\"}]}\r\n"
                         "data: {\"previews\":[{\"reference_id\":\"r2\",\"rendered_image_index\":1,"
                         "\"image_base64\":\"BBBB\"}]}\r\n"
                         "event: chunk\r\ndata: {\"content\":\"a cat.\"}\r\n"
                         "event: done\r\ndata: {}\r\n"
                         "event: token\r\ndata: {\"text\":\"late\"}\r\n");
    ASSERT_TRUE(run->waitFinished());
    run->rethrow();
    EXPECT_EQ(log, QStringList({"transcript:what is this", "+It ", "+is ", "meta:RQ", "+a cat.", "end"}));
    // The second previews event replaced the first.
    ASSERT_EQ(envelope->previews.size(), 1);
    EXPECT_EQ(envelope->previews[0].referenceId, "r2");
    EXPECT_EQ(envelope->previews[0].renderedImageIndex, 1);
    EXPECT_FALSE(envelope->meta);
    // "done" ended the call with the body still open: the transfer is abandoned.
    if (exchange) exchange->end();
}

TEST_F(QuickAnswerStreamsTest, EventTablesOfEachStream) {
    const QStringList everything = {
        "event: transcript", R"(data: {"text":"heard"})",
        "event: meta",       R"(data: {"used_material_ids":[],"refined_question":"RQ"})",
        "event: token",      R"(data: {"text":"t1"})",
        "event: chunk",      R"(data: {"content":"c1"})",
        "event: done",       "data: {}",
        "event: chunk",      R"(data: {"content":"after"})",
        "event: token",      R"(data: {"text":"after"})",
    };
    struct Case {
        Stream stream;
        QStringList lines;
        QStringList log;
    };
    const QList<Case> cases = {
        {Stream::turn, everything, {"transcript:heard", "meta:RQ", "+t1", "+c1", "end"}},
        {Stream::attention, everything, {"meta:RQ", "+t1", "+c1", "end"}},
        // The plain stream reads on after "done" and ends streaming again at the end of the body.
        {Stream::plain, everything, {"+c1", "end", "+after", "end"}},
        {Stream::reanswer, everything, {"+t1", "end"}},
        // Without "done", the end of the body ends streaming once.
        {Stream::turn, {"event: token", R"(data: {"text":"a"})", "data: {\"text\":\"b\"}"}, {"+a", "+b", "end"}},
        {Stream::reanswer, {"event: token", R"(data: {"text":"a"})"}, {"+a", "end"}},
        // A re-answer that only gets "chunk" events stays empty.
        {Stream::reanswer, {"event: chunk", R"(data: {"content":"c"})"}, {"end"}},
        {Stream::plain, {}, {"end"}},
        // Unusable payloads and unknown names are skipped and reading goes on.
        {Stream::attention,
         {
             "event: token",
             R"(data: {"text":"x","n":1})", // a number spoils the whole payload
             R"(data: {"content":"x"})",    // lacks "text"
             "data: not json",
             "event: chunk",
             R"(data: {"text":"x"})",
             "event: Token",
             R"(data: {"text":"x"})",
             "event: token ",
             R"(data: {"text":"x"})", // trailing blank: another name
             "event: meta",
             R"(data: {"refined_question":"no ids"})",
             "event: reference_previews",
             R"(data: {"previews":"none"})",
             "event: transcript",
             R"(data: {"text":"x"})",
             "event: token",
             R"(data: {"text":"ok"})",
         },
         {"+ok", "end"}},
        {Stream::turn,
         {"event: transcript", R"(data: {"text":5})", "data: [\"x\"]", "event: token", "", R"(data: {"text":"lost"})"},
         {"end"}},
        // An unusable error event of the re-answer is skipped.
        {Stream::reanswer,
         {"event: error", "data: oops", R"(data: {"code":429,"message":"m"})", "event: token", R"(data: {"text":"ok"})",
          "event: done", "data: "},
         {"+ok", "end"}},
    };
    for (const Case& c : cases) {
        std::shared_ptr<test::TaskRun<void>> run;
        *envelope = QATurnEnvelopeBox();
        EXPECT_EQ(runScript(c.stream, c.lines, &run), c.log)
            << nameOf(c.stream) << ": " << c.lines.join(" | ").toStdString();
        EXPECT_FALSE(run->error) << describe(run->error).toStdString();
        EXPECT_TRUE(envelope->previews.isEmpty());
    }
}

TEST_F(QuickAnswerStreamsTest, ErrorEventsFailWithStatus500AndTheirFields) {
    struct Case {
        Stream stream;
        QString payload;
        QList<FakeBackend::Header> head;
        BackendFailureContext expected; // endpoint filled in below
        QStringList log;
    };
    auto ctx = [](std::optional<qint64> code, QString message, std::optional<QString> requestID,
                  std::optional<double> retryAfter) {
        BackendFailureContext c;
        c.httpStatus = 500;
        c.responseCode = code;
        c.responseMessage = message;
        c.requestID = requestID;
        c.retryAfter = retryAfter;
        return c;
    };
    const QList<Case> cases = {
        {Stream::turn,
         R"j({"code":"429","message":"Too busy (ref: AB-12)"})j",
         {},
         ctx(429, "Too busy (ref: AB-12)", "AB-12", std::nullopt),
         {"+a", "end"}},
        // A code that is not a text spoils the whole payload.
        {Stream::turn,
         R"j({"code":429,"message":"Too busy (ref: AB-12)"})j",
         {},
         ctx(std::nullopt, "Stream request failed", std::nullopt, std::nullopt),
         {"+a", "end"}},
        {Stream::attention,
         "not json",
         {},
         ctx(std::nullopt, "Stream request failed", std::nullopt, std::nullopt),
         {"+a", "end"}},
        // The plain stream does not end streaming on an error.
        {Stream::plain,
         R"({"code":"4x2","message":"m","request_id":"rq-1","retry_after":"2.5"})",
         {},
         ctx(std::nullopt, "m", "rq-1", 2.5),
         {"+a"}},
        {Stream::plain,
         R"({"code":"-7","retry_after":" 3"})",
         {},
         ctx(-7, "Stream request failed", std::nullopt, std::nullopt),
         {"+a"}},
        {Stream::plain,
         R"({"code":"99999999999999999999"})",
         {},
         ctx(std::nullopt, "Stream request failed", std::nullopt, std::nullopt),
         {"+a"}},
        // The re-answer takes the head's request id, never a retry time, and has its own default message.
        {Stream::reanswer,
         R"j({"code":"+503","message":"down (ref: XY-1)","retry_after":"3"})j",
         {{"X-Request-ID", "hdr-9"}},
         ctx(503, "down (ref: XY-1)", "hdr-9", std::nullopt),
         {"+a", "end"}},
        {Stream::reanswer,
         R"({"request_id":"own-1"})",
         {{"X-Request-ID", "hdr-9"}},
         ctx(std::nullopt, "Re-answer failed", "own-1", std::nullopt),
         {"+a", "end"}},
        {Stream::reanswer,
         R"({})",
         {},
         ctx(std::nullopt, "Re-answer failed", std::nullopt, std::nullopt),
         {"+a", "end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.stream)) + " " + c.payload.toStdString());
        const QString tokenPayload = c.stream == Stream::plain ? R"({"content":"a"})" : R"({"text":"a"})";
        const QString tokenName = c.stream == Stream::plain ? "chunk" : "token";
        std::shared_ptr<test::TaskRun<void>> run;
        const QStringList calls = runScript(c.stream,
                                            {"event: " + tokenName, "data: " + tokenPayload, "event: error",
                                             "data: " + c.payload, "event: token", R"(data: {"text":"never"})"},
                                            &run, c.head);
        EXPECT_EQ(calls, c.log);
        const BackendFailureContext* failure = serverFailure(*run);
        ASSERT_TRUE(failure) << describe(run->error).toStdString();
        BackendFailureContext expected = c.expected;
        expected.endpoint = pathOf(c.stream);
        EXPECT_EQ(*failure, expected);
    }
}

TEST_F(QuickAnswerStreamsTest, FailedHeads) {
    // 401: the session expires once, the body is not read and the view model is untouched.
    backend.enqueue(pathOf(Stream::reanswer),
                    FakeBackend::Reply::eventStream(sse({"event: token", R"(data: {"text":"x"})"}), 401)
                        .withHeader("X-Request-ID", "rid-4")
                        .withHeader("Retry-After", "30"));
    auto run = start(Stream::reanswer);
    ASSERT_TRUE(run->waitFinished());
    EXPECT_EQ(log, QStringList({"expired"}));
    EXPECT_EQ(expiredPosts, 1);
    const BackendFailureContext* failure = serverFailure(*run);
    ASSERT_TRUE(failure);
    BackendFailureContext expected;
    expected.endpoint = "/api/quickanswer/attention/answer";
    expected.httpStatus = 401;
    expected.responseCode = 401;
    expected.responseMessage = "Session expired. Please sign in again.";
    expected.requestID = "rid-4";
    expected.retryAfter = 30;
    EXPECT_EQ(*failure, expected);

    // Any other status (201 too) fails with the context of its body, read as lines joined by LF.
    struct Case {
        int status;
        QByteArray body;
        std::optional<qint64> code;
        QString message;
    };
    for (const Case& c : QList<Case>{{201, R"({"code":42,"message":"not now"})", 42, "not now"},
                                     {500, "line one\r\nline two\r\n", std::nullopt, "line one\nline two"}}) {
        log.clear();
        backend.enqueue(pathOf(Stream::turn), FakeBackend::Reply::eventStream({{c.body, 0ms}}, c.status));
        auto failed = start(Stream::turn);
        ASSERT_TRUE(failed->waitFinished());
        const BackendFailureContext* f = serverFailure(*failed);
        ASSERT_TRUE(f) << c.status;
        EXPECT_EQ(f->endpoint, "/api/quickanswer/attention/turn/stream");
        EXPECT_EQ(f->httpStatus, c.status);
        EXPECT_EQ(f->responseCode, c.code);
        EXPECT_EQ(f->responseMessage, c.message);
        EXPECT_TRUE(log.isEmpty());
    }
    EXPECT_EQ(expiredPosts, 1);

    // No head at all: the transport's error. (Qt sends a request once more itself when the
    // connection closed before any reply.)
    backend.enqueue(pathOf(Stream::attention), FakeBackend::Reply::drop());
    backend.enqueue(pathOf(Stream::attention), FakeBackend::Reply::drop());
    auto dropped = start(Stream::attention);
    ASSERT_TRUE(dropped->waitFinished());
    EXPECT_TRUE(dropped->errorAs<URLError>()) << describe(dropped->error).toStdString();
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(QuickAnswerStreamsTest, RequestAddressAndToken) {
    // The tier follows the path as given; without a session no "Authorization" goes out.
    provider->setToken(std::nullopt);
    backend.enqueue(pathOf(Stream::attention), FakeBackend::Reply::eventStream(sse({"event: done", "data: {}"})));
    auto run = start(Stream::attention, "balanced");
    ASSERT_TRUE(run->waitFinished());
    run->rethrow();
    ASSERT_EQ(backend.requests().size(), 1);
    EXPECT_EQ(backend.requests()[0].target, "/api/quickanswer/attention/stream?answer_model_tier=balanced");
    EXPECT_FALSE(backend.requests()[0].header("Authorization"));
    EXPECT_EQ(backend.requests()[0].json().value("schema_version"), "quickanswer.turn.v2");

    // A tier that does not make a URL fails with the path alone, before the token is asked for.
    const int asked = provider->tokenRequests();
    auto bad = start(Stream::attention, "bad tier");
    ASSERT_TRUE(bad->waitFinished());
    const auto* error = bad->errorAs<BackendError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BackendError::Kind::invalidURL);
    EXPECT_EQ(error->urlText(), "/api/quickanswer/attention/stream");
    EXPECT_EQ(provider->tokenRequests(), asked);
    EXPECT_EQ(backend.requests().size(), 1);
}

TEST_F(QuickAnswerStreamsTest, ThePlainQuestionCarriesItsContext) {
    QAContext both;
    both.selectedText = "sel";
    both.browserURL = "https://example.com/a";
    both.windowScreenshot = "WIN";
    both.roiImages = {"R1", "R2"};
    QAContext emptySelection = both;
    emptySelection.selectedText = "";
    emptySelection.roiImages.clear();
    QAContext selection = emptySelection;
    selection.selectedText = "sel";
    struct Case {
        const char* name;
        std::optional<QAContext> context;
        const char* body;
    };
    const QList<Case> cases = {
        {"images win over the window", both,
         R"({"images":["R1","R2"],"question":"why?","selected_text":"sel","url":"https://example.com/a"})"},
        {"empty selection sends the window", emptySelection,
         R"({"active_window_image":"WIN","question":"why?","selected_text":"","url":"https://example.com/a"})"},
        {"a selection sends no image", selection,
         R"({"question":"why?","selected_text":"sel","url":"https://example.com/a"})"},
        {"no context", std::nullopt, R"({"question":"why?"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            QJsonDocument(BackendManager::makeQAHTTPRequest("why?", c.context).toJson()).toJson(QJsonDocument::Compact),
            QByteArray(c.body))
            << c.name;
    }
    // And it is what goes out.
    backend.enqueue(pathOf(Stream::plain), FakeBackend::Reply::eventStream(sse({})));
    auto run = start(Stream::plain, {}, both);
    ASSERT_TRUE(run->waitFinished());
    run->rethrow();
    ASSERT_EQ(backend.requests().size(), 1);
    EXPECT_EQ(backend.requests()[0].json(), QJsonDocument::fromJson(cases[0].body).object());
}

TEST_F(QuickAnswerStreamsTest, ABrokenOffTransferFailsWithoutEndingTheAnswer) {
    // (A connection dropped mid-body is not used here: with "Connection: close" Qt may take the
    // close for the end of the body.)
    enum class Break { cancel, idle };
    int held = 0;
    for (Break how : {Break::cancel, Break::idle}) {
        SCOPED_TRACE(int(how));
        log.clear();
        token = CancellationToken();
        backend.enqueue(pathOf(Stream::plain), FakeBackend::Reply::held());
        auto run = start(Stream::plain);
        QPointer<FakeBackend::Exchange> exchange = backend.waitForHeld(++held);
        ASSERT_TRUE(exchange);
        exchange->writeHead(200, {{"Content-Type", "text/event-stream"}});
        exchange->writeChunk("event: chunk\r\ndata: {\"content\":\"a\"}\r\n");
        ASSERT_TRUE(test::waitUntil([&] { return log.size() == 1; }));

        switch (how) {
        case Break::cancel:
            token.cancel();
            break;
        case Break::idle:
            // The request time-out runs while the body is read: 60 s without data.
            clock.advance(59s);
            test::drainMain();
            EXPECT_FALSE(run->finished);
            clock.advance(1s);
            break;
        }
        ASSERT_TRUE(run->waitFinished());
        const auto* error = run->errorAs<URLError>();
        ASSERT_TRUE(error) << describe(run->error).toStdString();
        EXPECT_EQ(error->isCancelled(), how == Break::cancel);
        EXPECT_EQ(error->isTimedOut(), how == Break::idle);
        EXPECT_EQ(log, QStringList({"+a"}));
        if (exchange && exchange->isOpen()) exchange->end();
    }
}

TEST_F(QuickAnswerStreamsTest, AViewModelDestroyedMidStreamIsLeftAlone) {
    auto gone = std::make_unique<RecordingStreamVM>(&log);
    backend.enqueue(pathOf(Stream::reanswer), FakeBackend::Reply::held());
    QuickAnswerReanswerRequest request;
    auto run = test::startTask([&] { return manager.streamQuickAnswerReanswer(request, gone.get()); });
    QPointer<FakeBackend::Exchange> exchange = backend.waitForHeld();
    ASSERT_TRUE(exchange);
    exchange->writeHead(200);
    exchange->writeChunk("event: token\r\ndata: {\"text\":\"a\"}\r\n");
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == 1; }));
    gone.reset();
    exchange->writeChunk("data: {\"text\":\"b\"}\r\n");
    exchange->end();
    ASSERT_TRUE(run->waitFinished());
    run->rethrow();
    EXPECT_EQ(log, QStringList({"+a"}));
}

} // namespace

namespace {

TEST_F(QuickAnswerStreamsTest, AStreamOutlivingItsManagerEndsAsCancelled) {
    auto shortLived = std::make_unique<BackendManager>(provider, &clock);
    backend.enqueue(pathOf(Stream::plain), FakeBackend::Reply::held());
    auto run = test::startTask([&] { return shortLived->streamQuickAnswer("q", std::nullopt, &vm); });
    QPointer<FakeBackend::Exchange> exchange = backend.waitForHeld();
    ASSERT_TRUE(exchange);
    exchange->writeHead(200);
    exchange->writeChunk("event: chunk\r\ndata: {\"content\":\"a\"}\r\n");
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == 1; }));
    shortLived.reset();
    ASSERT_TRUE(run->waitFinished());
    const auto* error = run->errorAs<URLError>();
    ASSERT_TRUE(error) << describe(run->error).toStdString();
    EXPECT_TRUE(error->isCancelled());
    EXPECT_EQ(log, QStringList({"+a"}));
}

} // namespace
