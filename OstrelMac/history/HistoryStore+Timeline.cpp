// The timeline rows, the Quick Answer conversation grouping and the search filter.

#include "history/HistoryStore.h"

#include "foundation/StoreFolder.h"
#include "runtime/AppPaths.h"
#include "runtime/Executor.h"
#include "runtime/SerialQueue.h"
#include "runtime/Text.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace ostrel {

namespace {

using ItemRefs = QList<const HistoryItem*>;

double secondsBetween(const HistoryItem& earlier, const HistoryItem& later) {
    return double(earlier.timestamp.msecsTo(later.timestamp)) / 1000.0;
}

void sortOldestFirst(ItemRefs& refs) {
    std::stable_sort(refs.begin(), refs.end(),
                     [](const HistoryItem* a, const HistoryItem* b) { return a->timestamp < b->timestamp; });
}

// The conversation a Quick Answer item names itself; the envelope's session does not count here.
QString explicitGroupID(const HistoryItem& item) {
    if (item.quickAnswerDelivery) {
        const auto& destination = item.quickAnswerDelivery->destination;
        if (QStringView id = trimmedWhitespaceAndNewlinesView(destination.conversationGroupID); !id.isEmpty())
            return id.toString();
        if (QStringView id = trimmedWhitespaceAndNewlinesView(destination.conversationID); !id.isEmpty())
            return id.toString();
    }
    if (item.quickAnswerContextEnvelope)
        return trimmedWhitespaceAndNewlinesView(item.quickAnswerContextEnvelope->conversationGroupId).toString();
    return {};
}

ItemRefs collapse(ItemRefs cluster) {
    sortOldestFirst(cluster);
    ItemRefs kept;
    for (const HistoryItem* item : cluster) {
        if (!kept.isEmpty()) {
            const HistoryItem& last = *kept.last();
            const double gap = secondsBetween(last, *item);
            const auto a = last.quickAnswerContextIdentity();
            const auto b = item->quickAnswerContextIdentity();
            if (last.quickAnswerContextEnvelope && item->quickAnswerContextEnvelope && gap >= 0 && gap <= 300 &&
                HistoryStore::normalizedQuestionText(last) == HistoryStore::normalizedQuestionText(*item) &&
                (!a || !b || *a == *b)) {
                kept.last() = item; // a repeat replaces the question it repeats
                continue;
            }
        }
        kept.append(item);
    }
    return kept;
}

QList<ItemRefs> cluster(ItemRefs items) {
    sortOldestFirst(items);
    QList<ItemRefs> out;
    ItemRefs open;
    const auto close = [&] {
        if (!open.isEmpty()) out.append(collapse(std::move(open)));
        open.clear();
    };
    for (const HistoryItem* item : items) {
        if (!item->quickAnswerContextEnvelope) {
            close();
            out.append(ItemRefs{item});
        } else if (!open.isEmpty() && HistoryStore::continuesLegacyConversation(*item, *open.last())) {
            open.append(item);
        } else {
            close();
            open.append(item);
        }
    }
    close();
    return out;
}

ItemRefs refsOf(const QList<HistoryItem>& items) {
    ItemRefs refs;
    refs.reserve(items.size());
    for (const HistoryItem& item : items) refs.append(&item);
    return refs;
}

QList<HistoryItem> copiesOf(const ItemRefs& refs) {
    QList<HistoryItem> out;
    out.reserve(refs.size());
    for (const HistoryItem* item : refs) out.append(*item);
    return out;
}

const HistoryItem* latestOf(const ItemRefs& turns) {
    const HistoryItem* latest = turns.first();
    for (const HistoryItem* turn : turns)
        if (turn->timestamp > latest->timestamp) latest = turn;
    return latest;
}

bool itemMatches(const HistoryItem& item, const QString& query) {
    if (item.answer && localizedCaseInsensitiveContains(*item.answer, query)) return true;
    if (item.type != HistoryItem::ItemType::qa || query.contains(QLatin1Char('\n')))
        return localizedCaseInsensitiveContains(item.questionSearchText(), query);
    // Without a line break the query lies inside one part of the search text; test the parts
    // where they are instead of joining them.
    const auto& envelope = item.quickAnswerContextEnvelope;
    for (QStringView part : {envelope ? trimmedWhitespaceAndNewlinesView(envelope->refinedQuestion) : QStringView(),
                             envelope ? trimmedWhitespaceAndNewlinesView(envelope->rawQuestion) : QStringView(),
                             trimmedWhitespaceAndNewlinesView(item.text)})
        if (!part.isEmpty() && localizedCaseInsensitiveContains(part, query)) return true;
    return false;
}

// A row before it is materialised: one item, or a group of turns.
struct PendingRow {
    const HistoryItem* item = nullptr;
    QString groupID{};
    ItemRefs turns{};

    const HistoryItem& representative() const { return item ? *item : *latestOf(turns); }
};

bool pendingMatches(const PendingRow& row, std::optional<HistoryItem::ItemType> filter, const QString& query) {
    if (filter && row.representative().type != *filter) return false;
    if (query.isEmpty()) return true;
    if (row.item) return itemMatches(*row.item, query);
    return std::any_of(row.turns.begin(), row.turns.end(),
                       [&](const HistoryItem* t) { return itemMatches(*t, query); });
}

} // namespace

// ---- rows and groups -----------------------------------------------------------------------------

const HistoryItem& QAConversationGroup::firstTurn() const {
    const HistoryItem* first = &turns.first();
    for (const HistoryItem& turn : turns)
        if (turn.timestamp < first->timestamp) first = &turn;
    return *first;
}

const HistoryItem& QAConversationGroup::latestTurn() const {
    const HistoryItem* latest = &turns.first();
    for (const HistoryItem& turn : turns)
        if (turn.timestamp > latest->timestamp) latest = &turn;
    return *latest;
}

QString QAConversationGroup::title() const { return firstTurn().displayQuestion(); }

QString HistoryTimelineRow::id() const {
    if (const HistoryItem* i = item()) return uuidUpper(i->id);
    return QStringLiteral("qa-group:") + group()->id;
}

QString HistoryTimelineRow::title() const {
    if (const HistoryItem* i = item()) return i->text;
    return group()->title();
}

QDateTime HistoryTimelineRow::timestamp() const { return representative().timestamp; }

const HistoryItem& HistoryTimelineRow::representative() const {
    if (const HistoryItem* i = item()) return *i;
    return group()->latestTurn();
}

// ---- the builder ---------------------------------------------------------------------------------

QString HistoryStore::normalizedQuestionText(const HistoryItem& item) {
    QString out;
    const QString text = trimmedWhitespaceAndNewlines(item.text);
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t cp = text.at(i).unicode();
        if (!isWhitespaceOrNewline(cp)) out.append(text.at(i));
    }
    return out;
}

bool HistoryStore::continuesLegacyConversation(const HistoryItem& item, const HistoryItem& previous) {
    const double gap = secondsBetween(previous, item);
    if (gap < 0 || gap > 1800) return false;
    if (item.quickAnswerContextEnvelope && previous.quickAnswerContextEnvelope) {
        const QString a = trimmedWhitespaceAndNewlines(item.quickAnswerContextEnvelope->sessionId);
        if (!a.isEmpty() && a == trimmedWhitespaceAndNewlines(previous.quickAnswerContextEnvelope->sessionId))
            return true;
    }
    const auto a = item.quickAnswerContextIdentity();
    const auto b = previous.quickAnswerContextIdentity();
    if (a && b && *a == *b) return true;
    return item.text == previous.text;
}

QList<HistoryItem> HistoryStore::collapseRepeatedQuestions(const QList<HistoryItem>& cluster) {
    return copiesOf(collapse(refsOf(cluster)));
}

QList<QList<HistoryItem>> HistoryStore::clusterLegacyQuickAnswers(const QList<HistoryItem>& items) {
    QList<QList<HistoryItem>> out;
    for (const ItemRefs& c : cluster(refsOf(items))) out.append(copiesOf(c));
    return out;
}

bool HistoryStore::timelineRowMatches(const HistoryTimelineRow& row, std::optional<HistoryItem::ItemType> filter,
                                      const QString& trimmedQuery) {
    PendingRow pending;
    if (const HistoryItem* item = row.item())
        pending.item = item;
    else
        pending.turns = refsOf(row.group()->turns);
    return pendingMatches(pending, filter, trimmedQuery);
}

bool HistoryStore::isNewerTimelineRow(const HistoryTimelineRow& a, const HistoryTimelineRow& b) {
    return a.timestamp() > b.timestamp();
}

QList<HistoryTimelineRow> HistoryStore::buildTimelineRows(const QList<HistoryItem>& items,
                                                          std::optional<HistoryItem::ItemType> filter,
                                                          const QString& query) {
    return buildRows(items, filter, query, items.size() + 1);
}

// Only the first `limit` rows are copied out.
QList<HistoryTimelineRow> HistoryStore::buildRows(const QList<HistoryItem>& items,
                                                  std::optional<HistoryItem::ItemType> filter, const QString& query,
                                                  qsizetype limit) {
    QList<PendingRow> rows;
    ItemRefs keyless;
    QHash<QString, qsizetype> groupIndex; // group id -> position in `groups`
    QList<std::pair<QString, ItemRefs>> groups;
    const auto addToGroup = [&](const QString& id, const ItemRefs& turns) {
        auto it = groupIndex.find(id);
        if (it == groupIndex.end()) {
            it = groupIndex.insert(id, groups.size());
            groups.append({id, {}});
        }
        groups[*it].second.append(turns);
    };

    for (const HistoryItem& item : items) {
        if (item.type != HistoryItem::ItemType::qa) {
            rows.append(PendingRow{&item, {}, {}});
        } else if (const QString id = explicitGroupID(item); !id.isEmpty()) {
            addToGroup(id, ItemRefs{&item});
        } else {
            keyless.append(&item);
        }
    }
    for (const ItemRefs& c : cluster(std::move(keyless))) {
        const QString id = c.size() == 1 ? c.first()->quickAnswerConversationKey()
                                         : QStringLiteral("qa-legacy:") + uuidUpper(c.first()->id);
        addToGroup(id, c);
    }
    for (auto& [id, turns] : groups) {
        sortOldestFirst(turns);
        rows.append(PendingRow{nullptr, id, std::move(turns)});
    }

    const QString trimmedQuery = trimmedWhitespaceAndNewlines(query);
    QList<std::pair<QDateTime, const PendingRow*>> kept;
    for (const PendingRow& row : rows)
        if (pendingMatches(row, filter, trimmedQuery)) kept.append({row.representative().timestamp, &row});
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    if (kept.size() > limit) kept.resize(limit);
    QList<HistoryTimelineRow> out;
    out.reserve(kept.size());
    for (const auto& [timestamp, row] : kept) {
        if (row->item)
            out.append(HistoryTimelineRow{*row->item});
        else
            out.append(HistoryTimelineRow{QAConversationGroup{row->groupID, copiesOf(row->turns)}});
    }
    return out;
}

QList<HistoryTimelineRow> HistoryStore::timelineRows(qsizetype limit) const { return timelineRows(items.get(), limit); }

QList<HistoryTimelineRow> HistoryStore::timelineRows(const QList<HistoryItem>& items, qsizetype limit) {
    if (limit <= 0) return {};
    return buildRows(items, std::nullopt, QString(), limit);
}

namespace {

const QString kItemStore = QStringLiteral("history item");

QList<PromptMaterial> decodePromptMaterials(const RegularFileReader::Result& read) {
    if (!read.ok()) return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(read.bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
    try {
        QList<PromptMaterial> out;
        for (const CodablePromptMaterial& stored :
             json::decode<QList<CodablePromptMaterial>>(QJsonValue(doc.array()), KeyCoding::plain))
            out.append(PromptMaterial(stored));
        return out;
    } catch (const Error&) {
        return {};
    }
}

std::optional<T4RefineContext> decodeRefineContext(const RegularFileReader::Result& read) {
    if (!read.ok()) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(read.bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    try {
        return T4RefineContext::fromJson(doc.object());
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace

QCoro::Task<RegularFileReader::Result> HistoryStore::readItemFile(QUuid itemID, QString name, qint64 maxBytes) const {
    // The stored name is outside input: only a bare name is looked up in the item's folder.
    const std::optional<QString> path = AppPaths::joinBare(itemFolder(itemID), name);
    auto read = [path, maxBytes] {
        if (!path) return RegularFileReader::Result{RegularFileReader::Result::Status::missing, {}, {}};
        return readStoredFile(*path, kItemStore, maxBytes);
    };
    auto job = writeQueue_->run(read);
    return awaitJob(std::move(job));
}

QCoro::Task<bool> HistoryStore::hasItemFile(QUuid itemID, QString name) const {
    const std::optional<QString> path = AppPaths::joinBare(itemFolder(itemID), name);
    auto open = [path] {
        QFile file;
        return path && RegularFileReader::open(*path, file, RegularFileReader::Links::none).ok();
    };
    auto job = writeQueue_->run(open);
    return awaitJob(std::move(job));
}

QCoro::Task<QList<PromptMaterial>> HistoryStore::loadPromptMaterials(QUuid itemID) const {
    const QString path = itemFolder(itemID) + QStringLiteral("/materials.json");
    auto load = [path] { return decodePromptMaterials(readStoredFile(path, kItemStore, kMaxItemRecordBytes)); };
    auto job = writeQueue_->run(load);
    return awaitJob(std::move(job));
}

QCoro::Task<std::optional<T4RefineContext>> HistoryStore::loadRefineContext(QUuid itemID) const {
    const QString path = itemFolder(itemID) + QStringLiteral("/refine_context.json");
    auto load = [path] { return decodeRefineContext(readStoredFile(path, kItemStore, kMaxItemRecordBytes)); };
    auto job = writeQueue_->run(load);
    return awaitJob(std::move(job));
}

} // namespace ostrel
