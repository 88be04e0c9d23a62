// The line framer on any stream, whole and in chunks: both give the same lines and drops, and no
// line is longer than the cap.
#include "FuzzInput.h"
#include "runtime/LineFramer.h"

using namespace ostrel;

namespace {

constexpr qsizetype kCap = 32;

QList<LineFramer::Item> frame(const QList<QByteArrayView>& chunks) {
    LineFramer framer(kCap);
    QList<LineFramer::Item> items;
    for (QByteArrayView chunk : chunks) {
        items.append(framer.feed(chunk));
        fuzz::check(framer.buffered() <= kCap, "buffer grew past the cap");
    }
    items.append(framer.finish());
    fuzz::check(framer.buffered() == 0, "finish left bytes behind");
    return items;
}

bool same(const QList<LineFramer::Item>& a, const QList<LineFramer::Item>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].line != b[i].line || a[i].droppedBytes != b[i].droppedBytes) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArrayView stream = fuzz::view(data + 1, size - 1);
    const QList<LineFramer::Item> whole = frame({stream});
    fuzz::check(same(whole, frame(fuzz::pieces(stream, data[0]))), "chunked framing differs");
    qsizetype accounted = 0;
    for (const LineFramer::Item& item : whole) {
        fuzz::check(item.line.size() <= kCap && !item.line.contains('\n'), "line over the cap or holding a line end");
        fuzz::check(!item.dropped() || item.line.isEmpty(), "a drop carries a line");
        accounted += item.dropped() ? item.droppedBytes : item.line.size();
    }
    fuzz::check(accounted == stream.size() - stream.count('\n'), "bytes lost or invented");
    return 0;
}
