// An agent's standard error tail on any stream, whole and in chunks: both keep the same bytes and
// give the same reason, the kept bytes never pass the cap and the reason is one short line.
#include "FuzzInput.h"
#include "providers/AgentStandardError.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArrayView stream = fuzz::view(data + 1, size - 1);
    AgentStandardErrorTail whole, chunked;
    whole.append(stream.toByteArray());
    for (QByteArrayView piece : fuzz::pieces(stream, data[0])) {
        chunked.append(piece.toByteArray());
        fuzz::check(chunked.bytes().size() <= AgentStandardErrorTail::capacity, "the tail grew past its cap");
    }
    const QString reason = whole.lastLine();
    fuzz::check(chunked.lastLine() == reason, "the reason depends on the write sizes");
    fuzz::check(chunked.bytes() == whole.bytes() && chunked.byteCount() == qint64(stream.size()), "bytes differ");
    fuzz::check(lastStandardErrorLine(stream.toByteArray()) == reason, "the whole text gives another reason");
    fuzz::check(reason.size() <= 300 && !reason.contains(u'\n'), "the reason is not one short line");
    return 0;
}
