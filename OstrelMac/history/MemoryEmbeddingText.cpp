#include "history/MemoryEmbeddingText.h"

#include "runtime/Text.h"
#include "runtime/json/EnumText.h"

#include <QCryptographicHash>
#include <QStringList>
#include <algorithm>

namespace ostrel {

namespace {

void addLine(QStringList& lines, const char* label, const std::optional<QString>& value) {
    if (!value) return;
    const QString trimmed = trimmedWhitespaceAndNewlines(*value);
    if (!trimmed.isEmpty()) lines << QLatin1String(label) + QStringLiteral(": ") + trimmed;
}

// Elements are written as they are; empty ones drop out.
void addListLine(QStringList& lines, const char* label, const QList<QString>& values) {
    QStringList kept;
    for (const QString& v : values)
        if (!v.isEmpty()) kept << v;
    if (!kept.isEmpty()) lines << QLatin1String(label) + QStringLiteral(": ") + kept.join(QStringLiteral(", "));
}

// Only web addresses: a file path or a bare host says nothing the other lines do not.
std::optional<QString> webURL(const std::optional<QString>& url) {
    if (!url) return std::nullopt;
    const QString trimmed = trimmedWhitespaceAndNewlines(*url);
    const QString lower = trimmed.toLower();
    if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))) return trimmed;
    return std::nullopt;
}

} // namespace

MemoryEmbeddingText::MemoryEmbeddingText(const MemoryPacket& packet) {
    QStringList lines;
    const std::optional<OrganizerOutput>& organizer = packet.organizer;
    if (organizer) {
        addLine(lines, "Title", organizer->title);
        addLine(lines, "Summary", organizer->summary);
        addLine(lines, "Intent", organizer->intent);
        addLine(lines, "Visual", organizer->visualText);
    }
    addLine(lines, "Question", packet.content.userQuestion);
    addLine(lines, "Refined", packet.content.refinedQuestion);
    addLine(lines, "Answer", packet.content.answerSummary);
    if (organizer) {
        addListLine(lines, "Tags", organizer->semanticTags);
        QList<QString> entities;
        for (const OrganizerOutput::Entity& e : organizer->entities)
            entities << (e.type.isEmpty() ? e.name : e.name + QStringLiteral(" (") + e.type + QLatin1Char(')'));
        addListLine(lines, "Entities", entities);
        addListLine(lines, "Recall", organizer->recallPhrases);
    }
    addListLine(lines, "SystemTags", packet.systemTags);
    addLine(lines, "SourceType", toString(packet.source.type));
    addLine(lines, "App", packet.source.app);
    addLine(lines, "Domain", packet.source.domain);
    addLine(lines, "SourceTitle", packet.source.title);
    addLine(lines, "URL", webURL(packet.source.url));
    addLine(lines, "CreatedAt", memoryPacketDateText(packet.createdAt));
    addLine(lines, "Evidence", packet.content.evidenceText);
    for (const MemoryPacket::Evidence::Item& item : packet.evidence.items) {
        addLine(lines, "EvidenceText", item.text);
        addLine(lines, "EvidenceSource", item.sourceTitle);
        addLine(lines, "EvidenceURL", webURL(item.sourceURL));
    }
    text = truncateToUTF8Bytes(lines.join(QLatin1Char('\n')), maxUTF8Bytes);
    textHash = memoryTextHash(QLatin1Char('v') + QString::number(version) + QLatin1Char('\n') + text);
}

QString truncateToUTF8Bytes(const QString& text, qsizetype maxBytes) {
    QString out = text;
    qsizetype bytes = out.toUtf8().size();
    while (bytes > maxBytes) {
        const qsizetype drop = std::max<qsizetype>(1, (bytes - maxBytes) / 2);
        out = graphemePrefix(out, std::max<qsizetype>(0, graphemeCount(out) - drop));
        bytes = out.toUtf8().size();
    }
    return out;
}

QString memoryTextHash(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace ostrel
