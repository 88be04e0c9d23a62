// The event-stream reader on any body, whole and in chunks: both give the same lines and events.
#include "FuzzInput.h"
#include "transport/ServerSentEventReader.h"

using namespace ostrel;

namespace {

struct Outcome {
    QList<QString> lines;
    QList<ServerSentEventReader::Event> events;
    qsizetype dropped = 0;
};

Outcome read(const QList<QByteArrayView>& chunks) {
    // A small cap so over-long lines are met often.
    ServerSentEventReader reader(64);
    Outcome outcome;
    auto take = [&](const QList<QString>& lines) {
        for (const QString& line : lines) {
            outcome.lines.append(line);
            if (auto event = reader.readLine(line)) {
                outcome.events.append(*event);
                ServerSentEventReader::jsonObject(event->data);
                ServerSentEventReader::objectOfTexts(event->data);
            }
        }
    };
    for (QByteArrayView chunk : chunks) take(reader.feed(chunk));
    take(reader.finish());
    outcome.dropped = reader.droppedLines();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArrayView body = fuzz::view(data + 1, size - 1);
    const Outcome whole = read({body});
    const Outcome chunked = read(fuzz::pieces(body, data[0]));
    fuzz::check(whole.lines == chunked.lines, "chunked lines differ");
    fuzz::check(whole.events == chunked.events, "chunked events differ");
    fuzz::check(whole.dropped == chunked.dropped, "chunked drop count differs");
    for (const QString& line : whole.lines)
        fuzz::check(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), "line holds a line end");
    return 0;
}
