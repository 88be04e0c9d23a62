// The keys the memory page and the memory search group packets by.

#include "backend/MemoryPacket.h"

#include "runtime/Text.h"

#include <QRegularExpression>

namespace ostrel {

QString MemoryPacket::sourceGroupKey() const {
    const QString domain = source.domain.value_or(QString()).toLower();
    const QString title = source.title.value_or(QString()).toLower();
    if (domain.contains(u"youtube")) return QStringLiteral("youtube");
    if (title.endsWith(u".pdf")) return QStringLiteral("pdf");
    if (domain.contains(u"wikipedia")) return QStringLiteral("wikipedia");
    if (!domain.isEmpty()) return domain;
    return source.type == Source::Kind::dictaline ? QStringLiteral("dicta_line") : QStringLiteral("other");
}

QList<QString> MemoryPacket::groupingTags() const {
    QSet<QString> seen;
    QList<QString> tags;
    if (organizer)
        for (const QString& tag : organizer->semanticTags)
            if (!tag.startsWith(u"content:")) appendNormalizedTag(tag, seen, tags);
    static const QString domainPrefix = QStringLiteral("domain:");
    for (const QString& tag : systemTags)
        if (tag.startsWith(domainPrefix)) appendNormalizedTag(tag.mid(domainPrefix.size()), seen, tags);
    return tags;
}

void appendNormalizedTag(const QString& tag, QSet<QString>& seen, QList<QString>& tags) {
    static const QRegularExpression dashes(QStringLiteral("-+"));
    QString normalized = trimmedWhitespaceAndNewlines(tag);
    normalized.replace(QLatin1Char('_'), QLatin1Char('-')).replace(QLatin1Char(' '), QLatin1Char('-'));
    normalized.replace(dashes, QStringLiteral("-"));
    if (normalized.isEmpty()) return;
    normalized = normalized.toLower();
    if (seen.contains(normalized)) return;
    seen.insert(normalized);
    tags.append(normalized);
}

} // namespace ostrel
