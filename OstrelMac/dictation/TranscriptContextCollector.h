#pragma once
// What a dictation turn knows of where it is dictated. For now the shared vocabulary helper.

#include <QList>
#include <QString>

namespace ostrel {

class TranscriptContextCollector {
public:
    // The first spelling of each term, compared without letter case, in order; at most `limit`.
    static QList<QString> uniqueTerms(const QList<QString>& terms, int limit);
};

} // namespace ostrel
