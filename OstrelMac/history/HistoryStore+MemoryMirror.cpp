// Mirroring finished turns into the namespace's memory.

#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "history/MemoryMirror.h"
#include "history/MemoryPrivacyRule.h"
#include "history/MemoryWriteQueue.h"
#include "history/RecentMemoryStore.h"

#include "account/SandboxedFileAccess.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/MainActor.h"
#include "runtime/SerialQueue.h"
#include "runtime/Text.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <exception>

namespace ostrel {

namespace {

using Item = MemoryPacket::Evidence::Item;

std::optional<QString> nonEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Shared fields of both kinds of packet.
MemoryPacket basePacket(MemoryPacket::Source::Kind kind, const HistoryItem& stored) {
    MemoryPacket p;
    p.schemaVersion = 1;
    p.memoryID = memoryID(kind, stored.id);
    p.historyItemID = uuidUpper(stored.id);
    p.createdAt = stored.timestamp;
    p.memoryLayer = MemoryPacket::MemoryLayer::now;
    p.source.type = kind;
    p.organizerStatus = MemoryPacket::OrganizerStatus::pending;
    p.mcpVisibility = MemoryPacket::MCPVisibility::visible;
    p.status = MemoryPacket::Status::active;
    return p;
}

} // namespace

std::shared_ptr<MemoryWriteQueue> memoryWriterFor(const Namespace& ns) {
    try {
        // The store's own path, without making its folder or pointing readers at it here.
        return MemoryWriteQueue::forFile(
            SandboxedFileAccess::forNamespace(ns, AppPaths::shared())->url(QStringLiteral("memory/recent.sqlite")));
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<QString> firstNonEmpty(std::initializer_list<std::optional<QString>> values) {
    for (const std::optional<QString>& v : values)
        if (auto t = trimmedNonEmpty(v)) return t;
    return std::nullopt;
}

QString memoryID(MemoryPacket::Source::Kind kind, const QUuid& historyItemID) {
    const QString prefix =
        kind == MemoryPacket::Source::Kind::quickAnswer ? QStringLiteral("mem_qa_") : QStringLiteral("mem_dl_");
    return prefix + uuidLower(historyItemID);
}

QList<QString> memorySystemTags(const QString& sourceType, const std::optional<QString>& domain) {
    QList<QString> tags{QStringLiteral("source:") + sourceType, QStringLiteral("memory_layer:now")};
    if (domain && !domain->isEmpty()) tags << QStringLiteral("domain:") + *domain;
    return tags;
}

std::optional<DictalineFrame> firstDescribedFrame(const QList<DictalineFrame>& frames) {
    for (const DictalineFrame& f : frames)
        if (firstNonEmpty({f.documentURL, f.url, f.windowTitle})) return f;
    return std::nullopt;
}

std::optional<QString> fileNameOfFileURL(const std::optional<QString>& address) {
    if (!address || !address->startsWith(QLatin1String("file://"))) return std::nullopt;
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return trimmedNonEmpty(url.fileName());
}

std::optional<QString> urlHost(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return nonEmpty(url.host(QUrl::FullyDecoded));
}

QString privacyMatchText(const MemoryPacket& packet) {
    QStringList parts;
    const auto add = [&](const std::optional<QString>& v) {
        if (v) parts << *v;
    };
    add(packet.content.userQuestion);
    add(packet.content.refinedQuestion);
    add(packet.content.answerSummary);
    add(packet.content.evidenceText);
    add(packet.source.title);
    for (const Item& item : packet.evidence.items) {
        add(item.text);
        add(item.label);
        add(item.sourceTitle);
    }
    return parts.join(QLatin1Char('\n'));
}

Item memoryEvidenceItem(const QuickAnswerEvidenceItem& source, const QuickAnswerContextEnvelope& envelope) {
    Item item;
    item.id = source.id;
    const auto kind = source.kind ? fromString<Item::Kind>(*source.kind) : std::nullopt;
    item.kind = kind.value_or(source.textPreview ? Item::Kind::selectedText : Item::Kind::activeWindowFrame);
    item.label = source.label;
    item.text = trimmedNonEmpty(source.textPreview);
    item.imageRef = trimmedNonEmpty(source.imageFilename);
    const std::optional<QAPointCodable> gaze = source.gazePoint ? source.gazePoint : envelope.gazePointAtQuestion;
    if (gaze) item.gazePoint = Item::GazePoint{gaze->x, gaze->y};
    if (const auto provenance = source.provenance ? fromString<Item::Provenance>(*source.provenance) : std::nullopt) {
        item.provenance = provenance;
    } else {
        using K = Item::Kind;
        using P = Item::Provenance;
        switch (item.kind) {
        case K::selectedText:
            item.provenance = P::selectedText;
            break;
        case K::manualScreenshot:
            item.provenance = P::manualScreenshot;
            break;
        case K::gazeFrame:
            item.provenance = P::frameNotPersisted;
            break;
        case K::activeWindowFrame:
            item.provenance = P::windowFrame;
            break;
        case K::reference:
            item.provenance = P::frameNotPersisted;
            break;
        }
    }
    item.sourceTitle = trimmedNonEmpty(source.sourceTitle);
    item.sourceURL = trimmedNonEmpty(source.sourceURL);
    item.isUsed = source.isUsed.value_or(false);
    return item;
}

QList<Item> quickAnswerEvidenceItems(const QuickAnswerContextEnvelope& envelope) {
    QList<Item> items;
    for (const QuickAnswerEvidenceItem& e : envelope.evidenceItems.value_or(QList<QuickAnswerEvidenceItem>{}))
        items << memoryEvidenceItem(e, envelope);
    return items;
}

// ---- The two mirrors ---------------------------------------------------------------------------

std::optional<HistoryItem> HistoryStore::storedItem(const QUuid& id) const {
    for (const HistoryItem& item : items.get())
        if (item.id == id) return item;
    return std::nullopt;
}

bool HistoryStore::mirrorQuickAnswerToMemory(const HistoryItem& item, const QString& question, const QString& answer,
                                             const QuickAnswerContextEnvelope& envelope, bool organize,
                                             std::function<void(bool stored)> done) {
    if (!MemoryLink::isEnabled()) return false;
    const std::optional<HistoryItem> stored = storedItem(item.id);
    if (!stored) return false;
    const std::optional<MemoryPacket> p = quickAnswerPacket(*stored, question, answer, envelope);
    if (!p) return false;
    return storeMemoryPacket(*p, organize, std::move(done));
}

std::optional<MemoryPacket> HistoryStore::quickAnswerPacket(const HistoryItem& stored, const QString& question,
                                                            const QString& answer,
                                                            const QuickAnswerContextEnvelope& envelope) {
    MemoryPacket p = basePacket(MemoryPacket::Source::Kind::quickAnswer, stored);
    p.expiresAt = stored.timestamp.addSecs(86400);
    p.content.userQuestion =
        firstNonEmpty({envelope.rawQuestion, question, stored.text}).value_or(QStringLiteral("Quick Answer"));
    const QString trimmedAnswer = trimmedWhitespaceAndNewlines(answer);
    if (trimmedAnswer.isEmpty()) return std::nullopt;
    p.content.answerSummary = graphemePrefix(trimmedAnswer, kMemoryAnswerLimit);
    p.evidence.items = quickAnswerEvidenceItems(envelope);
    QStringList evidence;
    for (const Item& e : p.evidence.items)
        if (const auto t = trimmedNonEmpty(e.text)) evidence << *t;
    if (!evidence.isEmpty()) p.content.evidenceText = evidence.join(QStringLiteral("\n\n"));
    p.evidence.usedMaterialIDs = envelope.usedMaterialIds.value_or(QList<QString>{});

    std::optional<QString> address = trimmedNonEmpty(stored.url);
    std::optional<QString> title = trimmedNonEmpty(stored.windowTitle);
    for (const Item& e : p.evidence.items) {
        if (!address) address = trimmedNonEmpty(e.sourceURL);
        if (!title) title = trimmedNonEmpty(e.sourceTitle);
    }
    p.source.url = address;
    p.source.title = title;
    p.source.domain = address ? urlHost(*address) : std::nullopt;
    p.content.refinedQuestion = trimmedNonEmpty(envelope.refinedQuestion);
    p.systemTags = memorySystemTags(toString(p.source.type), p.source.domain);

    if (isPrivacyExcluded(p)) return std::nullopt;
    return p;
}

std::optional<MemoryPacket> HistoryStore::dictationPacket(const HistoryItem& item, const QString& text,
                                                          const std::optional<QString>& deliveryText,
                                                          const std::optional<DictalineContext>& context,
                                                          const QList<DictalineFrame>& frames,
                                                          const QList<DLMaterial>& materials) const {
    if (!MemoryLink::isEnabled()) return std::nullopt;
    const std::optional<QString> transcript = firstNonEmpty({text, item.text});
    if (!transcript) return std::nullopt;

    MemoryPacket p = basePacket(MemoryPacket::Source::Kind::dictaline, item);
    p.content.userQuestion = *transcript;
    p.content.answerSummary = graphemePrefix(*firstNonEmpty({deliveryText, transcript}), kMemoryAnswerLimit);
    p.content.evidenceText = dictationEvidenceText(frames, materials);
    for (const DLMaterial& m : materials) p.evidence.usedMaterialIDs << uuidUpper(m.id);
    // Items without their files first: an excluded turn leaves nothing on disk.
    p.evidence.items = buildDictationEvidence(item, frames, materials, false);

    const std::optional<DictalineFrame> frame = firstDescribedFrame(frames);
    const std::optional<QString> none;
    const std::optional<QString> address = firstNonEmpty(
        {frame ? frame->documentURL : none, frame ? frame->url : none, context ? context->url : none, item.url});
    p.source.url = address;
    p.source.title = firstNonEmpty({frame ? frame->windowTitle : none, fileNameOfFileURL(address),
                                    context ? context->windowTitle : none, item.windowTitle});
    p.source.app = firstNonEmpty({frame ? frame->appName : none, context ? context->appName : none});
    if (address && !address->startsWith(QLatin1String("file://"))) p.source.domain = urlHost(*address);
    p.systemTags = memorySystemTags(toString(p.source.type), p.source.domain);

    if (isPrivacyExcluded(p)) return std::nullopt;
    return p;
}

bool HistoryStore::mirrorDictationToMemory(const HistoryItem& item, const QString& text,
                                           const std::optional<QString>& deliveryText,
                                           const std::optional<DictalineContext>& context,
                                           const QList<DictalineFrame>& frames, const QList<DLMaterial>& materials,
                                           bool organize) {
    const std::optional<HistoryItem> stored = storedItem(item.id);
    if (!stored) return false;
    std::optional<MemoryPacket> p = dictationPacket(*stored, text, deliveryText, context, frames, materials);
    if (!p) return false;
    p->evidence.items = dictationEvidenceItems(*stored, frames, materials);
    return storeMemoryPacket(*p, organize);
}

bool HistoryStore::isPrivacyExcluded(const MemoryPacket& packet) {
    return MemoryPrivacyRule::isExcluded(packet.source, privacyMatchText(packet), MemoryPrivacyRule::loadRules());
}

bool HistoryStore::storeMemoryPacket(const MemoryPacket& packet, bool organize, std::function<void(bool)> done) {
    if (!MemoryLink::isEnabled() || !memoryWriter_) return false;
    // The store is made on the writer too: it looks at the folder and the pointer file.
    memoryWriter_->async([state = writeState_, clock = writeQueueClock(), ns = namespace_, packet, organize,
                          done = std::move(done), main = Executor::main(), self = QPointer<HistoryStore>(this)] {
        bool written = false;
        try {
            RecentMemoryStore(ns, AppPaths::shared(), clock).upsert(packet);
            written = true;
        } catch (...) {
            // Not stored: no organize step, and no notice that the memory was updated.
            logFailure("memory write");
        }
        if (!main) return;
        main->post([self, packet, organize, written, done] {
            if (self && written && organize && MemoryLink::isEnabled()) self->organizeLater(packet);
            if (done) done(written);
        });
    });
    return true;
}

void HistoryStore::organizeLater(const MemoryPacket& packet) {
    organizeTasks_.removeIf([](const TaskHandle<void>& t) { return t.isFinished(); });
    QPointer<HistoryStore> self(this);
    organizeTasks_ << spawn([self, packet]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto run = self->organizeMemoryPacket(packet);
        co_await run;
    });
}

// ---- Backfills ---------------------------------------------------------------------------------

QCoro::Task<int> HistoryStore::backfillMemories() {
    assertMainThread();
    if (!MemoryLink::isEnabled() || !memoryWriter_) co_return 0;
    // The items' files are read and copied on the history's queue, after those asked for before
    // and before any folder removal asked for later; the store's end waits for this queue, so its
    // folders are still its own there. The memory's rows are read and written on its writer,
    // after what was handed to it before, so a turn already on its way is not mirrored again.
    auto job = writeQueue_->run(
        [this, list = items.get(), writer = memoryWriter_, state = writeState_, clock = writeQueueClock()] {
            return writer->sync([&] { return backfillOnWriter(list, clock); });
        });
    co_return co_await job;
}

int HistoryStore::backfillOnWriter(const QList<HistoryItem>& list, Clock* clock) const {
    QSet<QString> mirrored;
    try {
        // Every row counts, however many: a capped list would mirror older memories again and
        // wipe their organizer output.
        mirrored = RecentMemoryStore(namespace_, AppPaths::shared(), clock).historyItemIDs(-1);
    } catch (const std::exception&) {
        return 0;
    }
    int count = 0;
    const auto write = [&](const MemoryPacket& packet) {
        try {
            RecentMemoryStore(namespace_, AppPaths::shared(), clock).upsert(packet);
            ++count;
        } catch (...) {
            logFailure("memory write");
        }
    };
    for (const HistoryItem& item : list) {
        if (item.type != HistoryItem::ItemType::transcript || mirrored.contains(uuidUpper(item.id))) continue;
        if (trimmedWhitespaceAndNewlines(item.text).isEmpty()) continue;
        const QList<DLMaterial> materials = dictationMaterials(item);
        std::optional<MemoryPacket> p =
            dictationPacket(item, item.text, item.deliveryText, item.dictalineContext, {}, materials);
        if (!p) continue;
        p->evidence.items = dictationEvidenceItems(item, {}, materials);
        write(*p);
    }
    for (const HistoryItem& item : list) {
        if (item.type != HistoryItem::ItemType::qa || mirrored.contains(uuidUpper(item.id))) continue;
        if (!item.quickAnswerContextEnvelope || !MemoryLink::isEnabled()) continue;
        if (const auto p =
                quickAnswerPacket(item, item.text, item.answer.value_or(QString()), *item.quickAnswerContextEnvelope))
            write(*p);
    }
    return count;
}

} // namespace ostrel
