// A dictation turn in the history: copies of its screenshots and image files in the item's
// folder, the item of a successful turn (or the retried one completed), and the recovery item
// that keeps a failed turn's recording for a retry.

#include "recording/RecordingStateManager.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "backend/BackendResult.h"
#include "foundation/AppLogger.h"
#include "foundation/Loc.h"
#include "foundation/UserDefaultsFlag.h"
#include "history/DictalineContextEnvelope.h"
#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "history/SerializedDLMaterial.h"
#include "history/TurnFailureRecords.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "runtime/json/RecordCoding.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>

namespace ostrel {

namespace {

// Read and written on the store's write queue; a file that can be read now is taken as copied.
bool canBeCopied(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

// Lower case letters and digits of the captured file's extension; "png" when nothing is left.
QString imageCopyExtension(const QString& path) {
    QString cleaned;
    for (const QChar c : QFileInfo(path).suffix().toLower())
        if (c.isLetterOrNumber()) cleaned.append(c);
    return cleaned.isEmpty() ? QStringLiteral("png") : cleaned;
}

const QString kItemAudio = QStringLiteral("audio.wav");

template <class T>
QJsonArray jsonList(const QList<T>& values) {
    QJsonArray array;
    for (const T& v : values) array.append(v.toJson(KeyCoding::plain));
    return array;
}

const HistoryItem* findItem(const HistoryStore& store, const QUuid& id) {
    for (const HistoryItem& item : store.items.get())
        if (item.id == id) return &item;
    return nullptr;
}

DictalineReplaySnapshot replaySnapshot(const TranscriptRequestContext& context, bool materialAware) {
    QJsonObject stored;
    stored.insert(QStringLiteral("schemaVersion"), 1);
    stored.insert(QStringLiteral("materialEvents"), jsonList(context.materialEvents));
    stored.insert(QStringLiteral("activeMaterialIDs"),
                  QJsonArray::fromStringList(uniqueTrimmedStrings(context.activeMaterialIDs)));
    if (context.recentSpeechContext)
        stored.insert(QStringLiteral("recentSpeechContext"), jsonList(*context.recentSpeechContext));
    if (context.dictalineContext)
        stored.insert(QStringLiteral("context"), context.dictalineContext->toJson(KeyCoding::plain));
    stored.insert(QStringLiteral("usesMaterialAwareDictaline"), materialAware);
    return DictalineReplaySnapshot{stored};
}

std::optional<DictalineReplaySnapshot> plainReplaySnapshot(const TranscriptRequestContext& context) {
    if (!context.dictalineContext) return std::nullopt;
    QJsonObject stored;
    stored.insert(QStringLiteral("schemaVersion"), 1);
    stored.insert(QStringLiteral("materialEvents"), QJsonArray());
    stored.insert(QStringLiteral("activeMaterialIDs"), QJsonArray());
    stored.insert(QStringLiteral("context"), context.dictalineContext->toJson(KeyCoding::plain));
    return DictalineReplaySnapshot{stored};
}

template <class T>
std::optional<QList<T>> unlessEmpty(const QList<T>& list) {
    if (list.isEmpty()) return std::nullopt;
    return list;
}

// The material fields of a material-aware item, success and recovery alike.
void fillMaterialFields(HistoryItem& item, const TranscriptRequestContext& context,
                        const RecordingStateManager::HistoryMaterialCopies& copies, bool materialAware,
                        const QDateTime& now) {
    const DictalineReplaySnapshot snapshot = replaySnapshot(context, materialAware);
    item.screenshotPaths = unlessEmpty(copies.screenshotNames);
    item.imageFilePaths = unlessEmpty(copies.imageFilePaths);
    if (context.focusSnapshot) item.releaseTargetBundleID = context.focusSnapshot->targetAppBundleID;
    item.serializedMaterials = unlessEmpty(RecordingStateManager::serializedMaterials(copies.materials));
    item.dictalineMaterialEvents = unlessEmpty(context.materialEvents);
    item.dictalineActiveMaterialIDs = unlessEmpty(context.activeMaterialIDs);
    item.dictalineRecentSpeechContext = context.recentSpeechContext;
    item.dictalineReplaySnapshot = snapshot;
    // The request's own envelope describes every material; a turn without any context at all
    // still gets the one its snapshot gives.
    item.dictalineContextEnvelope = DictalineContextEnvelope::fromRequest(context.envelopeRequest(materialAware), now);
    if (!item.dictalineContextEnvelope) item.dictalineContextEnvelope = DictalineContextEnvelope(snapshot, now);
}

QList<QUrl> imageURLsOf(const QList<DLMaterial>& materials) {
    QList<QUrl> urls;
    for (const DLMaterial& m : materials)
        if (m.type.kind == DLMaterialType::Kind::screenshot || m.type.kind == DLMaterialType::Kind::imageFile)
            urls.append(QUrl::fromLocalFile(m.type.filePath));
    return urls;
}

} // namespace

HistoryMaterialCopies HistoryMaterialCopies::written(const QSet<QString>& failed) const {
    HistoryMaterialCopies out = *this;
    out.copies.clear();
    for (const Copy& copy : copies) {
        if (!failed.contains(copy.name)) {
            out.copies.append(copy);
            continue;
        }
        const DLMaterial& original = captured.at(copy.position);
        if (original.type.kind == DLMaterialType::Kind::screenshot)
            out.screenshotNames.removeAll(copy.name);
        else
            out.imageFilePaths.replace(out.imageFilePaths.indexOf(materials.at(copy.position).type.filePath),
                                       original.type.filePath);
        out.materials[copy.position] = original;
    }
    return out;
}

namespace {

// The copies of a turn's materials in `folder` and the files that make them, not yet written.
std::pair<HistoryMaterialCopies, QList<HistoryStore::ItemFile>> plannedCopies(const QList<DLMaterial>& materials,
                                                                              const QString& folder) {
    HistoryMaterialCopies out;
    out.captured = materials;
    QList<HistoryStore::ItemFile> files;
    for (qsizetype i = 0; i < materials.size(); ++i) {
        const DLMaterial& material = materials.at(i);
        const bool screenshot = material.type.kind == DLMaterialType::Kind::screenshot;
        if (!screenshot && material.type.kind != DLMaterialType::Kind::imageFile) {
            out.materials.append(material);
            continue;
        }
        if (!canBeCopied(material.type.filePath)) {
            // A screenshot that could not be copied is not listed; an image file keeps its path.
            if (!screenshot) out.imageFilePaths.append(material.type.filePath);
            out.materials.append(material);
            continue;
        }
        const QString name = screenshot ? QStringLiteral("screenshot_%1.png").arg(i)
                                        : QStringLiteral("image_file_%1.%2")
                                              .arg(QString::number(i), imageCopyExtension(material.type.filePath));
        files.append({name, {}, material.type.filePath});
        out.copies.append({name, i});
        const QString copy = QDir(folder).filePath(name);
        DLMaterial moved = material;
        moved.type.filePath = copy;
        out.materials.append(moved);
        if (screenshot)
            out.screenshotNames.append(name);
        else
            out.imageFilePaths.append(copy);
    }
    return {std::move(out), std::move(files)};
}

} // namespace

RecordingStateManager::HistoryMaterialCopies
RecordingStateManager::copyMaterialsIntoHistory(const QList<DLMaterial>& materials, const QUuid& itemID,
                                                HistoryStore& store,
                                                std::function<void(const HistoryMaterialCopies&)> written) const {
    auto planned = plannedCopies(materials, store.itemFolder(itemID));
    if (!planned.second.isEmpty())
        store.writeItemFiles(itemID, std::move(planned.second),
                             [copies = planned.first, written](const QSet<QString>& failed) {
                                 if (written) written(copies.written(failed));
                             });
    return std::move(planned.first);
}

QList<SerializedDLMaterial> RecordingStateManager::serializedMaterials(const QList<DLMaterial>& materials) {
    return SerializedDLMaterial::make(materials);
}

std::shared_ptr<HistoryStore>
RecordingStateManager::transcriptHistoryStore(const TranscriptRequestContext& context) const {
    std::shared_ptr<NamespaceHistory> history;
    if (context.resultAttribution)
        history = context.resultAttribution->historyStore;
    else if (testHistoryStoreOverride)
        history = testHistoryStoreOverride;
    else if (const auto current = NamespaceCoordinator::shared().currentContext.get())
        history = current->history();
    return std::dynamic_pointer_cast<HistoryStore>(history);
}

bool RecordingStateManager::materialAwareDictaline(const TranscriptRequestContext& context) const {
    return context.frozenUsesMaterialAwareDictaline.value_or(enhancedVoiceInputEnabled());
}

RecordingStateManager::RecordedTranscript
RecordingStateManager::recordTranscriptSuccess(const TranscriptRequestContext& context, const BackendResult& result,
                                               const QString& transcript, HistoryStore& store, bool materialAware,
                                               std::function<void(const RecordedTranscript&)> written) {
    assertMainThread();
    const QDateTime now = clock().now();
    const QUuid itemID = context.historyItemID.value_or(QUuid::createUuid());
    const HistoryItem* stored = findItem(store, itemID);
    const bool existing = context.historyItemID && stored;

    std::optional<QString> audioPath;
    if (stored && stored->audioFilePath) {
        audioPath = stored->audioFilePath;
    } else if (context.audioWAV && !existing) {
        store.writeItemFiles(itemID, {{kItemAudio, *context.audioWAV, std::nullopt}});
        audioPath = kItemAudio;
    }

    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, transcript, now);
    item.id = itemID;
    if (context.startedAt) item.duration = double(context.startedAt->msecsTo(now)) / 1000.0;
    item.audioFilePath = audioPath;
    item.dictalineContext = context.dictalineContext;
    item.transcriptStatus = TranscriptHistoryStatus::completed;

    RecordedTranscript recorded;
    recorded.itemID = itemID;
    QList<DLMaterial> mirrored = context.materials;
    bool copying = false;
    if (materialAware) {
        recorded.composedText = result.deliveryText.value_or(transcript);
        // What goes out is what the copies' writes left: a failed copy sends the captured file.
        const auto whenCopied = [recorded, written](const HistoryMaterialCopies& copies) {
            RecordedTranscript out = recorded;
            out.materials = copies.materials;
            out.imageURLs = imageURLsOf(copies.materials);
            written(out);
        };
        const HistoryMaterialCopies copies =
            copyMaterialsIntoHistory(context.materials, itemID, store,
                                     written ? std::function<void(const HistoryMaterialCopies&)>(whenCopied) : nullptr);
        copying = !copies.copies.isEmpty();
        fillMaterialFields(item, context, copies, true, now);
        item.deliveryText = result.deliveryText;
        recorded.materials = copies.materials;
        recorded.imageURLs = imageURLsOf(copies.materials);
        mirrored = copies.materials;
    } else {
        item.dictalineReplaySnapshot = plainReplaySnapshot(context);
        if (item.dictalineReplaySnapshot)
            item.dictalineContextEnvelope = DictalineContextEnvelope(*item.dictalineReplaySnapshot, now);
        recorded.composedText = transcript;
    }

    if (existing)
        store.completeTranscript(itemID, transcript, result.deliveryText);
    else
        store.addItem(item);
    // Ahead of the turn's memory on the store's queue: only the item and its files are waited for.
    const auto indexed = std::make_shared<TurnIndexed>();
    indexed->earlier = std::exchange(lastTurnIndexed, indexed);
    indexed->write = store.whenListWritten([self = QPointer<RecordingStateManager>(this)](bool) {
        if (self) self->deliverWaitingTurnTexts();
    });

    store.recordDictationItem(
        itemID, transcript, result.deliveryText, context.dictalineContext, context.dictalineFrames, mirrored, true,
        [self = QPointer<RecordingStateManager>(this), itemID,
         notice = memoryNoticeOnceStored(QStringLiteral("mem_dl_") + uuidLower(itemID))](bool stored) {
            // A turn cancelled meanwhile took its memory back.
            if (self && !self->cancelledTranscriptItems.contains(itemID)) notice(stored);
        });
    if (written && !copying) written(recorded);
    return recorded;
}

bool RecordingStateManager::TurnIndexed::settled() {
    if (!write || !write->reached.load(std::memory_order_acquire)) return false;
    if (earlier && !earlier->settled()) return false;
    earlier.reset();
    return true;
}

// The write queue says so before the GUI thread is told: a turn whose text comes once the turn
// before is on disk goes in at once, though never ahead of a text handed over before it.
void RecordingStateManager::deliverWaitingTurnTexts() {
    assertMainThread();
    while (!waitingTurnTexts.empty()) {
        const std::shared_ptr<WaitingTurnText> front = waitingTurnTexts.front();
        if (!front->deliver || (front->earlier && !front->earlier->settled())) return;
        waitingTurnTexts.pop_front();
        std::exchange(front->deliver, nullptr)();
    }
}

std::function<void(bool stored)> RecordingStateManager::memoryNoticeOnceStored(QString memoryID) {
    return [self = QPointer<RecordingStateManager>(this), memoryID = std::move(memoryID)](bool stored) {
        if (!self || !stored) return;
        if (MemoryLink::claimAwarenessNotice(*self->deps_.defaults))
            self->deps_.widgets->showMemoryAwarenessNotice();
        else
            self->deps_.widgets->showMemoryUpdatedNotice(memoryID);
    };
}

void RecordingStateManager::preserveFailedRecording(
    const TranscriptRequestContext& context, const MappedUserFacingError& error, std::optional<double> duration,
    std::function<void(std::optional<QUuid> preserved, bool saved)> done, std::function<bool()> wanted) {
    assertMainThread();
    if (!progressUIEnabled()) return done(std::nullopt, false);
    const std::shared_ptr<HistoryStore> store = transcriptHistoryStore(context);
    if (!store) return done(std::nullopt, false);

    const QDateTime now = clock().now();
    const TranscriptFailureRecord failure = TranscriptFailureRecord::make(error, now, Loc::shared());
    if (context.historyItemID && findItem(*store, *context.historyItemID)) {
        store->markTranscriptFailed(*context.historyItemID, failure);
        return done(context.historyItemID, true);
    }
    if (!context.audioWAV) return done(std::nullopt, false);

    const QUuid itemID = QUuid::createUuid();
    // The copies are read now, with the recording, while the captured files are still there.
    auto planned = plannedCopies(context.materials, store->itemFolder(itemID));
    planned.second.prepend({kItemAudio, *context.audioWAV, std::nullopt});
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript,
                                         Loc::shared().t(QStringLiteral("history.transcriptRecoveryTitle")), now);
    item.id = itemID;
    item.duration = duration;
    item.audioFilePath = kItemAudio;
    item.dictalineContext = context.dictalineContext;
    item.transcriptStatus = TranscriptHistoryStatus::failed;
    item.transcriptFailure = failure;
    fillMaterialFields(item, context, planned.first, materialAwareDictaline(context), now);
    QList<HistoryStore::ItemFile> copies;
    for (const HistoryMaterialCopies::Copy& copy : planned.first.copies)
        copies.append({copy.name, {}, planned.first.captured.at(copy.position).type.filePath});
    // Only a recording makes the item worth keeping: it joins the history once that is written,
    // and is told saved once the index on disk names it, so neither the hint nor the log tells of
    // a recording that is not there.
    store->writeItemFiles(
        itemID, std::move(planned.second),
        [held = QPointer<HistoryStore>(store.get()), item, copies, code = error.error.code(),
         hasMaterials = !context.materials.isEmpty(), done, wanted](const QSet<QString>& failed) mutable {
            if (!held) return done(std::nullopt, false);
            // A turn cancelled while its recording was written keeps none of it.
            if (failed.contains(kItemAudio) || (wanted && !wanted())) {
                held->removeItemFolder(item.id); // copies that were written belong to no item
                return done(std::nullopt, false);
            }
            copies.removeIf([&](const HistoryStore::ItemFile& f) { return !failed.contains(f.name); });
            HistoryStore::dropUnwrittenFiles(item, held->itemFolder(item.id), copies);
            held->addItem(item);
            held->whenListWritten([held, id = item.id, code, hasMaterials, done, wanted](bool written) {
                // Or while its item went into the index.
                if (wanted && !wanted()) {
                    if (held) held->deleteItem(id);
                    return done(std::nullopt, false);
                }
                if (written)
                    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::dictalineActivity,
                                            {{QStringLiteral("state"), QStringLiteral("recovery_saved")},
                                             {QStringLiteral("reason"), code},
                                             {QStringLiteral("has_materials"), hasMaterials}});
                done(id, written);
            });
        });
}

} // namespace ostrel
