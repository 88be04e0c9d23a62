#pragma once
// The receive buffer of the gaze link: bytes are kept as they arrive and cut at each line feed
// (0x0A) that does not follow a carriage return, so a character split across reads is decoded
// whole, and a line ended by CR LF stays in the buffer until a bare line feed comes. Past the
// cap the buffer is dropped and the caller closes the link.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace ostrel {

class GazeLineBuffer {
public:
    static constexpr qsizetype defaultCap = 1024 * 1024;

    explicit GazeLineBuffer(qsizetype cap = defaultCap) : cap_(cap) {}

    // Appends the bytes and adds the whole lines they end (without the line feed) to `lines`.
    // Returns false when the unended rest passed the cap: that rest is dropped.
    bool feed(QByteArrayView bytes, QList<QByteArray>& lines);
    void clear();
    qsizetype buffered() const { return buffer_.size(); }

private:
    qsizetype cap_;
    QByteArray buffer_;
    qsizetype scanned_ = 0; // bytes already searched for a line end
};

} // namespace ostrel
