#include "runtime/LineFramer.h"

#include <utility>

namespace ostrel {

QList<LineFramer::Item> LineFramer::feed(QByteArrayView bytes) {
    QList<Item> out;
    while (!bytes.isEmpty()) {
        const qsizetype nl = bytes.indexOf('\n');
        const QByteArrayView part = nl < 0 ? bytes : bytes.first(nl);
        if (dropping_ > 0 || buffer_.size() + part.size() > max_) {
            dropping_ += buffer_.size() + part.size();
            buffer_.clear();
        } else {
            buffer_.append(part);
        }
        if (nl < 0) break;
        if (dropping_ > 0) {
            out.append(Item{{}, dropping_});
            dropping_ = 0;
        } else {
            out.append(Item{std::exchange(buffer_, QByteArray()), 0});
        }
        bytes = bytes.sliced(nl + 1);
    }
    return out;
}

QList<LineFramer::Item> LineFramer::finish() {
    QList<Item> out;
    if (dropping_ > 0)
        out.append(Item{{}, dropping_});
    else if (!buffer_.isEmpty())
        out.append(Item{std::exchange(buffer_, QByteArray()), 0});
    dropping_ = 0;
    buffer_.clear();
    return out;
}

} // namespace ostrel
