#include "gaze/GazeLineBuffer.h"

namespace ostrel {

bool GazeLineBuffer::feed(QByteArrayView bytes, QList<QByteArray>& lines) {
    buffer_.append(bytes.data(), bytes.size());
    qsizetype start = 0;
    for (qsizetype i = scanned_; i < buffer_.size(); ++i) {
        if (buffer_[i] != '\n' || (i > start && buffer_[i - 1] == '\r')) continue;
        lines.append(buffer_.mid(start, i - start));
        start = i + 1;
    }
    if (start > 0) buffer_.remove(0, start);
    scanned_ = buffer_.size();
    if (buffer_.size() > cap_) {
        clear();
        return false;
    }
    return true;
}

void GazeLineBuffer::clear() {
    buffer_.clear();
    scanned_ = 0;
}

} // namespace ostrel
