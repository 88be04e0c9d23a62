// An agent's stream-json output on any stream: read whole and in chunks it gives the same events
// and the same failure, a run ends with at most one done (always last) whose text is every delta
// put together, the pending line never passes its cap, and control lines parse or are refused.
#include "FuzzInput.h"
#include "quickanswer/AgentStreamJSONParser.h"

using namespace ostrel;

namespace {

struct Read {
    QList<AgentEvent> events;
    bool failed = false;
};

Read read(const QList<QByteArrayView>& chunks) {
    AgentStreamJSONParser parser;
    Read out;
    for (QByteArrayView chunk : chunks) {
        try {
            out.events.append(parser.consume(chunk.toByteArray()));
        } catch (const ParserFailure&) {
            out.failed = true;
            break;
        }
        fuzz::check(parser.pending.size() <= AgentStreamJSONParser::maximumLineBytes, "pending grew past the cap");
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArrayView stream = fuzz::view(data + 1, size - 1);
    const Read whole = read({stream});
    const Read chunked = read(fuzz::pieces(stream, data[0]));
    fuzz::check(whole.failed == chunked.failed, "chunked reading fails differently");
    if (!whole.failed) fuzz::check(whole.events == chunked.events, "chunked reading differs");
    QString text;
    for (qsizetype i = 0; i < whole.events.size(); ++i) {
        const AgentEvent& e = whole.events[i];
        if (e.kind == AgentEvent::Kind::delta) text += e.text;
        if (e.kind == AgentEvent::Kind::done) {
            fuzz::check(i == whole.events.size() - 1, "events after done");
            fuzz::check(e.result.text == text, "done text is not the deltas");
        }
    }
    const QList<QByteArray> lines = stream.toByteArray().split('\n');
    for (const QByteArray& line : lines) (void)AgentControlMessage::parse(line);
    return 0;
}
