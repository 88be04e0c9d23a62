#pragma once
// Splits a byte stream into lines at "\n" (bytes, so a multi-byte UTF-8 character split across
// reads stays whole). A line longer than the cap is dropped up to its "\n" and reported by its
// size instead of growing the buffer without bound.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace ostrel {

class LineFramer {
public:
    // A complete line (without its "\n"), or, when droppedBytes > 0, a line over the cap that was
    // thrown away.
    struct Item {
        QByteArray line;
        qsizetype droppedBytes = 0;
        bool dropped() const { return droppedBytes > 0; }
    };

    explicit LineFramer(qsizetype maxLineBytes) : max_(maxLineBytes) {}

    QList<Item> feed(QByteArrayView bytes);
    // The unterminated rest at the end of the stream, as a last line (or a drop); then empty.
    QList<Item> finish();

    qsizetype buffered() const { return buffer_.size(); }

private:
    qsizetype max_;
    QByteArray buffer_;
    qsizetype dropping_ = 0; // bytes of an over-long line thrown away so far
};

} // namespace ostrel
