// What the history page, the dashboard and the Quick Answer code read from an item.

#include "foundation/Loc.h"
#include "foundation/StoreFolder.h"
#include "history/HistoryItem.h"
#include "history/HistoryStore.h"
#include "runtime/AppPaths.h"
#include "runtime/Calendar.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <array>

namespace ostrel {

namespace {

// Answers that earlier builds stored in place of a failure status.
const std::array<QStringView, 13> kLegacyFailurePrefixes{
    u"QuickAnswer failed. Please try again.",
    u"Service temporarily unavailable\n\nOstrel's server is having trouble",
    u"Request timed out\n\nThe server took too long",
    u"You're offline\n\nCheck your connection",
    u"Too many requests\n\nOstrel is receiving too many requests",
    u"Request couldn't be processed\n\nPlease try again",
    u"Something went wrong\n\nPlease try again",
    u"服务暂时不可用\n\nOstrel 服务当前有些不稳定",
    u"请求超时\n\n服务器响应时间过长",
    u"当前网络不可用\n\n请检查网络连接",
    u"请求过于频繁\n\n当前请求过多",
    u"请求无法处理\n\n请重试一次",
    u"发生了一些问题\n\n请重试一次",
};

QString plural(qsizetype count, const char* word) {
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(word) +
           (count == 1 ? QString() : QStringLiteral("s"));
}

// A screenshot of the item's folder is read through no link; an image file of the user's by their
// links, unless it lies below the program's own folders.
std::optional<QImage> readImage(const QString& path, bool stored) {
    const RegularFileReader::Result read =
        stored ? readStoredFile(path, QStringLiteral("history item"), HistoryStore::kMaxImageBytes)
               : RegularFileReader::read(path, HistoryStore::kMaxImageBytes);
    if (!read.ok()) return std::nullopt;
    QImage image = QImage::fromData(read.bytes);
    if (image.isNull()) return std::nullopt;
    return image;
}

} // namespace

bool HistoryItem::hasLegacyFailedAnswerText() const {
    if (type != ItemType::qa || quickAnswerStatus || !answer) return false;
    QString text = trimmedWhitespaceAndNewlines(*answer);
    if (text.isEmpty()) return false;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QStringView prefix : kLegacyFailurePrefixes)
        // Whole characters: a prefix followed by a combining mark does not match.
        if (text.startsWith(prefix) && graphemePrefix(text, graphemeCount(prefix)) == prefix) return true;
    return false;
}

bool HistoryItem::isFailedQuickAnswer() const {
    if (type != ItemType::qa) return false;
    if (quickAnswerStatus) return *quickAnswerStatus == QuickAnswerHistoryStatus::failed;
    return hasLegacyFailedAnswerText();
}

QString HistoryItem::displayQuestion() const { return displayQuestion(Loc::shared()); }

QString HistoryItem::displayQuestion(const Loc& loc) const {
    if (type != ItemType::qa) return text;
    const QString t = trimmedWhitespaceAndNewlines(text);
    const QString raw =
        quickAnswerContextEnvelope ? trimmedWhitespaceAndNewlines(quickAnswerContextEnvelope->rawQuestion) : QString();
    if (!t.isEmpty() && !raw.isEmpty() && t != raw) return t;
    const QString refined = quickAnswerContextEnvelope
                                ? trimmedWhitespaceAndNewlines(quickAnswerContextEnvelope->refinedQuestion)
                                : QString();
    if (!refined.isEmpty()) return refined;
    if (!raw.isEmpty()) return raw;
    if (!t.isEmpty()) return t;
    return loc.t(QStringLiteral("qa.delivery.voiceQuestion"));
}

QString HistoryItem::questionSearchText() const {
    if (type != ItemType::qa) return text;
    QStringList parts;
    if (quickAnswerContextEnvelope) {
        parts << trimmedWhitespaceAndNewlines(quickAnswerContextEnvelope->refinedQuestion)
              << trimmedWhitespaceAndNewlines(quickAnswerContextEnvelope->rawQuestion);
    }
    parts << trimmedWhitespaceAndNewlines(text);
    parts.removeAll(QString());
    return parts.join(QLatin1Char('\n'));
}

bool HistoryItem::hasDictationMaterials() const {
    return type == ItemType::transcript && serializedMaterials && !serializedMaterials->isEmpty();
}

bool HistoryItem::canRetryTranscript() const {
    return type == ItemType::transcript && transcriptStatus == TranscriptHistoryStatus::failed &&
           audioFilePath.has_value();
}

std::optional<QString> HistoryItem::materialsSummary() const {
    if (!serializedMaterials || serializedMaterials->isEmpty()) return std::nullopt;
    qsizetype images = 0, texts = 0, files = 0;
    for (const SerializedDLMaterial& m : *serializedMaterials) {
        switch (m.kind) {
        case SerializedDLMaterial::Kind::screenshot:
        case SerializedDLMaterial::Kind::imageFile:
            ++images;
            break;
        case SerializedDLMaterial::Kind::selectedText:
            ++texts;
            break;
        case SerializedDLMaterial::Kind::fileReference:
            ++files;
            break;
        }
    }
    QStringList parts;
    if (images > 0) parts << plural(images, "image");
    if (texts > 0) parts << plural(texts, "text");
    if (files > 0) parts << plural(files, "file");
    return parts.join(QStringLiteral(", "));
}

QList<TranscriptImageAttachment> HistoryItem::transcriptImageAttachments(const HistoryStore* store) const {
    return transcriptImageAttachments(store ? std::optional<QString>(store->itemFolder(id)) : std::nullopt);
}

QList<TranscriptImageAttachment>
HistoryItem::transcriptImageAttachments(const std::optional<QString>& itemFolder) const {
    QList<TranscriptImageAttachment> out;
    if (!serializedMaterials) return out;
    for (const SerializedDLMaterial& m : *serializedMaterials) {
        if (!m.filePath) continue;
        QString path;
        if (m.kind == SerializedDLMaterial::Kind::screenshot) {
            // A stored name is joined to the item's folder only when it cannot leave it.
            const std::optional<QString> joined =
                itemFolder ? AppPaths::joinBare(*itemFolder, *m.filePath) : std::nullopt;
            if (!joined) continue;
            path = *joined;
        } else if (m.kind == SerializedDLMaterial::Kind::imageFile) {
            // The user's own file, by its absolute path; a relative one would depend on the
            // working folder.
            if (!QDir::isAbsolutePath(*m.filePath)) continue;
            path = QDir::cleanPath(*m.filePath);
        } else {
            continue;
        }
        const auto image = readImage(path, m.kind == SerializedDLMaterial::Kind::screenshot);
        if (!image) continue;
        TranscriptImageAttachment a;
        a.id = m.materialID ? *m.materialID : toString(m.kind) + QLatin1Char('-') + *m.filePath;
        a.image = *image;
        a.fileURL = path;
        a.fileName = QFileInfo(*m.filePath).fileName();
        out.append(std::move(a));
    }
    return out;
}

QList<QImage> HistoryItem::transcriptImages(const HistoryStore* store) const {
    QList<QImage> out;
    for (const TranscriptImageAttachment& a : transcriptImageAttachments(store)) out.append(a.image);
    return out;
}

QString HistoryItem::relativeDateLabel(const QDateTime& now, const Calendar& calendar) const {
    const double elapsed = std::max(0.0, double(timestamp.msecsTo(now)) / 1000.0);
    if (calendar.isSameDay(timestamp, now)) {
        if (elapsed < 60) return QStringLiteral("just now");
        if (elapsed < 3600) return QString::number(qint64(elapsed / 60)) + QStringLiteral("m ago");
        return QString::number(qint64(elapsed / 3600)) + QStringLiteral("h ago");
    }
    const qint64 days = calendar.daysBetween(timestamp, now);
    if (days == 1) return QStringLiteral("Yesterday");
    if (days >= 2 && days <= 6) return QString::number(days) + QStringLiteral(" days ago");
    const bool sameYear = calendar.localDate(timestamp).year() == calendar.localDate(now).year();
    return calendar.format(timestamp, sameYear ? QStringLiteral("MMM d") : QStringLiteral("MMM d, yyyy"));
}

QString HistoryItem::quickAnswerConversationKey() const {
    QList<std::optional<QString>> candidates;
    if (quickAnswerDelivery) {
        candidates << quickAnswerDelivery->destination.conversationGroupID
                   << std::optional<QString>(quickAnswerDelivery->destination.conversationID);
    }
    if (quickAnswerContextEnvelope)
        candidates << quickAnswerContextEnvelope->conversationGroupId << quickAnswerContextEnvelope->sessionId;
    for (const auto& candidate : candidates)
        if (const QString key = trimmedWhitespaceAndNewlines(candidate); !key.isEmpty()) return key;
    return uuidUpper(id);
}

std::optional<QString> HistoryItem::quickAnswerContextIdentity() const {
    if (const QString u = trimmedWhitespaceAndNewlines(url); !u.isEmpty()) return u;
    if (const QString w = trimmedWhitespaceAndNewlines(windowTitle); !w.isEmpty()) return w;
    if (quickAnswerContextEnvelope && quickAnswerContextEnvelope->evidenceItems) {
        for (const QuickAnswerEvidenceItem& e : *quickAnswerContextEnvelope->evidenceItems) {
            const QString sourceURL = trimmedWhitespaceAndNewlines(e.sourceURL);
            if (!sourceURL.isEmpty()) return sourceURL;
            const QString sourceTitle = trimmedWhitespaceAndNewlines(e.sourceTitle);
            if (!sourceTitle.isEmpty()) return sourceTitle;
        }
    }
    return std::nullopt;
}

QString HistoryItem::quickAnswerTurnID() const {
    if (quickAnswerDelivery) return quickAnswerDelivery->turnID;
    if (quickAnswerContextEnvelope && quickAnswerContextEnvelope->turnId) return *quickAnswerContextEnvelope->turnId;
    return uuidUpper(id);
}

std::optional<QuickAnswerProviderID> HistoryItem::quickAnswerProviderID() const {
    if (quickAnswerDelivery) return quickAnswerDelivery->destination.providerID;
    if (quickAnswerContextEnvelope)
        if (const auto selection = QuickAnswerModelSelection::parse(quickAnswerContextEnvelope->answerModel))
            return selection->providerID;
    return std::nullopt;
}

std::optional<QuickAnswerHistoryStatus> HistoryItem::quickAnswerDeliveryStatus() const {
    if (type != ItemType::qa) return std::nullopt;
    if (quickAnswerDelivery) return ostrel::quickAnswerStatus(quickAnswerDelivery->stage);
    if (quickAnswerStatus) return *quickAnswerStatus;
    if (isFailedQuickAnswer()) return QuickAnswerHistoryStatus::failed;
    if (!trimmedWhitespaceAndNewlines(answer).isEmpty()) return QuickAnswerHistoryStatus::completed;
    return QuickAnswerHistoryStatus::interrupted;
}

std::optional<QString> HistoryItem::quickAnswerDeliveryStatusKey() const {
    if (quickAnswerDelivery) {
        if (quickAnswerDelivery->stage == QuickAnswerDeliveryRecord::Stage::completed) return std::nullopt;
        return QStringLiteral("qa.delivery.") + toString(quickAnswerDelivery->stage);
    }
    const std::optional<QuickAnswerHistoryStatus> status = quickAnswerDeliveryStatus();
    if (!status) return std::nullopt;
    switch (*status) {
    case QuickAnswerHistoryStatus::inProgress:
        return QStringLiteral("qa.delivery.preparing");
    case QuickAnswerHistoryStatus::completed:
        return std::nullopt;
    case QuickAnswerHistoryStatus::failed:
        return QStringLiteral("qa.delivery.failed");
    case QuickAnswerHistoryStatus::cancelled:
        return QStringLiteral("qa.delivery.cancelled");
    case QuickAnswerHistoryStatus::unconfirmed:
        return QStringLiteral("qa.delivery.unconfirmed");
    case QuickAnswerHistoryStatus::interrupted:
        return QStringLiteral("qa.delivery.interrupted");
    }
    return std::nullopt;
}

} // namespace ostrel
