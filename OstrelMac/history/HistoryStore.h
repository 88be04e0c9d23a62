#pragma once
// The history of one namespace: the list of items, newest first, in memory (published) and on
// disk as one JSON array, <namespace folder>/history/index.json, beside one media folder per item
// named by its upper-case id.
//
// The list in memory is the truth. A change asks for a save: the list is handed (shared, not
// copied) to the store's write queue, which rewrites the whole file atomically off the GUI
// thread; changes that come while a write runs become one next write. A list goes to disk as
// soon as the queue is free, each item whose files (writeItemFiles) are still being written as
// the file on disk has it, or left out when it has none; the job of those files writes the list
// again after them. Failed files are left out too. So the file names no file that is not whole
// on disk, and a burst of turns faster than the disk still has each turn named once its files
// are. A deleted item's folder goes on the queue too, only once a file without the item has
// been written. A failed write is logged and the next change writes again; until one succeeds
// the store says why the list is not kept (keepFailure), as it does from the start when its
// folder is refused. saveIndex(), loading, the import and the store's end wait for what is
// pending.
//
// The index is read entry by entry: an entry that is no valid item is skipped, logged, and kept
// as written, to be written back in its place by every save. An index that is no JSON array at
// all loads as an empty list, and one with entries that are no JSON loads what it can; either is
// renamed aside ("index.json.corrupt-<time>", logged) before the first save writes over it. It
// is read through no link and within kMaxIndexBytes: one larger is set aside the same way, and one
// behind a link is neither read nor set aside (logged, "stored_file_refused"); the store starts
// empty either way.
// Loading marks delivery records that an earlier run left unfinished as interrupted; a one-time
// step per namespace drops items with retired placeholder texts. Operations drop file-system and
// coding failures and carry on. GUI thread only.

#include "account/HistoryImportTarget.h"
#include "account/Namespace.h"
#include "account/NamespaceHistory.h"
#include "account/SandboxedFileAccess.h"
#include "backend/DLMaterial.h"
#include "backend/DictalineContext.h"
#include "backend/DictalineFrame.h"
#include "backend/MemoryPacket.h"
#include "backend/T4CaptureBundle.h"
#include "foundation/StoreFolder.h"
#include "history/HistoryItem.h"
#include "history/HistoryTimeline.h"
#include "history/PromptMaterial.h"
#include "runtime/Published.h"
#include "runtime/RegularFileReader.h"
#include "runtime/Task.h"

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringView>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

class Calendar;
class Clock;
class MemoryWriteQueue;
class SerialQueue;
class StateFileWriter;
class UserDefaults;

// The list of a history as it stood at a call of HistoryStore::whenListWritten(): `reached` turns
// true on the store's write queue once it is in the index file on disk, each item with the files
// asked for before the call, or once its write failed (the next change writes it again).
struct HistoryListWrite {
    std::atomic<bool> reached{false};
};

// Why a history is not being kept on disk.
struct HistoryKeepFailure {
    enum class Reason { linkInPlace, notAFolder, anotherUsersFolder, diskFull, readOnly, noPermission, other };
    QString folder; // the history's folder
    Reason reason = Reason::other;
    QString detail; // the system's words, for `other`
    bool operator==(const HistoryKeepFailure&) const = default;
};

class HistoryStore final : public NamespaceHistory, public HistoryImportTarget {
    Q_OBJECT
public:
    // ---- lifecycle and index (HistoryStore.cpp) ------------------------------------------------

    // Throws SandboxedFileAccessError (namespaceHasNoDirectory) for the signed-out namespace.
    // Without a file access the namespace's own is made. Opens (and creates) the "history"
    // folder, falling back to the access's root + "history" when the access refuses it, loads
    // the index and runs the one-time schema step. `writer`, `clock` and `defaults` default to
    // the shared ones.
    explicit HistoryStore(const Namespace& ns, std::shared_ptr<SandboxedFileAccess> fileAccess = nullptr,
                          StateFileWriter* writer = nullptr, Clock* clock = nullptr, UserDefaults* defaults = nullptr);
    ~HistoryStore() override;

    // Lets NamespaceHistory::make build HistoryStores (called once at start-up).
    static void installFactory();

    Published<QList<HistoryItem>> items{this};
    // Set while the list is not being kept: the folder was refused when the store opened it, or
    // the last write of the index failed. The next write that succeeds clears it.
    Published<std::optional<HistoryKeepFailure>> keepFailure{this};
    // Posted on the GUI thread, after the change, each time a store's history stops being kept
    // (not again while it stays so), with "failure" (a HistoryKeepFailure) and "namespace".
    static const QString notKeptNotification; // "com.ostrel.historyNotKept"

    // The most that is read back of each kind of file, far above what the program writes: an index
    // of some hundreds of thousands of items, an item's prompt materials or refine context, a
    // recording (16 kHz mono 16-bit, 32,000 bytes a second: a dictation stops at 570 s) and an
    // image (an attached one is refused above 20 MB).
    static constexpr qint64 kMaxIndexBytes = qint64(1) << 30;
    static constexpr qint64 kMaxItemRecordBytes = qint64(16) << 20;
    static constexpr qint64 kMaxRecordingBytes = qint64(64) << 20;
    static constexpr qint64 kMaxImageBytes = kMaxStoredImageBytes;

    const Namespace& ns() const { return namespace_; }
    const QString& historyBaseDir() const { return historyBaseDir_; }
    QString indexPath() const;
    // <history>/<UPPER-CASE id>; created by whoever first writes a file for the item.
    QString itemFolder(const QUuid& id) const;
    // Makes the item's folder, never through a link; false, with a log record, when it cannot.
    bool ensureItemFolder(const QUuid& id) const;
    // The same for an item folder known by its path (on any thread).
    static bool ensureItemFolderAt(const QString& folder);
    // "com.ostrel.<storage identifier>.historySchemaVersion"
    QString schemaVersionKey() const;

    // Replaces the list with the file's readable items (empty when it is missing or unusable),
    // marks deliveries left unfinished by another run as interrupted and saves when it did.
    void loadIndex() override;
    // A delivery record that another process run left unfinished gets `interrupted` at `now`,
    // and the item's status follows; true when the item changed. Records of this run are left.
    static bool reconcileStaleDelivery(HistoryItem& item, const QDateTime& now);
    // Hands the list to the write queue; returns at once.
    void requestSave();
    // Waits for the pending write; false when the last write failed (the old file then stays).
    bool flushIndex();
    // Writes the list now (after what is pending); false when it could not be written.
    bool saveIndex();
    // Runs `done` on the GUI thread once the list as it stands now has reached the disk (false
    // when its write failed); also once the store has gone. Never waits on the GUI thread.
    std::shared_ptr<const HistoryListWrite> whenListWritten(std::function<void(bool written)> done = nullptr);
    // Waits for the pending writes of every live store (the program's end).
    static void flushAllStores();
    // The same wait for any thread: marks every live store's write queue after what it has been
    // handed so far; the function returned waits until each mark is reached, then for the memories'
    // writers. GUI thread.
    static std::function<void()> allStoresWritten();

    // An entry of the index that is no valid item, kept as written. It goes back just before the
    // item it preceded (`before`), or at the end when that is gone or there was none.
    struct KeptEntry {
        QByteArray json;
        std::optional<QUuid> before;
    };
    const std::vector<KeptEntry>& keptEntries() const { return keptEntries_; }
    // Deletes the item's media folder if there is one, on the write queue once an index that no
    // longer names the item is on disk, and after the files asked for before; failures are
    // ignored. Take the item out of the list first: this saves it. Files written for the same id
    // later (the id used anew) stay.
    void removeItemFolder(const QUuid& id);

    // True for texts that start with one of the placeholder texts earlier builds stored.
    static bool hasRetiredTextPrefix(QStringView text);

    // ---- retention, counters and sizes (HistoryStore+Retention.cpp) ------------------------------

    // Removes items (and their folders) older than "settings.historyRetention" ("24 hours",
    // "1 week", "1 month"); false when no period applies ("Forever", absent or unknown).
    bool purgeExpiredItems();
    // Purges when the last purge that applied a period is at least `minimumInterval` seconds old.
    void purgeExpiredItemsIfDue(double minimumInterval);

    QList<HistoryItem> itemsSnapshot() const { return items.get(); }
    int transcriptCount() const;
    int quickAnswerCount() const;
    int promptCount() const;
    // Items of `type` made in the last 7 calendar days.
    int recentItemCount(HistoryItem::ItemType type) const;
    int recentItemCount(HistoryItem::ItemType type, const Calendar& calendar) const;
    // Stored durations, else 30 s (transcript), 60 s (qa), 45 s (prompt).
    double totalDurationSeconds() const;
    // The same durations times 4 (transcript, prompt) or 5 (qa).
    double estimatedTimeSavedSeconds() const;
    // The same sums over a list that may be a snapshot; pure, so any thread may call them.
    static double totalDurationSeconds(const QList<HistoryItem>& items);
    static double estimatedTimeSavedSeconds(const QList<HistoryItem>& items);
    // Allocated bytes of the regular files below `folder` (hidden ones skipped); 0 when missing.
    static qint64 storageSizeBytes(const QString& folder);

    // ---- deletion (HistoryStore+Deletion.cpp) ----------------------------------------------------

    // ---- turn records (HistoryStore+TurnRecords.cpp) ---------------------------------------------
    // Each update finds the first item with the id; an unknown id changes and saves nothing.

    // Inserts at the front, saves, and purges when a day has passed since the last purge.
    void addItem(const HistoryItem& item);
    void updateText(const QUuid& id, const QString& text, const std::optional<QString>& deliveryText);
    void updateAnswer(const QUuid& id, const QString& answer);
    void updateQuickAnswerContextEnvelope(const QUuid& id, const QuickAnswerContextEnvelope& envelope);
    // A record of a new attempt archives the previous one into the item's attempts. True when
    // the item was found (its save is then under way).
    bool recordQuickAnswerDelivery(const QUuid& itemID, const QuickAnswerDeliveryRecord& record,
                                   const std::optional<QString>& partialAnswer);
    void completeQuickAnswer(const QUuid& id, const QString& answer);
    void markQuickAnswerFailed(const QUuid& id, const QuickAnswerFailureRecord& failure,
                               const std::optional<QString>& partialAnswer);
    void markQuickAnswerCancelled(const QUuid& id, const std::optional<QString>& partialAnswer);
    void completeTranscript(const QUuid& id, const QString& text, const std::optional<QString>& deliveryText);
    void markTranscriptFailed(const QUuid& id, const TranscriptFailureRecord& failure);
    // Mirrors a stored dictation item into the local memory (a live turn's memory is organised
    // and embedded afterwards). The evidence files and the memory are written on the write queue,
    // after the item's own files; `done` runs on the GUI thread, true when a memory was written.
    // False (and no `done`) for an unknown id or a turn that makes no memory.
    bool recordDictationItem(const QUuid& id, const QString& transcript, const std::optional<QString>& deliveryText,
                             const std::optional<DictalineContext>& context, const QList<DictalineFrame>& frames,
                             const QList<DLMaterial>& materials, bool fromLiveTurn,
                             std::function<void(bool stored)> done = nullptr);
    // A file of an item's folder to write off the GUI thread: its bytes, or a copy of `source`.
    struct ItemFile {
        QString name;
        QByteArray bytes;
        std::optional<QString> source;
    };
    // Writes the files into the item's folder on the write queue, each synced and never through
    // a link in its place. Until they are, a save writes the item as the index on disk has it (or
    // without it), so the index never names a file not yet written. A file that could not be
    // written is logged and dropped from the item's references (an image file's copy falls back
    // to its source), on disk before any index names it. `done` then runs on the GUI thread with
    // the names that failed, even once the store has gone. The store's end and flushIndex() wait
    // for the files too.
    void writeItemFiles(const QUuid& id, QList<ItemFile> files,
                        std::function<void(const QSet<QString>& failed)> done = nullptr);
    // Drops an item's references to files of its folder that could not be written: the audio,
    // a Quick Answer's pictures (its envelope's too) and a screenshot's copy (with its material
    // record) go, an image file's copy points at its source again.
    static void dropUnwrittenFiles(HistoryItem& item, const QString& folder, const QList<ItemFile>& failed);
    // Runs `fn` on the GUI thread once every file asked for so far is written (or has failed).
    void whenFilesWritten(std::function<void()> fn);
    // Copies material files from temporary folders into the item's folder ("mat_<id>_<name>")
    // and writes "materials.json", naming the copies that were written; an empty list writes
    // nothing. A copy whose name is taken in the folder fails and leaves what has the name; its
    // material keeps its own path. On the write queue; loadPromptMaterials() reads what it wrote.
    void savePromptMaterials(const QUuid& itemID, const QList<PromptMaterial>& materials);
    // Writes "refine_context.json" into the item's folder on the write queue. A failed write is
    // logged and leaves the earlier file.
    void saveRefineContext(const T4RefineContext& context, const QUuid& itemID);

    // ---- timeline (HistoryStore+Timeline.cpp) ----------------------------------------------------

    // Rows of `items`, newest first: transcripts and prompts one row each, Quick Answer turns
    // gathered into conversations; narrowed by type and by a case-insensitive search.
    static QList<HistoryTimelineRow> buildTimelineRows(const QList<HistoryItem>& items,
                                                       std::optional<HistoryItem::ItemType> filter,
                                                       const QString& query);
    // The first `limit` rows of the whole history; empty for a negative limit.
    QList<HistoryTimelineRow> timelineRows(qsizetype limit) const;
    // The same rows of a list that may be a snapshot; pure, so any thread may call it.
    static QList<HistoryTimelineRow> timelineRows(const QList<HistoryItem>& items, qsizetype limit);
    // The reads of an item's files run on the write queue, after every write asked for before
    // them: off the GUI thread, and a file still to be saved is read as saved. None follows a link
    // in the file's place or on its way, and each reads at most its bound; a file refused is
    // logged ("stored_file_refused") and read as missing. What they hand back ends on the caller's
    // thread, even once the store has gone.

    // The item's file `name` (a bare name; any other reads as missing), at most `maxBytes`.
    QCoro::Task<RegularFileReader::Result> readItemFile(QUuid itemID, QString name, qint64 maxBytes) const;
    // Whether the item's file `name` opens as readItemFile opens it; nothing is read.
    QCoro::Task<bool> hasItemFile(QUuid itemID, QString name) const;
    // The materials kept for a prompt item; empty when missing or not decodable as a whole.
    QCoro::Task<QList<PromptMaterial>> loadPromptMaterials(QUuid itemID) const;
    // The refine context kept for a prompt item; none when the file is missing, is not JSON or
    // does not decode as a whole.
    QCoro::Task<std::optional<T4RefineContext>> loadRefineContext(QUuid itemID) const;

    // The steps of the builder, for the Quick Answer code and tests.
    static QString normalizedQuestionText(const HistoryItem& item);
    static QList<QList<HistoryItem>> clusterLegacyQuickAnswers(const QList<HistoryItem>& items);
    static bool continuesLegacyConversation(const HistoryItem& item, const HistoryItem& previous);
    static QList<HistoryItem> collapseRepeatedQuestions(const QList<HistoryItem>& cluster);
    static bool timelineRowMatches(const HistoryTimelineRow& row, std::optional<HistoryItem::ItemType> filter,
                                   const QString& trimmedQuery);
    static bool isNewerTimelineRow(const HistoryTimelineRow& a, const HistoryTimelineRow& b);

    // ---- recovery claim (HistoryStore.cpp) -------------------------------------------------------

    QString historyDirectory() const override { return historyBaseDir_; }
    QSet<QUuid> itemIDs() const override;
    // Throws DecodingError (changing nothing) when an imported item is not a valid history item.
    void importItems(const QList<RawHistoryItem>& imported) override;
    void reloadIndex() override { loadIndex(); }

    // ---- Deletion ------------------------------------------------------------------------------
    // Removes the item's media folder, drops it from the list, saves, and soft-deletes its memory
    // (restorable from the deleted-memory list). Removes nothing from the list for an unknown id
    // but still saves and soft-deletes.
    // By value: the id a caller passes often lives in a row that the change of the list frees.
    void deleteItem(QUuid id);
    // Removes every item's folder (other files in the history folder stay), saves an empty list,
    // and empties the namespace's memory, vectors and deleted memories included. Returns the
    // description of a failed memory deletion (the history is cleared all the same). The history
    // is cleared at the call; the task ends once the memory's deletion is done.
    QCoro::Task<std::optional<QString>> clearAll();
    // The memory folder's bytes plus each image file the packets' evidence refers to (below the
    // item media folders), each file counted once.
    qint64 memoryStorageFootprint(const QList<MemoryPacket>& packets) const;

    // ---- Memory mirror (HistoryStore+MemoryMirror.cpp, +DictationEvidence.cpp, +MemoryOrganize.cpp)
    // A finished turn becomes one memory packet of the namespace unless the memory link is off or
    // a privacy rule excludes it. A live turn (`organize`) then has the packet organised and
    // embedded in a task of its own. The packet is written on the memory's writer: true when it
    // was handed over, and `done` runs on the GUI thread once it is written (true) or failed
    // (false, logged), even once the store has gone.
    bool mirrorQuickAnswerToMemory(const HistoryItem& item, const QString& question, const QString& answer,
                                   const QuickAnswerContextEnvelope& envelope, bool organize,
                                   std::function<void(bool stored)> done = nullptr);
    bool mirrorDictationToMemory(const HistoryItem& item, const QString& text,
                                 const std::optional<QString>& deliveryText,
                                 const std::optional<DictalineContext>& context, const QList<DictalineFrame>& frames,
                                 const QList<DLMaterial>& materials, bool organize);
    // Mirrors the stored items that have no memory row yet (deleted rows count), dictation turns
    // first, without organizing. The list is taken at the call; the reads and writes run off the
    // GUI thread, and the task ends on the caller's thread once they are done, with the number of
    // memories written. A failed write is logged and the others still go.
    QCoro::Task<int> backfillMemories();
    // The evidence items of a dictation turn: frames first, then the usable materials. Writes the
    // frame images and copies of attached image files into the item's folder. Any thread.
    QList<MemoryPacket::Evidence::Item> dictationEvidenceItems(const HistoryItem& item,
                                                               const QList<DictalineFrame>& frames,
                                                               const QList<DLMaterial>& materials) const;
    // The materials of a stored dictation item, for the backfill.
    QList<DLMaterial> dictationMaterials(const HistoryItem& item) const;
    // Sends the packet to the organizer, stores the result (done or failed) and embeds it.
    QCoro::Task<void> organizeMemoryPacket(MemoryPacket packet);
    // Organize tasks started by the mirrors, finished ones included until the next mirror.
    const QList<TaskHandle<void>>& organizeTasks() const { return organizeTasks_; }

private:
    // Without `writeFiles` nothing is written and written images have no reference.
    QList<MemoryPacket::Evidence::Item> buildDictationEvidence(const HistoryItem& item,
                                                               const QList<DictalineFrame>& frames,
                                                               const QList<DLMaterial>& materials,
                                                               bool writeFiles) const;
    // The dictation packet of a stored item without its evidence files; none when the link is
    // off, there is no text or a privacy rule excludes it.
    std::optional<MemoryPacket> dictationPacket(const HistoryItem& item, const QString& text,
                                                const std::optional<QString>& deliveryText,
                                                const std::optional<DictalineContext>& context,
                                                const QList<DictalineFrame>& frames,
                                                const QList<DLMaterial>& materials) const;
    struct IndexWriteState;
    // Files of one job that could not be written, for the item in `folder`.
    struct UnwrittenFiles {
        QUuid id;
        QString folder;
        QList<ItemFile> files;
    };
    // The same in the list, saved; the index stops filtering the job's files then.
    void forgetUnwrittenFiles(quint64 job, const QUuid& id, const QList<ItemFile>& failed);
    // A job of item files about to be queued: its number. Until it has run, saves write the item
    // as the index on disk has it. A removal of the item's folder still waiting is dropped: the
    // new files are the item's.
    quint64 askForFiles(const QUuid& id);
    // Runs `write` on the write queue with the item's folder, made if missing, and the store's
    // writer. Nothing for a deleted item whose folder waits to be removed.
    void writeFolderFiles(const QUuid& id, std::function<void(const QString& folder, StateFileWriter&)> write);
    // removeItemFolder for several items, with one save (made with none too).
    void removeItemFolders(const QList<QUuid>& ids);
    // On the queue, once job `job` has written what it could: the newest list is written with it.
    static void filesWritten(const std::shared_ptr<IndexWriteState>& state, quint64 job, UnwrittenFiles failed);
    void stopFilteringUnwrittenFiles(quint64 job);
    void organizeLater(const MemoryPacket& packet);
    static bool isPrivacyExcluded(const MemoryPacket& packet);
    bool storeMemoryPacket(const MemoryPacket& packet, bool organize, std::function<void(bool stored)> done = nullptr);
    std::optional<HistoryItem> storedItem(const QUuid& id) const;
    // The Quick Answer packet of a stored item; none without an answer or when a privacy rule
    // excludes it. Any thread.
    static std::optional<MemoryPacket> quickAnswerPacket(const HistoryItem& stored, const QString& question,
                                                         const QString& answer,
                                                         const QuickAnswerContextEnvelope& envelope);
    // The backfill's work on the memory's writer, within a job of the history's queue.
    int backfillOnWriter(const QList<HistoryItem>& list, Clock* clock) const;
    QList<TaskHandle<void>> organizeTasks_;

    static QList<HistoryTimelineRow> buildRows(const QList<HistoryItem>& items,
                                               std::optional<HistoryItem::ItemType> filter, const QString& query,
                                               qsizetype limit);
    // Writes `list` with the kept entries on the write queue, after what is pending, and waits.
    // Throws the write error; sets an unusable file aside first.
    void writeIndexNow(const QList<HistoryItem>& list);
    void migrateSchemaIfNeeded();
    // Changes one item in place and asks for a save; false (nothing saved) when no item has the id.
    template <class F>
    bool updateItem(const QUuid& id, F&& change);
    // What keepFailure says; a history that stops being kept is told (notKeptNotification).
    void setKeepFailure(std::optional<HistoryKeepFailure> failure);
    Clock& clock() const;
    // The clock the write queue's jobs use: held by the queue's state, so never one destroyed.
    Clock* writeQueueClock() const;
    UserDefaults& defaults() const;

    Namespace namespace_;
    std::shared_ptr<SandboxedFileAccess> fileAccess_;
    QString historyBaseDir_;
    StateFileWriter* writer_;
    Clock* clock_;
    UserDefaults* defaults_;
    std::vector<KeptEntry> keptEntries_;
    std::shared_ptr<IndexWriteState> writeState_;
    std::unique_ptr<SerialQueue> writeQueue_;
    // The namespace's memory writer, kept for the store's life; none for a namespace without one.
    std::shared_ptr<MemoryWriteQueue> memoryWriter_;
};

// "1.5h" from 5400 s, "2m" from 90 s.
QString formatHoursOrMinutes(double seconds);

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::HistoryKeepFailure)
