#include "ui/memory/MemoryViewState.h"

#include "account/NamespaceCoordinator.h"
#include "foundation/Loc.h"
#include "history/ExactBlobVectorIndex.h"
#include "history/HistoryStore.h"
#include "history/MemoryBackend.h"
#include "history/MemoryEmbeddingBackfill.h"
#include "history/MemoryLink.h"
#include "history/MemoryMaintenance.h"
#include "runtime/AppPaths.h"
#include "runtime/ContextGuard.h"
#include "runtime/Error.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "ui/memory/MemoryOrganizeQueue.h"
#include "ui/memory/MemoryRevealRequest.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <algorithm>

namespace ostrel {

namespace {

using namespace Qt::StringLiterals;

const QString kAll = u"all"_s;

const QCollator& nameCollator() {
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

bool isHorizontalSpace(QChar c) { return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space; }

// The filter's query: spaces and tabs trimmed at both ends (line breaks kept), lower-cased.
QString filterQuery(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin])) ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1])) --end;
    return text.mid(begin, end - begin).toLower();
}

QString orEmpty(const std::optional<QString>& text) { return text.value_or(QString()); }

} // namespace

SourceBucket SourceBucket::forKey(const QString& key) {
    const QColor slate(0x64, 0x74, 0x8B);
    if (key == u"youtube") return {key, u"YouTube"_s, u"play.rectangle.fill"_s, QColor::fromRgbF(0.88f, 0.11f, 0.28f)};
    if (key == u"pdf") return {key, u"PDF"_s, u"doc.text.fill"_s, QColor::fromRgbF(0.39f, 0.40f, 0.95f)};
    if (key == u"wikipedia") return {key, u"Wikipedia"_s, u"globe"_s, QColor::fromRgbF(0.05f, 0.65f, 0.91f)};
    if (key == u"dicta_line") return {key, u"Dictaline"_s, u"waveform"_s, QColor::fromRgbF(0.18f, 0.36f, 1.0f)};
    if (key == u"other") return {key, u"Other"_s, u"questionmark.circle"_s, slate};
    return {key, key, u"globe"_s, slate};
}

QString SourceBucket::displayLabel(const Loc& loc) const {
    if (key == u"pdf") return loc.t(u"memory.sourcePDF"_s);
    if (key == u"other") return loc.t(u"memory.sourceOther"_s);
    return label;
}

QList<QString> memoryDisplayTags(const MemoryPacket& packet) {
    QList<QString> tags;
    if (!packet.organizer) return tags;
    for (const QString& tag : packet.organizer->semanticTags)
        if (!tag.startsWith(u"content:"_s)) tags.append(tag);
    return tags;
}

QString memoryViewModeKey(MemoryViewMode mode) {
    switch (mode) {
    case MemoryViewMode::sources:
        return u"memory.viewSources"_s;
    case MemoryViewMode::tags:
        return u"memory.viewTags"_s;
    case MemoryViewMode::captures:
        return u"memory.viewCaptures"_s;
    case MemoryViewMode::search:
        return u"memory.viewSearch"_s;
    case MemoryViewMode::hidden:
        return u"memory.viewHidden"_s;
    case MemoryViewMode::deleted:
        break;
    }
    return u"memory.viewDeleted"_s;
}

bool memoryNameLess(const QString& a, const QString& b) { return nameCollator().compare(a, b) < 0; }

namespace {

std::optional<QString> evidenceFileIn(const QString& historyBaseDir, const QString& historyItemID,
                                      const std::optional<QString>& imageRef) {
    if (!imageRef || !AppPaths::isBareName(*imageRef)) return std::nullopt;
    const QUuid id = QUuid::fromString(historyItemID);
    if (id.isNull()) return std::nullopt;
    return historyBaseDir + u'/' + uuidUpper(id) + u'/' + *imageRef;
}

// Stats every file it counts: run off the GUI thread.
qint64 storageFootprint(const Namespace& ns, const QString& historyBaseDir, const QList<MemoryPacket>& packets) {
    qint64 bytes = 0;
    try {
        bytes += RecentMemoryStore(ns).memoryFolderBytes();
    } catch (const std::exception&) {
    }
    QSet<QString> counted;
    for (const MemoryPacket& packet : packets) {
        for (const auto& item : packet.evidence.items) {
            if (!item.imageRef || item.imageRef->isEmpty()) continue;
            const std::optional<QString> file = evidenceFileIn(historyBaseDir, packet.historyItemID, item.imageRef);
            if (!file || counted.contains(*file)) continue;
            counted.insert(*file);
            bytes += allocatedFileSize(*file);
        }
    }
    return bytes;
}

} // namespace

std::optional<QString> memoryEvidenceFile(const HistoryStore& store, const QString& historyItemID,
                                          const std::optional<QString>& imageRef) {
    return evidenceFileIn(store.historyBaseDir(), historyItemID, imageRef);
}

qint64 memoryStorageFootprint(const HistoryStore& store, const QList<MemoryPacket>& packets) {
    return storageFootprint(store.ns(), store.historyBaseDir(), packets);
}

QCoro::Task<void> runMemoryMaintenance(Namespace ns, QString historyBaseDir, QSet<QString> historyItemIDs,
                                       MemoryEmbedding* embedder, UserDefaults* defaults, QDateTime now) {
    try {
        auto backfill = backfillMemoryVectors(ns, {}, embedder);
        co_await backfill;
    } catch (...) {
    }
    try {
        const QList<MemoryPacket> removed =
            RecentMemoryStore(ns).purgeDeleted(MemoryViewState::deletedRetentionDays, now);
        // An evidence image is also the history item's own file while that item is kept.
        for (const MemoryPacket& packet : removed) {
            const QUuid id = QUuid::fromString(packet.historyItemID);
            if (id.isNull() || historyItemIDs.contains(id.toString(QUuid::WithoutBraces).toUpper())) continue;
            const QString folder = historyBaseDir + u'/' + id.toString(QUuid::WithoutBraces).toUpper();
            for (const auto& item : packet.evidence.items)
                if (item.imageRef && AppPaths::isBareName(*item.imageRef))
                    QFile::remove(folder + u'/' + *item.imageRef);
        }
    } catch (...) {
    }
    // The account upkeep's own steps: visual text and the media sweep (its vector purge finds
    // nothing left after the removal above).
    MemoryMaintenance::runStoreSteps(ns, now, defaults ? *defaults : UserDefaults::standard());
}

// ---- MemoryViewState -----------------------------------------------------------------------

MemoryViewState::MemoryViewState(QObject* parent) : MemoryViewState(Dependencies{}, parent) {}

MemoryViewState::MemoryViewState(Dependencies dependencies, QObject* parent)
    : ObservableObject(parent), deps_(std::move(dependencies)) {
    if (!deps_.clock) deps_.clock = &Clock::shared();
    if (!deps_.backend) deps_.backend = &MemoryBackend::shared();
    if (!deps_.embedder) deps_.embedder = deps_.backend;
    if (!deps_.defaults) deps_.defaults = &UserDefaults::standard();
    if (!deps_.revealRequest) deps_.revealRequest = &MemoryRevealRequest::shared();
    revealObservation_ = connect(deps_.revealRequest, &ObservableObject::changed, this, [this] {
        if (deps_.revealRequest->pendingMemoryID.get()) handleRevealRequest();
    });
}

MemoryViewState::~MemoryViewState() {
    // The organize run goes on for the account; a search or undo expiry still waiting finds the
    // page gone when it resumes.
    disconnect(revealObservation_);
}

HistoryStore* MemoryViewState::historyStore() const {
    if (deps_.store) return deps_.store();
    const auto& context = NamespaceCoordinator::shared().currentContext.get();
    if (!context) return nullptr;
    return dynamic_cast<HistoryStore*>(context->history().get());
}

// ---- Filters and mode ----------------------------------------------------------------------

void MemoryViewState::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    invalidateDerived();
    emit changed();
    filtersChanged();
}

void MemoryViewState::setSelectedSource(const QString& key) {
    if (key == selectedSource_) return;
    selectedSource_ = key;
    invalidateDerived();
    emit changed();
    filtersChanged();
}

void MemoryViewState::setSelectedTags(const QSet<QString>& tags) {
    if (tags == selectedTags_) return;
    selectedTags_ = tags;
    invalidateDerived();
    emit changed();
    filtersChanged();
}

void MemoryViewState::setEntityFilter(const std::optional<QString>& entity) {
    if (entity == entityFilter_) return;
    entityFilter_ = entity;
    invalidateDerived();
    emit changed();
    filtersChanged();
}

void MemoryViewState::setViewMode(MemoryViewMode mode) {
    if (mode == viewMode_) return;
    viewMode_ = mode;
    emit changed();
    viewModeChanged(mode);
}

void MemoryViewState::viewModeChanged(MemoryViewMode mode) {
    selection_.clear();
    selectionAnchor_.reset();
    emit viewModeDidChange(mode);
    emit changed();
    if (mode == MemoryViewMode::search) runSearch();
}

void MemoryViewState::filtersChanged() {
    if (viewMode_ == MemoryViewMode::search) runSearch();
}

void MemoryViewState::selectSource(const QString& key, bool isSelected) {
    setSelectedSource(isSelected && key != kAll ? kAll : key);
}

void MemoryViewState::toggleTag(const QString& name, bool isSelected) {
    QSet<QString> tags = selectedTags_;
    if (isSelected) {
        tags.remove(name);
        setSelectedTags(tags);
        return;
    }
    tags.insert(name);
    setSelectedTags(tags);
    setViewMode(MemoryViewMode::tags);
}

QList<QString> MemoryViewState::sortedSelectedTags() const {
    QList<QString> tags(selectedTags_.begin(), selectedTags_.end());
    std::sort(tags.begin(), tags.end(), memoryNameLess);
    return tags;
}

void MemoryViewState::requestTagDelete(const QList<QString>& sortedTags, const QList<MemoryPacket>& matching) {
    PendingTagDelete candidate;
    candidate.label = sortedTags.size() == 1 ? sortedTags.first() : sortedTags.join(u" + "_s);
    for (const MemoryPacket& packet : matching) candidate.memoryIDs.append(packet.memoryID);
    tagDeleteCandidate_ = std::move(candidate);
    emit changed();
}

void MemoryViewState::requestTagDelete(const QString& name, const QList<MemoryPacket>& packets) {
    PendingTagDelete candidate;
    candidate.label = name;
    for (const MemoryPacket& packet : packets) candidate.memoryIDs.append(packet.memoryID);
    tagDeleteCandidate_ = std::move(candidate);
    emit changed();
}

// ---- Derived lists -------------------------------------------------------------------------

void MemoryViewState::invalidateDerived() {
    filteredCache_.reset();
    visibleCache_.reset();
}

const QList<QString>& MemoryViewState::tagsOf(const MemoryPacket& packet) const {
    auto found = tagsCache_.find(packet.memoryID);
    if (found == tagsCache_.end()) found = tagsCache_.insert(packet.memoryID, packet.groupingTags());
    return *found;
}

const QString& MemoryViewState::bucketKeyOf(const MemoryPacket& packet) const {
    auto found = bucketKeyCache_.find(packet.memoryID);
    if (found == bucketKeyCache_.end()) found = bucketKeyCache_.insert(packet.memoryID, packet.sourceGroupKey());
    return *found;
}

bool MemoryViewState::packetMatches(const MemoryPacket& packet, const QString& query) const {
    if (selectedSource_ != kAll && bucketKeyOf(packet) != selectedSource_) return false;
    if (entityFilter_) {
        if (!packet.organizer) return false;
        const auto& entities = packet.organizer->entities;
        if (std::none_of(entities.begin(), entities.end(),
                         [&](const auto& entity) { return entity.name == *entityFilter_; }))
            return false;
    }
    if (query.isEmpty()) return true;
    QStringList parts{packet.content.userQuestion, packet.content.answerSummary};
    parts << (packet.organizer ? packet.organizer->title : QString())
          << (packet.organizer ? packet.organizer->summary : QString()) << orEmpty(packet.source.title)
          << orEmpty(packet.source.domain);
    if (packet.organizer) parts << packet.organizer->semanticTags;
    parts << packet.systemTags;
    if (packet.organizer)
        for (const auto& entity : packet.organizer->entities) parts << entity.name;
    return parts.join(u'\n').toLower().contains(query);
}

QList<MemoryPacket> MemoryViewState::filteredPackets() const {
    if (filteredCache_) return *filteredCache_;
    const QString query = filterQuery(searchText_);
    if (selectedSource_ == kAll && !entityFilter_ && query.isEmpty()) return *(filteredCache_ = packets_);
    QList<MemoryPacket> kept;
    for (const MemoryPacket& packet : packets_)
        if (packetMatches(packet, query)) kept.append(packet);
    return *(filteredCache_ = std::move(kept));
}

bool MemoryViewState::hasAllSelectedTags(const MemoryPacket& packet) const {
    const QList<QString>& tags = tagsOf(packet);
    const QSet<QString> own(tags.begin(), tags.end());
    if (own.size() < selectedTags_.size()) return false;
    return std::all_of(selectedTags_.begin(), selectedTags_.end(),
                       [&](const QString& tag) { return own.contains(tag); });
}

QList<MemoryPacket> MemoryViewState::visiblePackets() const {
    if (visibleCache_) return *visibleCache_;
    QList<MemoryPacket> filtered = filteredPackets();
    if (selectedTags_.isEmpty()) return *(visibleCache_ = std::move(filtered));
    QList<MemoryPacket> kept;
    for (const MemoryPacket& packet : filtered)
        if (hasAllSelectedTags(packet)) kept.append(packet);
    return *(visibleCache_ = std::move(kept));
}

QList<MemorySourceBucketCount> MemoryViewState::sourceBuckets() const {
    QList<MemorySourceBucketCount> buckets;
    QHash<QString, qsizetype> index;
    for (const MemoryPacket& packet : packets_) {
        const QString& key = bucketKeyOf(packet);
        const auto found = index.constFind(key);
        if (found != index.constEnd()) {
            ++buckets[*found].count;
            continue;
        }
        index.insert(key, buckets.size());
        buckets.append({SourceBucket::forKey(key), 1});
    }
    std::stable_sort(
        buckets.begin(), buckets.end(),
        [](const MemorySourceBucketCount& a, const MemorySourceBucketCount& b) { return a.count > b.count; });
    return buckets;
}

QList<MemoryTagFacet> MemoryViewState::tagFacets() const {
    QHash<QString, int> counts;
    for (const MemoryPacket& packet : filteredPackets())
        for (const QString& tag : tagsOf(packet)) ++counts[tag]; // groupingTags has no repeats
    QList<MemoryTagFacet> facets;
    facets.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) facets.append({it.key(), it.value()});
    std::sort(facets.begin(), facets.end(), [](const MemoryTagFacet& a, const MemoryTagFacet& b) {
        if (a.count != b.count) return a.count > b.count;
        const int order = nameCollator().compare(a.name, b.name);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return facets;
}

QList<MemorySourceGroup> MemoryViewState::sourceGroups() const {
    QList<MemorySourceGroup> groups;
    QHash<QString, qsizetype> index;
    for (const MemoryPacket& packet : visiblePackets()) {
        QString key;
        const QString url = orEmpty(packet.source.url);
        const QString title = orEmpty(packet.source.title);
        if (url.startsWith(u"file://"_s))
            key = url;
        else if (!title.isEmpty())
            key = title;
        else
            key = packet.source.domain.value_or(u"—"_s);
        const auto found = index.constFind(key);
        if (found != index.constEnd()) {
            groups[*found].packets.append(packet);
            continue;
        }
        QString label = !title.isEmpty() ? title : orEmpty(packet.source.domain);
        if (label.isEmpty()) label = u"—"_s;
        index.insert(key, groups.size());
        groups.append({key, label, {packet}});
    }
    const auto newest = [](const MemorySourceGroup& group) {
        QDateTime latest;
        for (const MemoryPacket& packet : group.packets)
            if (packet.createdAt.isValid() && (!latest.isValid() || packet.createdAt > latest))
                latest = packet.createdAt;
        return latest;
    };
    std::stable_sort(groups.begin(), groups.end(), [&](const MemorySourceGroup& a, const MemorySourceGroup& b) {
        const QDateTime da = newest(a);
        const QDateTime db = newest(b);
        if (!db.isValid()) return da.isValid();
        return da.isValid() && da > db;
    });
    return groups;
}

QList<MemoryTagGroup> MemoryViewState::tagGroups() const {
    const auto newestFirst = [](QList<MemoryPacket>& packets) {
        std::stable_sort(packets.begin(), packets.end(),
                         [](const MemoryPacket& a, const MemoryPacket& b) { return a.createdAt > b.createdAt; });
    };
    const QList<MemoryPacket> visible = visiblePackets();
    if (!selectedTags_.isEmpty()) {
        MemoryTagGroup group{sortedSelectedTags().join(u" + "_s), visible};
        newestFirst(group.packets);
        return {group};
    }
    QList<MemoryTagGroup> groups;
    QHash<QString, qsizetype> index;
    for (const MemoryPacket& packet : visible) {
        for (const QString& tag : tagsOf(packet)) {
            const auto found = index.constFind(tag);
            if (found != index.constEnd()) {
                groups[*found].packets.append(packet);
                continue;
            }
            index.insert(tag, groups.size());
            groups.append({tag, {packet}});
        }
    }
    for (MemoryTagGroup& group : groups) newestFirst(group.packets);
    std::stable_sort(groups.begin(), groups.end(), [](const MemoryTagGroup& a, const MemoryTagGroup& b) {
        if (a.packets.size() != b.packets.size()) return a.packets.size() > b.packets.size();
        return memoryNameLess(a.name, b.name);
    });
    return groups;
}

int MemoryViewState::unorganizedCount() const {
    return int(std::count_if(packets_.begin(), packets_.end(), [](const MemoryPacket& packet) {
        return packet.organizerStatus != MemoryPacket::OrganizerStatus::done;
    }));
}

// ---- Loading -------------------------------------------------------------------------------

void MemoryViewState::clearLists() {
    invalidateDerived();
    packets_.clear();
    hiddenPackets_.clear();
    deletedRecords_.clear();
    activeMemoryCount_ = 0;
    storageBytes_ = 0;
}

namespace {

struct MemoryPageLoad {
    QList<MemoryPacket> packets;
    QList<MemoryPacket> hidden;
    QList<DeletedMemoryRecord> deleted;
    int activeCount = 0;
    qint64 storageBytes = 0;
    std::optional<QString> error;
};

// Off the GUI thread: each read opens the database, which can wait on a busy disk, and the
// footprint stats files.
MemoryPageLoad loadMemoryPage(const Namespace& ns, const QString& historyBaseDir) {
    MemoryPageLoad load;
    try {
        RecentMemoryStore memory(ns);
        load.packets = memory.fetchAll(MemoryViewState::loadLimit, 0, false);
        load.hidden = memory.fetchHidden(MemoryViewState::loadLimit, 0);
        load.deleted = memory.fetchDeleted(MemoryViewState::loadLimit, 0);
        load.activeCount = memory.countActive(false);
    } catch (const std::exception&) {
        load = MemoryPageLoad{};
        load.error = describe(std::current_exception());
        return load;
    }
    QList<MemoryPacket> all = load.packets + load.hidden;
    for (const DeletedMemoryRecord& record : load.deleted) all.append(record.packet);
    load.storageBytes = storageFootprint(ns, historyBaseDir, all);
    return load;
}

} // namespace

QCoro::Task<void> MemoryViewState::reload() {
    HistoryStore* store = historyStore();
    const quint64 ticket = ++reloadTicket_;
    if (!store) {
        clearLists();
        resolvePendingReveal();
        emit changed();
        co_return;
    }
    const Namespace ns = store->ns();
    const ContextGuard alive(this);
    auto loading =
        GlobalQueues::userInitiated().run([ns, base = store->historyBaseDir()] { return loadMemoryPage(ns, base); });
    MemoryPageLoad load = co_await alive(loading);
    // A later reload shows its own reads, which see everything this one's did.
    if (ticket != reloadTicket_) co_return;
    store = historyStore();
    if (!store || load.error) {
        loadError_ = load.error;
        clearLists();
        resolvePendingReveal();
        emit changed();
        co_return;
    }
    invalidateDerived();
    tagsCache_.clear();
    bucketKeyCache_.clear();
    packets_ = std::move(load.packets);
    hiddenPackets_ = std::move(load.hidden);
    deletedRecords_ = std::move(load.deleted);
    activeMemoryCount_ = load.activeCount;
    storageBytes_ = load.storageBytes;
    loadError_.reset();
    resolvePendingReveal();
    emit changed();
}

QCoro::Task<void> MemoryViewState::runHistoryBackfills() {
    if (didBackfillDictaline_) co_return;
    HistoryStore* store = historyStore();
    if (!store) co_return;
    didBackfillDictaline_ = true;
    const ContextGuard alive(this);
    auto backfill = store->backfillMemories();
    co_await alive(backfill);
}

QCoro::Task<void> MemoryViewState::pageAppeared() {
    const ContextGuard alive(this);
    // The reload reads what the backfill wrote.
    auto backfilling = runHistoryBackfills();
    co_await alive(backfilling);
    auto reloading = reload();
    co_await alive(reloading);
    startAutoOrganizeIfNeeded();
    startMaintenanceIfNeeded();
    auto revealing = handleRevealRequest();
    co_await alive(revealing);
}

void MemoryViewState::startAutoOrganizeIfNeeded() {
    if (!deps_.autoOrganize) return;
    HistoryStore* store = historyStore();
    if (!store || didAutoOrganize_ || unorganizedCount() == 0 || organizeState_.running) return;
    didAutoOrganize_ = true;
    organizeState_ = MemoryOrganizeState::runningWith(0, 0);
    emit changed();
    const QPointer<MemoryViewState> self(this);
    const QPointer<HistoryStore> history(store);
    MemoryBackend* backend = deps_.backend;
    Clock* clock = deps_.clock;
    MemoryEmbedding* embedder = deps_.embedder;
    organizeTask_ = spawn([self, history, backend, clock, embedder]() -> QCoro::Task<void> {
        auto progress = [self](int processed, int total) {
            if (!self) return;
            self->organizeState_ = MemoryOrganizeState::runningWith(processed, total);
            emit self->changed();
        };
        auto after = [embedder](MemoryPacket packet, Namespace ns) { return embedMemoryPacket(packet, ns, embedder); };
        auto run = MemoryOrganizeQueue::run(history.data(), *backend, MemoryOrganizeQueue::Parameters{}, *clock, after,
                                            progress);
        co_await run;
        if (!self) co_return;
        self->organizeState_ = MemoryOrganizeState::idle();
        auto reloading = self->reload();
        co_await reloading;
    });
}

void MemoryViewState::startMaintenanceIfNeeded() {
    if (!deps_.maintenance) return;
    HistoryStore* store = historyStore();
    if (!store || didBackfillVectors_) return;
    didBackfillVectors_ = true;
    QSet<QString> itemIDs;
    for (const HistoryItem& item : store->itemsSnapshot())
        itemIDs.insert(item.id.toString(QUuid::WithoutBraces).toUpper());
    const Namespace ns = store->ns();
    const QString base = store->historyBaseDir();
    MemoryEmbedding* embedder = deps_.embedder;
    UserDefaults* defaults = deps_.defaults;
    const QDateTime now = deps_.clock->now();
    maintenanceTask_ = spawn(GlobalQueues::background().executor(), [ns, base, itemIDs, embedder, defaults, now]() {
        return runMemoryMaintenance(ns, base, itemIDs, embedder, defaults, now);
    });
}

QCoro::Task<void> MemoryViewState::handleRevealRequest() {
    const std::optional<QString> id = deps_.revealRequest->pendingMemoryID.get();
    if (id) deps_.revealRequest->pendingMemoryID.set(std::nullopt);
    if (!id) co_return;
    setViewMode(MemoryViewMode::captures);
    // The newest request is answered by the lists shown next; a later reload than this one's
    // (the page coming into view) may be the one that shows them.
    pendingReveal_ = id;
    if (std::none_of(packets_.cbegin(), packets_.cend(), [&](const MemoryPacket& p) { return p.memoryID == *id; })) {
        const ContextGuard alive(this);
        auto reloading = reload();
        co_await alive(reloading);
        co_return;
    }
    resolvePendingReveal();
    emit changed();
}

void MemoryViewState::resolvePendingReveal() {
    if (!pendingReveal_) return;
    const QString id = *std::exchange(pendingReveal_, std::nullopt);
    const auto found =
        std::find_if(packets_.cbegin(), packets_.cend(), [&](const MemoryPacket& p) { return p.memoryID == id; });
    selected_ = found == packets_.cend() ? std::nullopt : std::optional<MemoryPacket>(*found);
}

// ---- Detail, alert, tag deletion -----------------------------------------------------------

QCoro::Task<bool> MemoryViewState::storeAction(std::function<void(RecentMemoryStore&)> action) {
    HistoryStore* store = historyStore();
    if (!store) co_return false;
    const Namespace ns = store->ns();
    const ContextGuard alive(this);
    // The writer's commit can wait on a busy disk: the action waits for it off the GUI thread.
    auto acting = GlobalQueues::userInitiated().run([ns, action = std::move(action)]() -> std::optional<QString> {
        try {
            RecentMemoryStore memory(ns);
            action(memory);
            return std::nullopt;
        } catch (const std::exception&) {
            return describe(std::current_exception());
        }
    });
    const std::optional<QString> error = co_await alive(acting);
    if (!error) co_return true;
    actionError_ = *error;
    emit changed();
    co_return false;
}

void MemoryViewState::openDetail(const MemoryPacket& packet) {
    selected_ = packet;
    emit changed();
}

void MemoryViewState::closeDetail() {
    if (!selected_) return;
    selected_.reset();
    emit changed();
}

QCoro::Task<void> MemoryViewState::forget(MemoryPacket packet) {
    const QDateTime now = deps_.clock->now();
    const ContextGuard alive(this);
    auto acting =
        storeAction([id = packet.memoryID, now](RecentMemoryStore& memory) { memory.markDeleted({id}, now); });
    if (!co_await alive(acting)) co_return;
    selected_.reset();
    auto reloading = reload();
    co_await alive(reloading);
}

QCoro::Task<void> MemoryViewState::toggleHidden(MemoryPacket packet) {
    const auto visibility = packet.mcpVisibility == MemoryPacket::MCPVisibility::visible
                                ? MemoryPacket::MCPVisibility::hidden
                                : MemoryPacket::MCPVisibility::visible;
    const ContextGuard alive(this);
    auto acting = storeAction(
        [id = packet.memoryID, visibility](RecentMemoryStore& memory) { memory.setMCPVisibility({id}, visibility); });
    if (!co_await alive(acting)) co_return;
    selected_.reset();
    auto reloading = reload();
    co_await alive(reloading);
}

void MemoryViewState::filterByEntity(const QString& name) {
    selected_.reset();
    emit changed();
    setEntityFilter(name);
    setSelectedSource(kAll);
}

void MemoryViewState::dismissActionError() {
    if (!actionError_) return;
    actionError_.reset();
    emit changed();
}

void MemoryViewState::cancelTagDelete() {
    if (!tagDeleteCandidate_) return;
    tagDeleteCandidate_.reset();
    emit changed();
}

QCoro::Task<void> MemoryViewState::confirmTagDelete() {
    if (!tagDeleteCandidate_) co_return;
    const QList<QString> ids = tagDeleteCandidate_->memoryIDs;
    tagDeleteCandidate_.reset();
    emit changed();
    const ContextGuard alive(this);
    auto deleting = deleteTaggedMemories(ids);
    co_await alive(deleting);
}

QCoro::Task<void> MemoryViewState::deleteTaggedMemories(QList<QString> memoryIDs) {
    if (memoryIDs.isEmpty() || !historyStore()) co_return;
    const QDateTime now = deps_.clock->now();
    const ContextGuard alive(this);
    auto acting = storeAction([memoryIDs, now](RecentMemoryStore& memory) { memory.markDeleted(memoryIDs, now); });
    if (!co_await alive(acting)) co_return;
    selected_.reset();
    setSelectedTags({});
    auto reloading = reload();
    co_await alive(reloading);
}

// ---- Search --------------------------------------------------------------------------------

MemorySearchQuery MemoryViewState::searchQuery(const QString& text) const {
    MemorySearchQuery query;
    query.text = text;
    if (selectedSource_ != kAll) query.sourceBucketKey = selectedSource_;
    query.tags = selectedTags_;
    if (entityFilter_) query.entities = {*entityFilter_};
    query.includeHidden = false;
    query.limit = 200;
    return query;
}

void MemoryViewState::runSearch() {
    if (viewMode_ != MemoryViewMode::search) return;
    HistoryStore* store = historyStore();
    if (!store) return;
    const QString query = trimmedWhitespaceAndNewlines(searchText_);
    // A new token also for the reset, so a search still running cannot write its results after it.
    const QUuid token = QUuid::createUuid();
    searchToken_ = token;
    if (query.isEmpty()) {
        searchResults_.clear();
        searchMatchMode_.reset();
        searchFallbackReason_.reset();
        isSearching_ = false;
        emit changed();
        return;
    }
    isSearching_ = true;
    emit changed();
    searchTasks_.erase(std::remove_if(searchTasks_.begin(), searchTasks_.end(),
                                      [](const TaskHandle<void>& task) { return task.isFinished(); }),
                       searchTasks_.end());
    const Namespace ns = store->ns();
    const MemorySearchQuery request = searchQuery(query);
    searchTasks_.append(spawn([self = QPointer(this), ns, query, token, request]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto search = self->performSearch(ns, query, token, request);
        co_await search;
    }));
}

QCoro::Task<void> MemoryViewState::performSearch(Namespace ns, QString query, QUuid token, MemorySearchQuery request) {
    const ContextGuard alive(this);
    if (!searchStores_ || !(searchStores_->ns == ns)) {
        // Made off the GUI thread: a store makes its folder and points outside readers at its
        // file, a synced write when the pointer has changed.
        auto making = GlobalQueues::userInitiated().run([ns]() -> std::optional<SearchStores> {
            try {
                return SearchStores{ns, RecentMemoryStore(ns), ExactBlobVectorIndex(ns)};
            } catch (const std::exception&) {
                return std::nullopt;
            }
        });
        std::optional<SearchStores> made = co_await alive(making);
        if (made) searchStores_ = std::move(made);
    }
    std::optional<MemorySearchService> service;
    if (searchStores_ && searchStores_->ns == ns)
        service.emplace(searchStores_->store, searchStores_->vectors, *deps_.embedder);
    if (!service) {
        if (searchToken_ == token) {
            searchResults_.clear();
            searchMatchMode_ = MemorySearchMatchMode::keywordFallback;
            searchFallbackReason_ = u"init_failed"_s;
            isSearching_ = false;
            emit changed();
        }
        co_return;
    }
    Q_UNUSED(query);
    auto search = service->search(request, deps_.clock->now());
    MemorySearchOutcome outcome = co_await alive(search);
    if (searchToken_ != token) co_return;
    searchResults_ = std::move(outcome.results);
    searchMatchMode_ = outcome.mode;
    searchFallbackReason_ = outcome.fallbackReason;
    isSearching_ = false;
    emit changed();
}

// ---- Selection and bulk deletion -----------------------------------------------------------

QSet<QString> MemoryViewState::visibleSelection() const {
    QSet<QString> visible;
    if (selection_.isEmpty()) return visible;
    for (const MemoryPacket& packet : visiblePackets())
        if (selection_.contains(packet.memoryID)) visible.insert(packet.memoryID);
    return visible;
}

bool MemoryViewState::allVisibleSelected() const {
    const QList<MemoryPacket> visible = visiblePackets();
    return !visible.isEmpty() && visibleSelection().size() == visible.size();
}

void MemoryViewState::handleSelectionClick(const MemoryPacket& packet) {
    const QString& id = packet.memoryID;
    const bool shift = deps_.shiftHeld && deps_.shiftHeld();
    if (shift && selectionAnchor_) {
        QList<QString> ids;
        for (const MemoryPacket& visible : visiblePackets()) ids.append(visible.memoryID);
        const qsizetype a = ids.indexOf(*selectionAnchor_);
        const qsizetype c = ids.indexOf(id);
        if (a >= 0 && c >= 0) {
            for (qsizetype i = std::min(a, c); i <= std::max(a, c); ++i) selection_.insert(ids[i]);
            emit changed();
            return;
        }
    }
    if (selection_.contains(id))
        selection_.remove(id);
    else
        selection_.insert(id);
    selectionAnchor_ = id;
    emit changed();
}

void MemoryViewState::toggleSelectAll() {
    if (allVisibleSelected()) {
        clearSelection();
        return;
    }
    selection_.clear();
    for (const MemoryPacket& packet : visiblePackets()) selection_.insert(packet.memoryID);
    emit changed();
}

void MemoryViewState::clearSelection() {
    selection_.clear();
    selectionAnchor_.reset();
    emit changed();
}

QCoro::Task<void> MemoryViewState::deleteSelected() {
    const QSet<QString> visible = visibleSelection();
    const QList<QString> ids(visible.begin(), visible.end());
    if (!historyStore() || ids.isEmpty()) co_return;
    const QDateTime now = deps_.clock->now();
    const ContextGuard alive(this);
    auto acting = storeAction([ids, now](RecentMemoryStore& memory) { memory.markDeleted(ids, now); });
    if (!co_await alive(acting)) co_return;
    selection_.clear();
    selectionAnchor_.reset();
    const QUuid token = QUuid::createUuid();
    undoToken_ = token;
    undoDeleted_ = ids;
    emit changed();
    // An earlier offer's expiry finds a newer token and does nothing. A timer of the page's own:
    // it goes with the page, where a waiting coroutine would be left suspended.
    undoTimer_.cancel();
    undoTimer_ = deps_.clock->after(Clock::fromSeconds(undoSeconds), this, [this, token] { expireUndo(token); });
    auto reloading = reload();
    co_await alive(reloading);
}

void MemoryViewState::expireUndo(const QUuid& token) {
    if (undoToken_ != token) return;
    undoDeleted_.clear();
    emit changed();
}

QCoro::Task<void> MemoryViewState::undoDelete() {
    if (!historyStore() || undoDeleted_.isEmpty()) co_return;
    const QList<QString> ids = undoDeleted_;
    const ContextGuard alive(this);
    auto acting = storeAction([ids](RecentMemoryStore& memory) { memory.restore(ids); });
    if (!co_await alive(acting)) co_return;
    undoToken_ = QUuid::createUuid();
    undoDeleted_.clear();
    emit changed();
    auto reloading = reload();
    co_await alive(reloading);
}

QCoro::Task<void> MemoryViewState::unhide(MemoryPacket packet) {
    const ContextGuard alive(this);
    auto acting = storeAction([id = packet.memoryID](RecentMemoryStore& memory) {
        memory.setMCPVisibility({id}, MemoryPacket::MCPVisibility::visible);
    });
    if (!co_await alive(acting)) co_return;
    auto reloading = reload();
    co_await alive(reloading);
}

QCoro::Task<void> MemoryViewState::restore(DeletedMemoryRecord record) {
    const ContextGuard alive(this);
    auto acting = storeAction([id = record.packet.memoryID](RecentMemoryStore& memory) {
        memory.restore({id});
        memory.setMCPVisibility({id}, MemoryPacket::MCPVisibility::visible);
    });
    if (!co_await alive(acting)) co_return;
    auto reloading = reload();
    co_await alive(reloading);
}

} // namespace ostrel
