// The Codex app-server's output on any bytes, read the way the bridge reads it: framed into lines
// (whole and in chunks alike, the pending bytes never past the cap), each line a JSON-RPC
// message: a notification goes to a turn's collector and the progress decoder, a "thread/list"
// result to the page reader, an error's message to the sign-in check. Only the documented
// errors are thrown, and the decoder's memory of streamed summaries stays within its bound.
#include "FuzzInput.h"
#include "providers/CodexAppServerBridge.h"
#include "providers/CodexTurnCollector.h"
#include "providers/ProviderProgressDecoders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace ostrel;

namespace {

constexpr qsizetype kCap = 4096;

void readMessage(const QByteArray& line, CodexTurnCollector& collector, CodexQuickAnswerProgressDecoder& decoder) {
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject()) return;
    const QJsonObject message = doc.object();
    const QString method = message.value(QStringLiteral("method")).toString();
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    if (!method.isEmpty()) {
        collector.handle(method, params);
        (void)decoder.decode(method, params);
        fuzz::check(decoder.streamedSummaries.values.size() <= ProgressSeenIDs::capacity, "seen ids past the bound");
    }
    if (message.contains(QStringLiteral("result"))) {
        const QJsonValue result = message.value(QStringLiteral("result"));
        try {
            const CodexThreadPage page = CodexAppServerBridge::threadListPage(result, false, QString());
            fuzz::check(page.sessions.size() <= result.toObject().value(QStringLiteral("data")).toArray().size(),
                        "more sessions than threads");
        } catch (const CodexAppServerError&) {
        }
        for (const QJsonValue& thread : result.toObject().value(QStringLiteral("data")).toArray())
            (void)CodexAppServerBridge::codexExternalSession(thread.toObject(), false, QString());
    }
    const QJsonObject error = message.value(QStringLiteral("error")).toObject();
    (void)CodexAppServerError::isSignInMessage(error.value(QStringLiteral("message")).toString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArrayView stream = fuzz::view(data + 1, size - 1);
    CodexJSONLFramer whole(kCap), chunked(kCap);
    const QList<QByteArray> lines = whole.append(stream);
    QList<QByteArray> chunkedLines;
    for (QByteArrayView piece : fuzz::pieces(stream, data[0])) {
        chunkedLines += chunked.append(piece);
        fuzz::check(chunked.pendingBytes() <= kCap, "pending bytes past the cap");
    }
    fuzz::check(lines == chunkedLines, "chunked framing differs");
    fuzz::check(whole.overflowed() == chunked.overflowed(), "chunked framing overflows differently");

    QuickAnswerTurnStream events;
    auto collector =
        std::make_shared<CodexTurnCollector>(QStringLiteral("thread-1"), events, [] { return Clock::Duration{}; });
    collector->accept(QStringLiteral("turn-1"));
    CodexQuickAnswerProgressDecoder decoder;
    for (const QByteArray& line : lines) readMessage(line, *collector, decoder);
    collector->finish(QString());
    return 0;
}
