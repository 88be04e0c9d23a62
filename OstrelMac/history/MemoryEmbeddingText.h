#pragma once
// The one text of a memory that is embedded, with a hash that tells whether a stored vector was
// made from the memory as it is now. Both are a stored format: a change to the labels, their
// order, the cut or the version re-embeds every memory.
//
//   Title: Grey heron
//   Question: what bird is this?
//   SourceType: quick_answer
//   CreatedAt: 2025-03-04T05:06:07Z

#include "backend/MemoryPacket.h"

#include <QString>

namespace ostrel {

struct MemoryEmbeddingText {
    static constexpr qint64 currentVersion = 2;
    static constexpr qsizetype maxUTF8Bytes = 7000;

    QString text{};     // at most 7000 bytes of UTF-8
    QString textHash{}; // lower-case hex SHA-256 of "v<version>\n" + text
    qint64 version = currentVersion;

    explicit MemoryEmbeddingText(const MemoryPacket& packet);

    friend bool operator==(const MemoryEmbeddingText&, const MemoryEmbeddingText&) = default;
};

// While the text is longer than maxBytes of UTF-8, drops max(1, excess / 2) characters from its
// end, so the result may stop short of the longest prefix that fits.
QString truncateToUTF8Bytes(const QString& text, qsizetype maxBytes);
// Lower-case hex SHA-256 of the UTF-8 bytes.
QString memoryTextHash(const QString& text);

} // namespace ostrel
