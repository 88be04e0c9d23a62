#include "dictation/TranscriptContextCollector.h"

#include <QSet>

namespace ostrel {

QList<QString> TranscriptContextCollector::uniqueTerms(const QList<QString>& terms, int limit) {
    QList<QString> result;
    QSet<QString> seen;
    for (const QString& term : terms) {
        if (result.size() >= limit) break;
        const QString key = term.toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);
        result << term;
    }
    return result;
}

} // namespace ostrel
