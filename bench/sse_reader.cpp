// The event-stream reader over a 1 MB body of small "chunk" events, as a Quick Answer reply
// carries them, fed in network-sized pieces.

#include "transport/ServerSentEventReader.h"

#include <QByteArray>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

QByteArray chunkEvents(qsizetype totalBytes) {
    QByteArray body;
    body.reserve(totalBytes + 64);
    for (int i = 0; body.size() < totalBytes; ++i)
        body +=
            "event: chunk\r\ndata: {\"content\":\"piece " + QByteArray::number(i % 1000) + " of the answer \"}\r\n\r\n";
    return body;
}

// Lines and events only.
void BM_ReadChunkEvents(benchmark::State& state) {
    const QByteArray body = chunkEvents(1024 * 1024);
    const qsizetype piece = state.range(0);
    qint64 events = 0;
    for (auto _ : state) {
        ServerSentEventReader reader;
        for (qsizetype at = 0; at < body.size(); at += piece)
            for (const QString& line : reader.feed(QByteArrayView(body).sliced(at, std::min(piece, body.size() - at))))
                if (auto event = reader.readLine(line)) {
                    benchmark::DoNotOptimize(event->data);
                    ++events;
                }
        for (const QString& line : reader.finish()) benchmark::DoNotOptimize(reader.readLine(line));
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["events"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadChunkEvents)->Arg(1460)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);

// As a stream handles them: each "chunk" payload parsed for its "content".
void BM_ReadAndParseChunkEvents(benchmark::State& state) {
    const QByteArray body = chunkEvents(1024 * 1024);
    constexpr qsizetype piece = 16 * 1024;
    for (auto _ : state) {
        ServerSentEventReader reader;
        qsizetype textBytes = 0;
        for (qsizetype at = 0; at < body.size(); at += piece)
            for (const QString& line : reader.feed(QByteArrayView(body).sliced(at, std::min(piece, body.size() - at))))
                if (auto event = reader.readLine(line); event && event->name == QLatin1String("chunk"))
                    if (auto fields = ServerSentEventReader::objectOfTexts(event->data))
                        textBytes += fields->value(QStringLiteral("content")).size();
        benchmark::DoNotOptimize(textBytes);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ReadAndParseChunkEvents)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
