#pragma once
// The memory page's state and everything it does with it: the account's active, hidden and
// deleted memories as loaded, the filters (source, tags, entity, text), the lists derived from
// them, the view mode, the detail and dialog requests, the search run with its token, the
// multi-selection with bulk deletion and undo, the automatic organize and the maintenance pass.
// The page's widgets read it and call its operations; it announces every change through
// changed(). Main thread only; the store is opened afresh for each operation.

#include "backend/MemoryPacket.h"
#include "history/MemorySearchService.h"
#include "history/RecentMemoryStore.h"
#include "runtime/Clock.h"
#include "runtime/ObservableObject.h"
#include "runtime/json/EnumText.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <array>
#include <functional>
#include <optional>

namespace ostrel {

class HistoryStore;
class Loc;
class MemoryBackend;
class MemoryEmbedding;
class MemoryRevealRequest;
class UserDefaults;

// A packet's source as the page groups it: its key, label, symbol and colour.
struct SourceBucket {
    QString key;
    QString label;
    QString symbol;
    QColor color;

    static SourceBucket forKey(const QString& key);
    static SourceBucket of(const MemoryPacket& packet) { return forKey(packet.sourceGroupKey()); }
    // "PDF" and "Other" are translated; a domain shows as it is.
    QString displayLabel(const Loc& loc) const;
    friend bool operator==(const SourceBucket&, const SourceBucket&) = default;
};

struct MemorySourceBucketCount {
    SourceBucket bucket;
    int count = 0;
};

struct MemoryTagFacet {
    QString name;
    int count = 0;
    friend bool operator==(const MemoryTagFacet&, const MemoryTagFacet&) = default;
};

struct MemoryTagGroup {
    QString name;
    QList<MemoryPacket> packets;
};

struct MemorySourceGroup {
    QString key;
    QString label;
    QList<MemoryPacket> packets;
};

struct PendingTagDelete {
    QString label;
    QList<QString> memoryIDs;
    friend bool operator==(const PendingTagDelete&, const PendingTagDelete&) = default;
};

// The organizer's semantic tags without the "content:" ones, as stored.
QList<QString> memoryDisplayTags(const MemoryPacket& packet);

enum class MemoryViewMode { sources, tags, captures, search, hidden, deleted };
constexpr auto enumText(MemoryViewMode) {
    using enum MemoryViewMode;
    return std::to_array<EnumCase<MemoryViewMode>>({{sources, "sources"},
                                                    {tags, "tags"},
                                                    {captures, "captures"},
                                                    {search, "search"},
                                                    {hidden, "hidden"},
                                                    {deleted, "deleted"}});
}
inline constexpr std::array<MemoryViewMode, 6> allMemoryViewModes{MemoryViewMode::sources,  MemoryViewMode::tags,
                                                                  MemoryViewMode::captures, MemoryViewMode::search,
                                                                  MemoryViewMode::hidden,   MemoryViewMode::deleted};
QString memoryViewModeKey(MemoryViewMode mode);

// Idle, or running with the memories processed so far of the number taken on.
struct MemoryOrganizeState {
    bool running = false;
    int processed = 0;
    int total = 0;
    static MemoryOrganizeState idle() { return {}; }
    static MemoryOrganizeState runningWith(int processed, int total) { return {true, processed, total}; }
    friend bool operator==(const MemoryOrganizeState& a, const MemoryOrganizeState& b) {
        return a.running == b.running && (!a.running || (a.processed == b.processed && a.total == b.total));
    }
};

// Sorting and comparing tag and group names: the user's locale, letter case ignored.
bool memoryNameLess(const QString& a, const QString& b);

class MemoryViewState : public ObservableObject {
    Q_OBJECT
public:
    // Unset members are the shared services.
    struct Dependencies {
        // The current account's history store; by default the namespace coordinator's.
        std::function<HistoryStore*()> store;
        Clock* clock = nullptr;
        MemoryBackend* backend = nullptr;    // the organizer
        MemoryEmbedding* embedder = nullptr; // the search's query embedding
        UserDefaults* defaults = nullptr;
        MemoryRevealRequest* revealRequest = nullptr;
        // Whether Shift is held at the moment of a selection click.
        std::function<bool()> shiftHeld;
        // The organize run and the maintenance pass; off in tests that look at other things.
        bool autoOrganize = true;
        bool maintenance = true;
    };

    static constexpr int loadLimit = 10000;
    static constexpr int tagFacetPreviewLimit = 24;
    static constexpr int deletedRetentionDays = 30;
    static constexpr double undoSeconds = 6.0;

    explicit MemoryViewState(QObject* parent = nullptr);
    explicit MemoryViewState(Dependencies dependencies, QObject* parent = nullptr);
    ~MemoryViewState() override;

    HistoryStore* historyStore() const;
    Clock& clock() const { return *deps_.clock; }

    // ---- Loaded data ---------------------------------------------------------------------
    const QList<MemoryPacket>& packets() const { return packets_; }
    const QList<MemoryPacket>& hiddenPackets() const { return hiddenPackets_; }
    const QList<DeletedMemoryRecord>& deletedRecords() const { return deletedRecords_; }
    int activeMemoryCount() const { return activeMemoryCount_; }
    qint64 storageBytes() const { return storageBytes_; }
    const std::optional<QString>& loadError() const { return loadError_; }

    // ---- Filters and mode (each setter runs the page's reaction to the change) --------------
    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    const QString& selectedSource() const { return selectedSource_; }
    void setSelectedSource(const QString& key);
    const QSet<QString>& selectedTags() const { return selectedTags_; }
    void setSelectedTags(const QSet<QString>& tags);
    const std::optional<QString>& entityFilter() const { return entityFilter_; }
    void setEntityFilter(const std::optional<QString>& entity);
    MemoryViewMode viewMode() const { return viewMode_; }
    void setViewMode(MemoryViewMode mode);

    // The controls' actions.
    void selectSource(const QString& key, bool isSelected);
    void toggleTag(const QString& name, bool isSelected);
    void showAllTags() { setViewMode(MemoryViewMode::tags); }
    // The selected-tags bar's Delete: the tags as shown (sorted) and the listed memories.
    void requestTagDelete(const QList<QString>& sortedTags, const QList<MemoryPacket>& matching);
    // A tag card's delete button.
    void requestTagDelete(const QString& name, const QList<MemoryPacket>& packets);

    // ---- Derived lists (a fresh computation on every call) ---------------------------------
    QList<MemoryPacket> filteredPackets() const;
    QList<MemoryPacket> visiblePackets() const;
    bool packetMatches(const MemoryPacket& packet, const QString& query) const;
    bool hasAllSelectedTags(const MemoryPacket& packet) const;
    QList<MemorySourceBucketCount> sourceBuckets() const;
    QList<MemoryTagFacet> tagFacets() const;
    QList<MemorySourceGroup> sourceGroups() const;
    QList<MemoryTagGroup> tagGroups() const;
    int unorganizedCount() const;
    QList<QString> sortedSelectedTags() const;

    // ---- Loading ---------------------------------------------------------------------------
    // The reads run off the GUI thread; the task ends once what they found is shown.
    QCoro::Task<void> reload();
    QCoro::Task<void> pageAppeared();
    QCoro::Task<void> handleRevealRequest();
    const MemoryOrganizeState& organizeState() const { return organizeState_; }
    bool didAutoOrganize() const { return didAutoOrganize_; }
    bool didBackfillVectors() const { return didBackfillVectors_; }
    // The organize run of the appearance (its handle, for tests), when one was started.
    const std::optional<TaskHandle<void>>& organizeTask() const { return organizeTask_; }
    const std::optional<TaskHandle<void>>& maintenanceTask() const { return maintenanceTask_; }

    // ---- Detail, alert, tag deletion -------------------------------------------------------
    const std::optional<MemoryPacket>& selected() const { return selected_; }
    void openDetail(const MemoryPacket& packet);
    void closeDetail();
    // Each action ends once its write is done (or has failed, as actionError) and the reload
    // after it is shown.
    QCoro::Task<void> forget(MemoryPacket packet);
    QCoro::Task<void> toggleHidden(MemoryPacket packet);
    void filterByEntity(const QString& name);
    const std::optional<QString>& actionError() const { return actionError_; }
    void dismissActionError();
    const std::optional<PendingTagDelete>& tagDeleteCandidate() const { return tagDeleteCandidate_; }
    void cancelTagDelete();
    QCoro::Task<void> confirmTagDelete();
    QCoro::Task<void> deleteTaggedMemories(QList<QString> memoryIDs);

    // ---- Search ----------------------------------------------------------------------------
    const QList<MemorySearchResult>& searchResults() const { return searchResults_; }
    const std::optional<MemorySearchMatchMode>& searchMatchMode() const { return searchMatchMode_; }
    const std::optional<QString>& searchFallbackReason() const { return searchFallbackReason_; }
    bool isSearching() const { return isSearching_; }
    const QUuid& searchToken() const { return searchToken_; }
    void runSearch();
    // The query a search sends for `text` with the current filters.
    MemorySearchQuery searchQuery(const QString& text) const;
    // The running searches (tests wait on them).
    const QList<TaskHandle<void>>& searchTasks() const { return searchTasks_; }

    // ---- Selection and bulk deletion (the Recent list) -------------------------------------
    const QSet<QString>& selection() const { return selection_; }
    const std::optional<QString>& selectionAnchor() const { return selectionAnchor_; }
    QSet<QString> visibleSelection() const;
    bool allVisibleSelected() const;
    void handleSelectionClick(const MemoryPacket& packet);
    void toggleSelectAll();
    void clearSelection();
    QCoro::Task<void> deleteSelected();
    const QList<QString>& undoDeleted() const { return undoDeleted_; }
    QCoro::Task<void> undoDelete();
    QCoro::Task<void> unhide(MemoryPacket packet);
    QCoro::Task<void> restore(DeletedMemoryRecord record);

signals:
    // The view mode changed (the page clears its selection in an animation).
    void viewModeDidChange(MemoryViewMode mode);

private:
    void viewModeChanged(MemoryViewMode mode);
    void filtersChanged();
    void clearLists();
    QCoro::Task<void> runHistoryBackfills();
    void startAutoOrganizeIfNeeded();
    void startMaintenanceIfNeeded();
    QCoro::Task<void> performSearch(Namespace ns, QString query, QUuid token, MemorySearchQuery request);
    void expireUndo(const QUuid& token);
    // The derived lists are computed once per change of the packets or the filters.
    void invalidateDerived();
    const QList<QString>& tagsOf(const MemoryPacket& packet) const;
    const QString& bucketKeyOf(const MemoryPacket& packet) const;
    // Runs a store action off the GUI thread; a failure becomes actionError and gives false.
    QCoro::Task<bool> storeAction(std::function<void(RecentMemoryStore&)> action);
    quint64 reloadTicket_ = 0; // the latest reload's; an older one's reads are not shown
    // Selects the memory of the reveal waiting for the lists, or nothing when they lack it.
    void resolvePendingReveal();
    std::optional<QString> pendingReveal_;

    Dependencies deps_;
    QList<MemoryPacket> packets_;
    QList<MemoryPacket> hiddenPackets_;
    QList<DeletedMemoryRecord> deletedRecords_;
    QString searchText_;
    QString selectedSource_ = QStringLiteral("all");
    QSet<QString> selectedTags_;
    std::optional<QString> entityFilter_;
    int activeMemoryCount_ = 0;
    MemoryViewMode viewMode_ = MemoryViewMode::sources;
    std::optional<MemoryPacket> selected_;
    std::optional<PendingTagDelete> tagDeleteCandidate_;
    std::optional<QString> loadError_;
    std::optional<QString> actionError_;
    qint64 storageBytes_ = 0;
    MemoryOrganizeState organizeState_;
    bool didAutoOrganize_ = false;
    bool didBackfillDictaline_ = false;
    bool didBackfillVectors_ = false;
    QList<MemorySearchResult> searchResults_;
    std::optional<MemorySearchMatchMode> searchMatchMode_;
    std::optional<QString> searchFallbackReason_;
    bool isSearching_ = false;
    QUuid searchToken_ = QUuid::createUuid();
    QSet<QString> selection_;
    std::optional<QString> selectionAnchor_;
    QList<QString> undoDeleted_;
    QUuid undoToken_ = QUuid::createUuid();

    mutable std::optional<QList<MemoryPacket>> filteredCache_;
    mutable std::optional<QList<MemoryPacket>> visibleCache_;
    mutable QHash<QString, QList<QString>> tagsCache_;
    mutable QHash<QString, QString> bucketKeyCache_;

    std::optional<TaskHandle<void>> organizeTask_;
    std::optional<TaskHandle<void>> maintenanceTask_;
    TimerHandle undoTimer_;
    QList<TaskHandle<void>> searchTasks_;
    // The stores the searches read, made once per namespace off the GUI thread.
    struct SearchStores {
        Namespace ns;
        RecentMemoryStore store;
        ExactBlobVectorIndex vectors;
    };
    std::optional<SearchStores> searchStores_;
    QMetaObject::Connection revealObservation_;
};

// Bytes of the namespace's memory folder and of each distinct evidence image the packets name
// (bare names inside their history item's folder only).
qint64 memoryStorageFootprint(const HistoryStore& store, const QList<MemoryPacket>& packets);

// The file of a packet's evidence image: a bare name inside its history item's folder; none for
// a history item id that is not a UUID or a name that is not a bare file name.
std::optional<QString> memoryEvidenceFile(const HistoryStore& store, const QString& historyItemID,
                                          const std::optional<QString>& imageRef);

// The memory page's maintenance pass for a namespace: vector backfill, the removal for good of
// memories deleted more than 30 days ago (with their evidence images once their history item is
// gone), the visual-text backfill and the media retention sweep. Every step's failure is ignored.
QCoro::Task<void> runMemoryMaintenance(Namespace ns, QString historyBaseDir, QSet<QString> historyItemIDs,
                                       MemoryEmbedding* embedder, UserDefaults* defaults, QDateTime now);

} // namespace ostrel
