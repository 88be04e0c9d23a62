#pragma once
// The pieces the history-to-memory mirror builds a packet from (HistoryStore's mirror calls).

#include "backend/DLMaterial.h"
#include "backend/DictalineFrame.h"
#include "backend/MemoryPacket.h"
#include "history/QuickAnswerContextEnvelope.h"

#include <QList>
#include <QString>
#include <initializer_list>
#include <memory>
#include <optional>

namespace ostrel {

class MemoryWriteQueue;
class Namespace;

// The writer of the namespace's memory database; none when the namespace has no folder.
std::shared_ptr<MemoryWriteQueue> memoryWriterFor(const Namespace& ns);

// Longest answer or delivered text kept in a packet, and longest dictation evidence text.
inline constexpr qsizetype kMemoryAnswerLimit = 2400;
inline constexpr qsizetype kMemoryEvidenceTextLimit = 4000;

// The first value that is present and not empty after trimming, trimmed.
std::optional<QString> firstNonEmpty(std::initializer_list<std::optional<QString>> values);

// "mem_qa_" / "mem_dl_" + the lower-case item id: what the live callers name in their notice.
QString memoryID(MemoryPacket::Source::Kind kind, const QUuid& historyItemID);

// "source:<type>", "memory_layer:now", and "domain:<domain>" when there is one.
QList<QString> memorySystemTags(const QString& sourceType, const std::optional<QString>& domain);
// The first frame with a document address, address or window title.
std::optional<DictalineFrame> firstDescribedFrame(const QList<DictalineFrame>& frames);
// The trimmed last path component of a "file://" address.
std::optional<QString> fileNameOfFileURL(const std::optional<QString>& address);
// The host of an address, absent when it does not parse or has none.
std::optional<QString> urlHost(const QString& address);
// What a content privacy rule looks at: the content texts, the source title, then each evidence
// item's text, label and source title, one per line, untrimmed.
QString privacyMatchText(const MemoryPacket& packet);

QList<MemoryPacket::Evidence::Item> quickAnswerEvidenceItems(const QuickAnswerContextEnvelope& envelope);
MemoryPacket::Evidence::Item memoryEvidenceItem(const QuickAnswerEvidenceItem& item,
                                                const QuickAnswerContextEnvelope& envelope);

// "Slack — #general"; one of the two alone; absent when both are empty.
std::optional<QString> frameLabel(const DictalineFrame& frame);
// The frames' and materials' blocks, cut to 4000 characters; absent when empty.
std::optional<QString> dictationEvidenceText(const QList<DictalineFrame>& frames, const QList<DLMaterial>& materials);
// The extension an image file is copied under: the source's, lower-cased, letters and digits
// only; "png" when nothing is left.
QString copiedImageExtension(const QString& sourcePath);

} // namespace ostrel
