#pragma once
// Helpers shared by the fuzz targets: cutting one input into pieces the way a network delivers
// a body, and failing loudly when an invariant breaks.

#include <QByteArrayView>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ostrel::fuzz {

// Splits `bytes` into pieces whose sizes come from `seed` (1 to 16 bytes each), so the same input
// is also tried as a stream arriving in arbitrary chunks.
inline QList<QByteArrayView> pieces(QByteArrayView bytes, std::uint8_t seed) {
    QList<QByteArrayView> out;
    std::uint32_t state = seed * 2654435761u + 1;
    while (!bytes.isEmpty()) {
        state = state * 1103515245u + 12345u;
        const qsizetype size = std::min<qsizetype>(bytes.size(), 1 + (state >> 16) % 16);
        out.append(bytes.first(size));
        bytes = bytes.sliced(size);
    }
    return out;
}

inline QByteArrayView view(const std::uint8_t* data, std::size_t size) {
    return QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size));
}

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

} // namespace ostrel::fuzz
