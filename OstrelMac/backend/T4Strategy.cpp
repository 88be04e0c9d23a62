#include "backend/T4Strategy.h"

#include <QHashFunctions>

namespace ostrel {

QList<T4Strategy> t4strategy::allCases() {
    QList<T4Strategy> out;
    for (const EnumCase<T4Strategy>& c : enumText(T4Strategy{})) out.append(c.value);
    return out;
}

QString t4strategy::displayName(T4Strategy strategy) { return toString(strategy); }

size_t qHash(T4Strategy value, size_t seed) { return ::qHash(toString(value), seed); }
size_t qHash(T4SourceType value, size_t seed) { return ::qHash(toString(value), seed); }
size_t qHash(T4ArtifactType value, size_t seed) { return ::qHash(toString(value), seed); }

} // namespace ostrel
