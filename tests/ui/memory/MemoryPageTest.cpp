// The memory page: its derived lists, selection with bulk deletion and undo, the hidden and
// deleted actions, the search run with its token, the reveal request, loading failures, the
// maintenance clean-up, the organize run, and the page's visible states.

#include "../UiTestSupport.h"

#include "account/CurrentNamespace.h"
#include "backend/BackendManager.h"
#include "foundation/AppLogger.h"
#include "foundation/BackendFailureContext.h"
#include "history/ExactBlobVectorIndex.h"
#include "history/HistoryStore.h"
#include "history/MemoryBackend.h"
#include "runtime/AppPaths.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "support/backend/FakeBackend.h"
#include "support/foundation/LogCapture.h"
#include "support/history/HeldSyncVfs.h"
#include "support/runtime/HeldDisk.h"
#include "support/runtime/TestSupport.h"
#include "transport/BackendError.h"
#include "transport/BackendSessionProvider.h"
#include "ui/memory/FlowLayout.h"
#include "ui/memory/MemoryOrganizeQueue.h"
#include "ui/memory/MemoryRevealRequest.h"
#include "ui/memory/MemoryView.h"
#include "ui/memory/MemoryViewState.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using Mode = MemoryViewMode;
using Visibility = MemoryPacket::MCPVisibility;

const QUuid kUser = QUuid::fromString(u"5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEF0A2"_s);

// A plain file where the database's folder should be: every open fails, and nothing can be set
// aside and started afresh as with a damaged file. The returned function puts the folder back.
std::function<void()> blockDatabase(const QString& db) {
    const QString folder = QFileInfo(db).absolutePath();
    // A write still queued would make the folder again behind the rename.
    HistoryStore::flushAllStores();
    EXPECT_TRUE(QDir().rename(folder, folder + u".blocked"_s));
    QFile plain(folder);
    EXPECT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    return [folder] {
        QFile::remove(folder);
        QDir().rename(folder + u".blocked"_s, folder);
    };
}

// Organizer replies and query embeddings on script; each embedding can wait on the clock first.
class ScriptedMemoryBackend final : public MemoryBackend {
public:
    std::deque<std::optional<BackendFailureContext>> organizeOutcomes; // nullopt: a reply
    int organizeCalls = 0;
    std::deque<double> embedDelays;
    std::function<void()> onOrganize;

    QCoro::Task<MemoryEmbedResponse> embed(QList<QString>, CancellationToken token) override {
        double delay = 0;
        if (!embedDelays.empty()) {
            delay = embedDelays.front();
            embedDelays.pop_front();
        }
        if (delay > 0) {
            auto wait = Clock::shared().sleep(Clock::fromSeconds(delay), token);
            co_await wait;
        }
        throw std::runtime_error("no embedding here");
    }
    QCoro::Task<OrganizerOutput> organizeMemory(MemoryPacket, std::optional<QString>) override {
        ++organizeCalls;
        if (onOrganize) onOrganize();
        std::optional<BackendFailureContext> outcome;
        if (!organizeOutcomes.empty()) {
            outcome = organizeOutcomes.front();
            organizeOutcomes.pop_front();
        }
        if (outcome) throw BackendError::server(*outcome);
        OrganizerOutput output;
        output.title = u"Organized"_s;
        co_return output;
    }
    QCoro::Task<ProfileDigestData> profileDigest(ProfileDigestRequest, CancellationToken) override {
        co_return ProfileDigestData{};
    }
};

BackendFailureContext failure(qint64 status) {
    BackendFailureContext context;
    context.endpoint = u"/api/memory/organize"_s;
    context.httpStatus = status;
    return context;
}

struct PacketSpec {
    QString id;
    QString question;
    std::optional<QString> domain{};
    std::optional<QString> title{};
    QList<QString> tags{};
    double minutesAgo = 1;
    MemoryPacket::Source::Kind kind = MemoryPacket::Source::Kind::quickAnswer;
    std::optional<QString> url{};
    QList<QString> entities{};
};

template <typename Condition>
bool pumpUntil(Condition condition, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class MemoryPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::setTestRoot(dir.path());
        Loc::shared().language = Loc::kEnglish;
        store = std::make_unique<HistoryStore>(Namespace::user(kUser));
        reveal.pendingMemoryID.set(std::nullopt);
    }

    MemoryViewState::Dependencies deps() {
        MemoryViewState::Dependencies d;
        d.store = [this] { return withStore ? store.get() : nullptr; };
        d.backend = &backend;
        d.embedder = &backend;
        d.revealRequest = &reveal;
        d.shiftHeld = [this] { return shift; };
        d.autoOrganize = false;
        d.maintenance = false;
        return d;
    }
    RecentMemoryStore memory() { return RecentMemoryStore(Namespace::user(kUser)); }

    MemoryPacket make(const PacketSpec& spec) {
        MemoryPacket p;
        p.schemaVersion = 1;
        p.memoryID = spec.id;
        p.historyItemID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        p.createdAt = Clock::shared().now().addSecs(qint64(-spec.minutesAgo * 60));
        p.source.type = spec.kind;
        p.source.domain = spec.domain;
        p.source.title = spec.title;
        p.source.url = spec.url;
        p.content.userQuestion = spec.question;
        p.content.answerSummary = u"summary of "_s + spec.question.toLower();
        if (!spec.tags.isEmpty() || !spec.entities.isEmpty()) {
            OrganizerOutput organizer;
            organizer.semanticTags = spec.tags;
            for (const QString& name : spec.entities) organizer.entities.append({name, u"thing"_s, 1});
            p.organizer = organizer;
            p.organizerStatus = MemoryPacket::OrganizerStatus::done;
        }
        return p;
    }
    MemoryPacket add(const PacketSpec& spec) {
        MemoryPacket p = make(spec);
        memory().upsert(p);
        return p;
    }
    QList<QString> ids(const QList<MemoryPacket>& packets) {
        QList<QString> out;
        for (const MemoryPacket& p : packets) out << p.memoryID;
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<HistoryStore> store;
    ScriptedMemoryBackend backend;
    MemoryRevealRequest reveal;
    bool withStore = true;
    bool shift = false;
};

TEST_F(MemoryPageTest, SourceBucketsTagFacetsAndGroupsFollowTheirRules) {
    add({u"m1"_s, u"Video talk"_s, u"www.youtube.com"_s, u"slides.pdf"_s, {u"Swift_UI"_s, u"swift ui"_s}, 1});
    add({u"m2"_s, u"Paper notes"_s, u"example.org"_s, u"Paper.PDF"_s, {u"design"_s}, 2});
    add({u"m3"_s,
         u"Dictated idea"_s,
         std::nullopt,
         std::nullopt,
         {u"design"_s, u"Alpha"_s},
         3,
         MemoryPacket::Source::Kind::dictaline});
    add({u"m4"_s, u"Plain question"_s, std::nullopt, std::nullopt, {u"beta"_s, u"Alpha"_s, u"design"_s}, 4});
    add({u"m5"_s,
         u"Docs page"_s,
         u"Docs.Example.COM"_s,
         u"Guide"_s,
         {u"content:code"_s},
         5,
         {},
         u"https://a"_s,
         {u"Qt"_s}});
    add({u"m6"_s, u"Second guide"_s, u"other.example"_s, u"Guide"_s, {}, 6});
    add({u"m7"_s, u"Local file"_s, std::nullopt, u"Guide"_s, {}, 7, {}, u"file:///tmp/a/guide.txt"_s});
    MemoryViewState state(deps());
    test::await(state.reload());
    ASSERT_EQ(state.packets().size(), 7);

    struct BucketCase {
        const char* id;
        const char* key;
    } buckets[] = {{"m1", "youtube"}, {"m2", "pdf"}, {"m3", "dicta_line"}, {"m4", "other"}, {"m5", "docs.example.com"}};
    for (const auto& c : buckets) {
        const auto& p = *std::find_if(state.packets().begin(), state.packets().end(),
                                      [&](const MemoryPacket& x) { return x.memoryID == QLatin1String(c.id); });
        EXPECT_EQ(SourceBucket::of(p).key, QLatin1String(c.key)) << c.id;
    }
    EXPECT_EQ(SourceBucket::forKey(u"docs.example.com"_s).symbol, u"globe"_s);
    EXPECT_EQ(SourceBucket::forKey(u"pdf"_s).displayLabel(Loc::shared()), u"PDF"_s);

    // Facets count each packet once per normalised tag; "content:" tags are not facets.
    const QList<MemoryTagFacet> facets = state.tagFacets();
    ASSERT_GE(facets.size(), 4);
    EXPECT_EQ(facets[0], (MemoryTagFacet{u"design"_s, 3}));
    EXPECT_EQ(facets[1], (MemoryTagFacet{u"alpha"_s, 2}));
    EXPECT_TRUE(facets.contains(MemoryTagFacet{u"swift-ui"_s, 1}));

    // Two files with one title are two groups; two pages with one title are one.
    const QList<MemorySourceGroup> groups = state.sourceGroups();
    int guides = 0;
    for (const MemorySourceGroup& g : groups) guides += g.label == u"Guide"_s ? 1 : 0;
    EXPECT_EQ(guides, 2);

    // A text filter narrows the facets but not the source chips; spaces-only filters nothing.
    state.setSearchText(u"   PLAIN"_s);
    EXPECT_EQ(ids(state.visiblePackets()), QList<QString>{u"m4"_s});
    EXPECT_EQ(state.sourceBuckets().size(), 6);
    EXPECT_EQ(state.tagFacets().size(), 3);
    state.setSearchText(u"   "_s);
    EXPECT_EQ(state.visiblePackets().size(), 7);

    // Two selected tags: one card named in order, holding only packets with both.
    state.toggleTag(u"design"_s, false);
    EXPECT_EQ(state.viewMode(), Mode::tags);
    state.toggleTag(u"alpha"_s, false);
    const QList<MemoryTagGroup> tagGroups = state.tagGroups();
    ASSERT_EQ(tagGroups.size(), 1);
    EXPECT_EQ(tagGroups[0].name, u"alpha + design"_s);
    EXPECT_EQ(ids(tagGroups[0].packets), (QList<QString>{u"m3"_s, u"m4"_s}));
    state.toggleTag(u"alpha"_s, true);
    EXPECT_EQ(state.viewMode(), Mode::tags) << "deselecting keeps the view";

    // Without selected tags a packet sits in every card of its tags.
    state.setSelectedTags({});
    int cardsWithM4 = 0;
    for (const MemoryTagGroup& g : state.tagGroups()) cardsWithM4 += ids(g.packets).contains(u"m4"_s) ? 1 : 0;
    EXPECT_EQ(cardsWithM4, 3);

    // An entity filter needs an exact name.
    state.filterByEntity(u"Qt"_s);
    EXPECT_EQ(ids(state.visiblePackets()), QList<QString>{u"m5"_s});
    state.setEntityFilter(u"qt"_s);
    EXPECT_TRUE(state.visiblePackets().isEmpty());

    // Source chips: a second tap on the selected chip goes back to all.
    state.setEntityFilter(std::nullopt);
    state.selectSource(u"pdf"_s, false);
    EXPECT_EQ(state.selectedSource(), u"pdf"_s);
    state.selectSource(u"pdf"_s, true);
    EXPECT_EQ(state.selectedSource(), u"all"_s);
    state.selectSource(u"all"_s, true);
    EXPECT_EQ(state.selectedSource(), u"all"_s);
}

// The fixed orders: counts first, ties by the localized name or by first appearance, groups
// newest first.
TEST_F(MemoryPageTest, ChipsAndGroupsComeInTheirFixedOrders) {
    // Loaded newest first: o1 … o6.
    add({u"o1"_s, u"One"_s, u"b.example"_s, u"Page B"_s, {u"fig"_s}, 1});
    add({u"o2"_s, u"Two"_s, u"a.example"_s, u"Page A"_s, {u"fig"_s, u"cherry"_s}, 2});
    add({u"o3"_s, u"Three"_s, u"a.example"_s, u"Page A2"_s, {u"apple"_s, u"cherry"_s}, 3});
    add({u"o4"_s, u"Four"_s, u"c.example"_s, u"Page C"_s, {u"apple"_s}, 4});
    add({u"o5"_s, u"Five"_s, u"c.example"_s, u"Page C"_s, {u"gamma"_s}, 5});
    add({u"o6"_s, u"Six"_s, u"c.example"_s, u"Page C"_s, {u"gamma"_s, u"fig"_s}, 6});
    add({u"o7"_s, u"Seven"_s, u"d.example"_s, u"Page D"_s, {}, 7});
    MemoryViewState state(deps());
    test::await(state.reload());

    QList<QString> bucketKeys;
    for (const MemorySourceBucketCount& b : state.sourceBuckets()) bucketKeys << b.bucket.key;
    EXPECT_EQ(bucketKeys, (QList<QString>{u"c.example"_s, u"a.example"_s, u"b.example"_s, u"d.example"_s}))
        << "by count; the tie of one each in order of first appearance";

    QList<QString> facetNames;
    for (const MemoryTagFacet& f : state.tagFacets()) facetNames << f.name;
    EXPECT_EQ(facetNames, (QList<QString>{u"fig"_s, u"apple"_s, u"cherry"_s, u"gamma"_s}))
        << "ties by name, whatever order the counting met them in";

    // The group of the newest memory first, though another group holds more.
    QList<QString> groupLabels;
    for (const MemorySourceGroup& g : state.sourceGroups()) groupLabels << g.label;
    EXPECT_EQ(groupLabels, (QList<QString>{u"Page B"_s, u"Page A"_s, u"Page A2"_s, u"Page C"_s, u"Page D"_s}));

    struct GroupCase {
        QString name;
        QList<QString> ids;
    };
    QList<GroupCase> groups;
    for (const MemoryTagGroup& g : state.tagGroups()) groups.append({g.name, ids(g.packets)});
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0].name, u"fig"_s);
    EXPECT_EQ(groups[0].ids, (QList<QString>{u"o1"_s, u"o2"_s, u"o6"_s})) << "newest first inside a group";
    EXPECT_EQ(groups[1].name, u"apple"_s);
    EXPECT_EQ(groups[2].name, u"cherry"_s);
    EXPECT_EQ(groups[3].name, u"gamma"_s);

    state.setSelectedTags({u"gamma"_s, u"cherry"_s, u"apple"_s});
    EXPECT_EQ(state.sortedSelectedTags(), (QList<QString>{u"apple"_s, u"cherry"_s, u"gamma"_s}));
    ASSERT_EQ(state.tagGroups().size(), 1);
    EXPECT_EQ(state.tagGroups()[0].name, u"apple + cherry + gamma"_s);
    EXPECT_TRUE(state.tagGroups()[0].packets.isEmpty()) << "the joined card stays, empty";
}

TEST_F(MemoryPageTest, ShiftClickRangesSelectAllAndBulkDeleteWithUndo) {
    for (int i = 0; i < 8; ++i)
        add({u"r%1"_s.arg(i), u"Question %1"_s.arg(i), std::nullopt, std::nullopt, {}, double(i)});
    MemoryViewState state(deps());
    test::await(state.reload());
    state.setViewMode(Mode::captures);
    const QList<MemoryPacket> rows = state.visiblePackets();
    ASSERT_EQ(rows.size(), 8);

    shift = true;
    state.handleSelectionClick(rows[3]); // no anchor yet: a plain toggle
    EXPECT_EQ(state.selection(), QSet<QString>{u"r3"_s});
    shift = false;
    state.handleSelectionClick(rows[2]);
    shift = true;
    state.handleSelectionClick(rows[5]);
    EXPECT_EQ(state.selection(), (QSet<QString>{u"r2"_s, u"r3"_s, u"r4"_s, u"r5"_s}));
    state.handleSelectionClick(rows[0]);
    state.handleSelectionClick(rows[7]);
    EXPECT_EQ(state.selection().size(), 8) << "ranges only add, from the same anchor";
    EXPECT_EQ(state.selectionAnchor(), u"r2"_s);

    // Select all with a filter: only the visible ones, hidden selected ids dropped.
    state.setSearchText(u"question 1"_s);
    state.clearSelection();
    state.setSearchText(QString());
    state.handleSelectionClick(rows[6]);
    state.setSearchText(u"question 1"_s);
    state.toggleSelectAll();
    EXPECT_EQ(state.selection(), QSet<QString>{u"r1"_s});
    EXPECT_TRUE(state.allVisibleSelected());
    state.toggleSelectAll();
    EXPECT_TRUE(state.selection().isEmpty());

    // Deleting deletes only the visible selection, then empties all of it.
    state.setSearchText(QString());
    state.handleSelectionClick(rows[0]);
    state.handleSelectionClick(rows[1]);
    state.handleSelectionClick(rows[4]);
    state.setSearchText(u"question"_s);
    state.setSearchText(u"question 4"_s);
    shift = false;
    test::await(state.deleteSelected());
    EXPECT_TRUE(state.selection().isEmpty());
    EXPECT_EQ(state.undoDeleted(), QList<QString>{u"r4"_s});
    EXPECT_EQ(state.deletedRecords().size(), 1);

    // A second deletion replaces the offer and restarts its six seconds.
    state.setSearchText(QString());
    test::advanceSeconds(4);
    state.handleSelectionClick(state.visiblePackets()[0]);
    state.handleSelectionClick(state.visiblePackets()[1]);
    test::await(state.deleteSelected());
    EXPECT_EQ(state.undoDeleted().size(), 2);
    test::advanceSeconds(3);
    EXPECT_EQ(state.undoDeleted().size(), 2) << "the first offer's expiry must not end the second";
    test::await(state.undoDelete());
    EXPECT_TRUE(state.undoDeleted().isEmpty());
    EXPECT_EQ(state.packets().size(), 7);
    EXPECT_EQ(state.deletedRecords().size(), 1) << "the first deletion can no longer be undone";

    state.handleSelectionClick(state.visiblePackets()[0]);
    test::await(state.deleteSelected());
    test::advanceSeconds(5.9);
    EXPECT_FALSE(state.undoDeleted().isEmpty());
    test::advanceSeconds(0.2);
    EXPECT_TRUE(state.undoDeleted().isEmpty());

    // A change of mode empties the selection.
    state.handleSelectionClick(state.visiblePackets()[0]);
    state.setViewMode(Mode::sources);
    EXPECT_TRUE(state.selection().isEmpty());
    EXPECT_FALSE(state.selectionAnchor());
}

TEST_F(MemoryPageTest, HiddenAndDeletedActionsRestoreVisibilityAsTheyShould) {
    const MemoryPacket a = add({u"MEM-A"_s, u"Hidden then deleted"_s});
    const MemoryPacket b = add({u"mem-b"_s, u"Undo keeps hidden"_s});
    MemoryViewState state(deps());
    test::await(state.reload());
    test::await(state.toggleHidden(a));
    test::await(state.toggleHidden(b));
    ASSERT_EQ(state.hiddenPackets().size(), 2);

    // Restore from the Deleted list makes the memory visible; ids in another case still match.
    memory().markDeleted({u"mem-a"_s}, Clock::shared().now());
    test::await(state.reload());
    ASSERT_EQ(state.deletedRecords().size(), 1);
    DeletedMemoryRecord record = state.deletedRecords().first();
    record.packet.memoryID = u"mem-a"_s;
    test::await(state.restore(record));
    ASSERT_EQ(state.packets().size(), 1);
    EXPECT_EQ(state.packets().first().mcpVisibility, Visibility::visible);
    EXPECT_TRUE(state.deletedRecords().isEmpty());

    // Undo of a bulk deletion leaves the visibility as it was (b stays hidden).
    test::await(state.unhide(b));
    test::await(state.toggleHidden(state.packets().first()));
    test::await(state.reload());
    ASSERT_EQ(state.hiddenPackets().size(), 1);
    test::await(state.unhide(state.hiddenPackets().first()));
    ASSERT_EQ(state.packets().size(), 2);
    state.setViewMode(Mode::captures);
    state.handleSelectionClick(state.packets()[0]);
    state.handleSelectionClick(state.packets()[1]);
    test::await(state.deleteSelected());
    test::await(state.undoDelete());
    EXPECT_EQ(state.packets().size(), 2);

    // Forgetting from the detail closes it; a failure becomes the action error and keeps it open.
    state.openDetail(state.packets().first());
    test::await(state.forget(state.packets().first()));
    EXPECT_FALSE(state.selected());
    EXPECT_EQ(state.deletedRecords().size(), 1);
    const MemoryPacket kept = state.packets().first();
    state.openDetail(kept);
    const auto unblock = blockDatabase(memory().dbURL());
    test::await(state.forget(kept));
    EXPECT_TRUE(state.actionError().has_value());
    EXPECT_TRUE(state.selected().has_value());
    state.dismissActionError();
    EXPECT_FALSE(state.actionError());
    unblock();
}

// Every writing action that meets a broken database shows the one alert and changes nothing
// else: no reload, the selection, the undo offer and the filters stay.
TEST_F(MemoryPageTest, EachFailedActionShowsTheAlertAndKeepsThePageAsItWas) {
    add({u"p1"_s, u"First"_s});
    const MemoryPacket p2 = add({u"p2"_s, u"Second"_s, std::nullopt, std::nullopt, {}, 2});
    const MemoryPacket p3 = add({u"p3"_s, u"Third"_s, std::nullopt, std::nullopt, {u"x"_s}, 3});
    add({u"h1"_s, u"Hidden"_s, std::nullopt, std::nullopt, {}, 4});
    add({u"d1"_s, u"Deleted"_s, std::nullopt, std::nullopt, {}, 5});
    memory().setMCPVisibility({u"h1"_s}, Visibility::hidden);
    memory().markDeleted({u"d1"_s}, Clock::shared().now());
    MemoryView page(deps());
    MemoryViewState& state = page.state();
    test::await(state.reload());
    state.setViewMode(Mode::captures);
    state.handleSelectionClick(state.packets().first()); // p1, deleted with an undo offer
    test::await(state.deleteSelected());
    state.handleSelectionClick(p2);
    state.setSelectedTags({u"x"_s});
    state.setSelectedTags({});
    ASSERT_EQ(state.packets().size(), 2);

    const auto unblock = blockDatabase(memory().dbURL());
    const MemoryPacket hidden = state.hiddenPackets().first();
    const DeletedMemoryRecord deleted = state.deletedRecords().first();
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"forget", [&] { test::await(state.forget(p2)); }},
        {"hide", [&] { test::await(state.toggleHidden(p2)); }},
        {"unhide", [&] { test::await(state.unhide(hidden)); }},
        {"restore", [&] { test::await(state.restore(deleted)); }},
        {"bulk delete", [&] { test::await(state.deleteSelected()); }},
        {"undo", [&] { test::await(state.undoDelete()); }},
        {"tag delete",
         [&] {
             state.requestTagDelete(u"x"_s, {p3});
             test::await(state.confirmTagDelete());
         }},
    };
    for (const auto& [name, action] : actions) {
        action();
        ASSERT_TRUE(state.actionError()) << name;
        EXPECT_EQ(state.packets().size(), 2) << name << ": nothing is reloaded";
        EXPECT_EQ(state.selection(), QSet<QString>{u"p2"_s}) << name;
        EXPECT_EQ(state.undoDeleted(), QList<QString>{u"p1"_s}) << name;
        page.refresh();
        ASSERT_NE(page.actionAlert(), nullptr) << name;
        EXPECT_EQ(page.actionAlert()->windowTitle(), u"Action failed"_s);
        EXPECT_EQ(page.actionAlert()->text(), *state.actionError());
        ASSERT_EQ(page.actionAlert()->buttons().size(), 1);
        EXPECT_EQ(page.actionAlert()->buttons().first()->text(), u"Close"_s);
        page.actionAlert()->buttons().first()->click();
        EXPECT_FALSE(state.actionError()) << name << ": closing the alert clears the error";
        page.refresh();
    }
    unblock();
}

TEST_F(MemoryPageTest, TagDeletionAsksFirstAndDeletesOnlyWhatTheFiltersLetThrough) {
    add({u"t1"_s, u"One"_s, u"www.youtube.com"_s, std::nullopt, {u"beta"_s, u"Alpha"_s}});
    add({u"t2"_s, u"Two"_s, u"example.org"_s, std::nullopt, {u"beta"_s, u"Alpha"_s}});
    MemoryViewState state(deps());
    test::await(state.reload());
    state.toggleTag(u"beta"_s, false);
    state.toggleTag(u"alpha"_s, false);
    state.selectSource(u"youtube"_s, false);
    state.requestTagDelete(state.sortedSelectedTags(), state.visiblePackets());
    ASSERT_TRUE(state.tagDeleteCandidate());
    EXPECT_EQ(state.tagDeleteCandidate()->label, u"alpha + beta"_s);
    EXPECT_EQ(state.tagDeleteCandidate()->memoryIDs, QList<QString>{u"t1"_s});
    state.cancelTagDelete();
    EXPECT_FALSE(state.tagDeleteCandidate());
    EXPECT_EQ(state.packets().size(), 2);
    state.requestTagDelete(state.sortedSelectedTags(), state.visiblePackets());
    test::await(state.confirmTagDelete());
    EXPECT_TRUE(state.selectedTags().isEmpty());
    EXPECT_EQ(ids(state.packets()), QList<QString>{u"t2"_s});
}

TEST_F(MemoryPageTest, OnlyTheNewestSearchWritesItsResultsAndAClearedQueryEndsTheOthers) {
    add({u"s1"_s, u"Heron migration"_s});
    add({u"s2"_s, u"Kiwi orchard"_s});
    MemoryViewState state(deps());
    test::await(state.reload());
    backend.embedDelays = {0, 1, 3, 2};
    state.setSearchText(u"heron"_s);
    state.setViewMode(Mode::search); // starts the first search (no delay)
    ASSERT_TRUE(pumpUntil([&] { return !state.isSearching(); }));
    EXPECT_EQ(state.searchMatchMode(), MemorySearchMatchMode::keywordFallback);
    EXPECT_EQ(state.searchFallbackReason(), u"embedding_unavailable"_s);
    ASSERT_EQ(state.searchResults().size(), 1);
    const MemorySearchQuery query = state.searchQuery(u"x"_s);
    EXPECT_FALSE(query.sourceBucketKey);
    EXPECT_TRUE(query.entities.isEmpty());
    EXPECT_FALSE(query.includeHidden);
    EXPECT_EQ(query.limit, 200);

    state.setSearchText(u"zzz"_s);   // finishes at 1 s
    state.setSearchText(u"heron"_s); // finishes at 3 s, last: dropped
    state.setSearchText(u"kiwi"_s);  // finishes at 2 s: the current one
    ASSERT_TRUE(pumpUntil([&] { return test::manualClock().pendingTimerCount() >= 3; }));
    test::advanceSeconds(1);
    EXPECT_TRUE(state.isSearching());
    test::advanceSeconds(1);
    ASSERT_TRUE(pumpUntil([&] { return !state.isSearching(); }));
    ASSERT_EQ(state.searchResults().size(), 1);
    EXPECT_EQ(state.searchResults().first().memoryID, u"s2"_s);
    test::advanceSeconds(1.5);
    QCoreApplication::processEvents();
    EXPECT_EQ(state.searchResults().first().memoryID, u"s2"_s);

    // Clearing the field while a search runs: that search must not write its results after.
    backend.embedDelays = {1};
    state.setSearchText(u"heron"_s);
    ASSERT_TRUE(pumpUntil([&] { return test::manualClock().pendingTimerCount() >= 1; }));
    state.setSearchText(u"  \n"_s);
    EXPECT_TRUE(state.searchResults().isEmpty());
    EXPECT_FALSE(state.isSearching());
    test::advanceSeconds(1.5);
    QCoreApplication::processEvents();
    EXPECT_TRUE(state.searchResults().isEmpty());
    EXPECT_FALSE(state.searchMatchMode());

    // Filters go into the query as they stand.
    state.selectSource(u"other"_s, false);
    state.setEntityFilter(u"Kiwi"_s);
    EXPECT_EQ(state.searchQuery(u"q"_s).sourceBucketKey, u"other"_s);
    EXPECT_EQ(state.searchQuery(u"q"_s).entities, QSet<QString>{u"Kiwi"_s});
}

TEST_F(MemoryPageTest, RevealLoadFailureAndTheSignedOutPage) {
    add({u"v1"_s, u"Visible"_s});
    MemoryViewState state(deps());
    test::await(state.reload());
    reveal.pendingMemoryID.set(u"missing"_s);
    EXPECT_EQ(state.viewMode(), Mode::captures);
    EXPECT_FALSE(reveal.pendingMemoryID.get());
    EXPECT_FALSE(state.selected());
    reveal.pendingMemoryID.set(u"v1"_s);
    ASSERT_TRUE(state.selected());
    EXPECT_EQ(state.selected()->memoryID, u"v1"_s);

    // A database that cannot be opened fails the load; the next good load clears it.
    auto unblock = blockDatabase(memory().dbURL());
    test::await(state.reload());
    EXPECT_TRUE(state.loadError());
    EXPECT_TRUE(state.packets().isEmpty());
    unblock();
    test::await(state.reload());
    EXPECT_FALSE(state.loadError());
    EXPECT_EQ(state.packets().size(), 1);

    withStore = false;
    test::await(state.reload());
    EXPECT_TRUE(state.packets().isEmpty());
    state.setViewMode(Mode::search);
    state.setSearchText(u"visible"_s);
    EXPECT_FALSE(state.isSearching()) << "no search without an account";
}

TEST_F(MemoryPageTest, TheMaintenancePassRemovesOldDeletedMemoriesForGood) {
    const MemoryPacket old = add({u"old"_s, u"Deleted long ago"_s});
    const MemoryPacket recent = add({u"recent"_s, u"Deleted lately"_s});
    MemoryPacket undated = add({u"undated"_s, u"Deleted without a time"_s});
    ExactBlobVectorIndex index(Namespace::user(kUser));
    const QDateTime now = Clock::shared().now();
    const std::vector<float> vector{1, 2, 3};
    for (const QString& id : {u"old"_s, u"recent"_s})
        index.upsert(id, vector, VectorMetadata{u"m"_s, 3, true, now, u"h"_s});
    memory().markDeleted({u"old"_s}, now.addDays(-31));
    memory().markDeleted({u"recent"_s}, now.addDays(-29));
    memory().markDeleted({u"undated"_s}, now);
    {
        SQLiteDatabase raw(memory().dbURL(), &RecentMemoryStoreError::raise);
        raw.execute("UPDATE recent_memory SET deleted_at_epoch=NULL WHERE memory_id='undated';");
    }
    // Evidence files: the gone item's image goes, a kept item's stays.
    MemoryPacket withImage = old;
    withImage.evidence.items.append(MemoryPacket::Evidence::Item{});
    withImage.evidence.items.last().imageRef = u"shot.png"_s;
    memory().upsert(withImage);
    const QString folder = store->itemFolder(QUuid::fromString(old.historyItemID));
    QDir().mkpath(folder);
    QFile shot(folder + u"/shot.png"_s);
    ASSERT_TRUE(shot.open(QIODevice::WriteOnly));
    shot.write("png");
    shot.close();

    auto task = runMemoryMaintenance(Namespace::user(kUser), store->historyBaseDir(), {}, &backend, nullptr, now);
    ASSERT_TRUE(pumpUntil([&] { return task.isReady(); }));
    QList<QString> left;
    for (const DeletedMemoryRecord& r : memory().fetchDeleted(100, 0)) left << r.packet.memoryID;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (QList<QString>{u"recent"_s, u"undated"_s}));
    EXPECT_FALSE(index.metadata(u"old"_s)) << "its vector went with it";
    EXPECT_TRUE(index.metadata(u"recent"_s));
    EXPECT_FALSE(QFile::exists(folder + u"/shot.png"_s));
    Q_UNUSED(recent);
    Q_UNUSED(undated);
}

TEST_F(MemoryPageTest, TheOrganizeRunStopsAtAQuotaErrorAndAfterFiveFailuresInARow) {
    for (int i = 0; i < 5; ++i)
        add({u"o%1"_s.arg(i), u"Unorganized %1"_s.arg(i), std::nullopt, std::nullopt, {}, double(i)});
    const auto run = [&](MemoryOrganizeQueue::Parameters parameters) {
        QList<std::pair<int, int>> progress;
        auto task =
            MemoryOrganizeQueue::run(store.get(), backend, parameters, Clock::shared(), nullptr, [&](int p, int t) {
                progress.append({p, t});
            });
        // The reads and writes run off the GUI thread: the clock moves while they do.
        EXPECT_TRUE(test::waitUntil([&] {
            test::advanceSeconds(0.5);
            return task.isReady();
        }));
        return progress;
    };
    MemoryOrganizeQueue::Parameters parameters;
    parameters.retryDelays = {};
    backend.organizeOutcomes = {std::nullopt, std::nullopt, failure(402)};
    QList<std::pair<int, int>> progress = run(parameters);
    EXPECT_EQ(progress.last(), (std::pair<int, int>{2, 5}));
    EXPECT_EQ(backend.organizeCalls, 3) << "nothing is sent after the quota error";
    int organized = 0;
    for (const MemoryPacket& p : memory().fetchAll(10, 0))
        organized += p.organizerStatus == MemoryPacket::OrganizerStatus::done ? 1 : 0;
    EXPECT_EQ(organized, 2);

    // Three left: each tried four times, then failed; a limit of 2 opens the circuit after two.
    backend.organizeCalls = 0;
    parameters.retryDelays = {std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::seconds(1)};
    parameters.maxConsecutiveFailures = 2;
    backend.organizeOutcomes.assign(8, failure(500));
    progress = run(parameters);
    EXPECT_EQ(backend.organizeCalls, 8);
    EXPECT_EQ(progress.last(), (std::pair<int, int>{2, 3}));
}

// The shared backend client, counting its organize calls in flight so the test moves the clock
// only while the run waits on it; `beforeCall` runs as a request leaves.
class CountingMemoryClient final : public MemoryBackend {
public:
    int inFlight = 0;
    std::function<void(const MemoryPacket&)> beforeCall;

    QCoro::Task<MemoryEmbedResponse> embed(QList<QString> texts, CancellationToken token) override {
        return inner_.embed(std::move(texts), std::move(token));
    }
    QCoro::Task<OrganizerOutput> organizeMemory(MemoryPacket packet, std::optional<QString> image) override {
        struct Landed {
            int& count;
            ~Landed() { --count; }
        };
        ++inFlight;
        const Landed landed{inFlight};
        if (beforeCall) beforeCall(packet);
        auto call = inner_.organizeMemory(std::move(packet), std::move(image));
        OrganizerOutput output = co_await call;
        co_return output;
    }
    QCoro::Task<ProfileDigestData> profileDigest(ProfileDigestRequest request, CancellationToken token) override {
        return inner_.profileDigest(std::move(request), std::move(token));
    }

private:
    BackendMemoryClient inner_;
};

// The run against the backend test server: the quota reply stops it at once, five failed
// memories in a row open the circuit, and the log tells which.
TEST_F(MemoryPageTest, TheOrganizeRunOverHTTPPausesAtTheQuotaAndOpensItsCircuit) {
    test::LogCapture log(&test::manualClock());
    test::FakeBackend server;
    ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
        std::make_shared<FixedBackendSessionProvider>(server.baseURL(), u"tok-9"_s), &test::manualClock()));
    CountingMemoryClient client;
    // The first memory is hidden by the user while its request is out.
    client.beforeCall = [&](const MemoryPacket& packet) {
        if (packet.memoryID == u"n0"_s) memory().setMCPVisibility({u"n0"_s}, Visibility::hidden);
    };
    for (int i = 0; i < 5; ++i)
        add({u"n%1"_s.arg(i), u"Unorganized %1"_s.arg(i), std::nullopt, std::nullopt, {}, double(i)});
    const QJsonObject output{{u"title"_s, u"From the server"_s},
                             {u"summary"_s, u"s"_s},
                             {u"semanticTags"_s, QJsonArray{u"topic"_s}},
                             {u"entities"_s, QJsonArray{}},
                             {u"intent"_s, u"learn"_s},
                             {u"sensitivity"_s, u"normal"_s},
                             {u"importance"_s, u"medium"_s},
                             {u"shouldPromoteToLongTerm"_s, false},
                             {u"recallPhrases"_s, QJsonArray{}}};
    const auto run = [&] {
        QList<std::pair<int, int>> progress;
        auto task = MemoryOrganizeQueue::run(store.get(), client, MemoryOrganizeQueue::Parameters{},
                                             test::manualClock(), nullptr, [&](int p, int t) {
                                                 progress.append({p, t});
                                             });
        // Real replies in real time; the pauses and retry waits on the manual clock.
        EXPECT_TRUE(pumpUntil(
            [&] {
                if (client.inFlight == 0 && test::manualClock().pendingTimerCount() > 0) test::advanceSeconds(0.25);
                return task.isReady();
            },
            60000));
        return progress;
    };
    const auto lines = [&](const QString& action) {
        QList<QJsonObject> found;
        for (const QJsonObject& r : log.records())
            if (r.value("event") == u"memory_organize_queue"_s && r.value("action") == action) found << r;
        return found;
    };
    const auto status = [&](const QString& id) {
        for (const MemoryPacket& p : memory().fetchAll(10, 0, true))
            if (p.memoryID == id) return p.organizerStatus;
        return MemoryPacket::OrganizerStatus::pending;
    };

    // Newest first: n0 and n1 are organized, n2 meets the quota and nothing more is sent.
    server.enqueue("/api/memory/organize", test::FakeBackend::Reply::envelope(200, "ok", output));
    server.enqueue("/api/memory/organize", test::FakeBackend::Reply::envelope(200, "ok", output));
    server.enqueue("/api/memory/organize",
                   test::FakeBackend::Reply::json(402, R"({"code":402,"message":"weekly quota used up"})"));
    QList<std::pair<int, int>> progress = run();
    EXPECT_EQ(server.requests().size(), 3u) << "a quota reply is not tried again";
    EXPECT_EQ(server.requests()[0].header("Authorization"), QByteArray("Bearer tok-9"));
    EXPECT_EQ(progress.last(), (std::pair<int, int>{2, 5}));
    EXPECT_EQ(status(u"n0"_s), MemoryPacket::OrganizerStatus::done);
    const QList<MemoryPacket> hidden = memory().fetchHidden(10, 0);
    ASSERT_EQ(hidden.size(), 1) << "organizing must not show a memory hidden meanwhile";
    EXPECT_EQ(hidden[0].organizer->title, u"From the server"_s);
    EXPECT_EQ(status(u"n2"_s), MemoryPacket::OrganizerStatus::pending) << "the quota leaves the memory as it was";
    ASSERT_EQ(lines(u"quota_paused"_s).size(), 1);
    EXPECT_EQ(lines(u"quota_paused"_s)[0].value("processed").toInt(), 2);
    ASSERT_EQ(lines(u"finish"_s).size(), 1);
    const QJsonObject finish = lines(u"finish"_s)[0];
    EXPECT_EQ(finish.value("done").toInt(), 2);
    EXPECT_EQ(finish.value("failed").toInt(), 0);
    EXPECT_FALSE(finish.value("circuit_open").toBool());

    // Three left and two more: five memories, each tried four times, then the circuit opens.
    add({u"n5"_s, u"Unorganized 5"_s, std::nullopt, std::nullopt, {}, 5});
    add({u"n6"_s, u"Unorganized 6"_s, std::nullopt, std::nullopt, {}, 6});
    for (int i = 0; i < 20; ++i)
        server.enqueue("/api/memory/organize", test::FakeBackend::Reply::json(500, R"({"code":500,"message":"down"})"));
    server.enqueue("/api/memory/organize", test::FakeBackend::Reply::envelope(200, "ok", output));
    progress = run();
    EXPECT_EQ(server.requests().size(), 3u + 20u) << "nothing is sent once the circuit is open";
    EXPECT_EQ(progress.last(), (std::pair<int, int>{5, 5}));
    EXPECT_EQ(status(u"n2"_s), MemoryPacket::OrganizerStatus::failed);
    ASSERT_EQ(lines(u"circuit_open"_s).size(), 1);
    EXPECT_EQ(lines(u"circuit_open"_s)[0].value("consecutive_failures").toInt(), 5);
    EXPECT_EQ(lines(u"item_failed"_s).size(), 5);
    EXPECT_EQ(lines(u"item_failed"_s)[0].value("attempts").toInt(), 4);
    EXPECT_TRUE(lines(u"finish"_s).last().value("circuit_open").toBool());
}

// A picture is read only from a bare file name inside its history item's folder; once decoded
// it is kept, and a failed read is tried again next time.
TEST_F(MemoryPageTest, ThumbnailsComeOnlyFromBareNamesInsideTheItemsFolder) {
    const QUuid item = QUuid::createUuid();
    const QString id = item.toString(QUuid::WithoutBraces).toUpper();
    const QString folder = store->itemFolder(item);
    QDir().mkpath(folder);
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(folder + u"/shot.png"_s));
    ASSERT_TRUE(picture.save(store->historyBaseDir() + u"/outside.png"_s));
    QFile junk(folder + u"/junk.png"_s);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();

    struct Case {
        const HistoryStore* store;
        QString historyItemID;
        std::optional<QString> imageRef;
        bool loads;
    } cases[] = {
        {store.get(), id, u"shot.png"_s, true},
        {store.get(), id.toLower(), u"shot.png"_s, true},
        {store.get(), id, u"../outside.png"_s, false},
        {store.get(), id, folder + u"/shot.png"_s, false},
        {store.get(), id, u".."_s, false},
        {store.get(), u"not-a-uuid"_s, u"shot.png"_s, false},
        {store.get(), id, std::nullopt, false},
        {nullptr, id, u"shot.png"_s, false},
        {store.get(), id, u"junk.png"_s, false},
        {store.get(), id, u"missing.png"_s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadMemoryThumbnail(c.store, c.historyItemID, c.imageRef).has_value(), c.loads)
            << c.historyItemID.toStdString() << " " << c.imageRef.value_or(u"-"_s).toStdString();

    // A missing file that appears later is read then; a decoded one outlives its file.
    ASSERT_TRUE(picture.save(folder + u"/missing.png"_s));
    EXPECT_TRUE(loadMemoryThumbnail(store.get(), id, u"missing.png"_s));
    QFile::remove(folder + u"/shot.png"_s);
    EXPECT_TRUE(loadMemoryThumbnail(store.get(), id, u"shot.png"_s));

    // The storage footprint counts an evidence file inside the folder, never one outside it.
    MemoryPacket inside = make({u"f1"_s, u"Inside"_s});
    inside.historyItemID = id;
    inside.evidence.items.append(MemoryPacket::Evidence::Item{});
    inside.evidence.items.last().imageRef = u"missing.png"_s;
    MemoryPacket outside = inside;
    outside.evidence.items.last().imageRef = u"../outside.png"_s;
    const qint64 base = memoryStorageFootprint(*store, {});
    EXPECT_GT(memoryStorageFootprint(*store, {inside}), base);
    EXPECT_EQ(memoryStorageFootprint(*store, {outside}), base);
}

TEST_F(MemoryPageTest, DeletedRowsCountDownTheirThirtyDays) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
    const qint64 t = now.toSecsSinceEpoch();
    struct Case {
        std::optional<qint64> deletedAt;
        const char* text;
    } cases[] = {{std::nullopt, "—"},
                 {t, "Permanently removed in 30 days"},
                 {t + 3600, "Permanently removed in 30 days"},
                 {t - 86399, "Permanently removed in 30 days"},
                 {t - 86400, "Permanently removed in 29 days"},
                 {t - 29 * 86400, "Permanently removed in 1 days"},
                 {t - 30 * 86400 + 1, "Permanently removed in 1 days"},
                 {t - 30 * 86400, "Cleanup soon"},
                 {t - 400 * 86400, "Cleanup soon"}};
    for (const Case& c : cases) {
        DeletedMemoryRecord record{make({u"d"_s, u"Q"_s}), c.deletedAt};
        EXPECT_EQ(deletedMemoryRetentionText(record, now, Loc::shared()), QString::fromUtf8(c.text));
    }
}

TEST_F(MemoryPageTest, ThePageShowsItsStatesChipsAndBars) {
    MemoryView empty(deps());
    empty.refresh();
    EXPECT_EQ(empty.placeholderText(), u"No memories yet. Ask something with Quick Answer and it'll show up here."_s);

    for (int i = 0; i < 25; ++i)
        add({u"p%1"_s.arg(i), u"Question %1"_s.arg(i), std::nullopt, std::nullopt, {u"tag%1"_s.arg(i)}});
    MemoryView page(deps());
    test::await(page.state().reload());
    page.refresh();
    EXPECT_EQ(page.countBadge()->text(), u"25"_s);
    const QList<QAbstractButton*> chips = page.tagChips();
    ASSERT_EQ(chips.size(), 25);
    EXPECT_EQ(chips.last()->text(), u"+1 more"_s);
    chips.last()->click();
    EXPECT_EQ(page.state().viewMode(), Mode::tags);
    EXPECT_TRUE(page.state().selectedTags().isEmpty());

    page.state().setSearchText(u"no such thing"_s);
    page.state().setViewMode(Mode::captures);
    page.refresh();
    EXPECT_EQ(page.placeholderText(), u"No matching memories."_s);
    page.state().setViewMode(Mode::search);
    page.state().setSearchText(u"   "_s);
    page.refresh();
    EXPECT_EQ(page.placeholderText(), u"Search your memories by meaning"_s);
    page.state().setViewMode(Mode::hidden);
    page.refresh();
    EXPECT_EQ(page.placeholderText(), u"No hidden memories."_s);

    // The selection bar only in Recent; the undo banner takes its place once the selection empties.
    page.state().setSearchText(QString());
    page.state().setViewMode(Mode::captures);
    page.state().handleSelectionClick(page.state().visiblePackets()[0]);
    page.refresh();
    ASSERT_NE(page.selectionBar(), nullptr);
    test::await(page.state().deleteSelected());
    page.refresh();
    EXPECT_EQ(page.selectionBar(), nullptr);
    ASSERT_NE(page.undoBanner(), nullptr);

    // A tag deletion dialog names the tag with its count.
    page.state().requestTagDelete(u"tag3"_s, page.state().visiblePackets().mid(0, 2));
    page.refresh();
    ASSERT_NE(page.tagDeleteDialog(), nullptr);
    EXPECT_TRUE(page.tagDeleteDialog()->text().contains(u" #tag3 · 2 items\n"_s));
}

TEST_F(MemoryPageTest, AnOpenedCardStaysOpenThroughRedrawsUntilItLeavesTheList) {
    const MemoryPacket first =
        add({u"c1"_s, u"Same title, one file"_s, std::nullopt, u"Guide"_s, {}, 1, {}, u"file:///tmp/a/guide.txt"_s});
    add({u"c2"_s, u"Same title, other file"_s, std::nullopt, u"Guide"_s, {}, 2, {}, u"file:///tmp/b/guide.txt"_s});
    MemoryView page(deps());
    test::await(page.state().reload());
    page.refresh();
    const auto expanded = [&] {
        QList<bool> open;
        for (MemoryGroupCard* card : page.groupCards()) open << card->isExpanded();
        return open;
    };
    ASSERT_EQ(expanded(), (QList<bool>{false, false}));
    page.groupCards().first()->toggleExpanded();

    // Opening a memory from the card redraws the page; the card, and only it, is still open.
    page.state().openDetail(first);
    page.refresh();
    EXPECT_EQ(expanded(), (QList<bool>{true, false})) << "cards of one title but two files are two cards";
    page.state().closeDetail();
    page.refresh();
    EXPECT_EQ(expanded(), (QList<bool>{true, false}));

    // A card that left the list comes back closed.
    page.state().setViewMode(Mode::captures);
    page.refresh();
    page.state().setViewMode(Mode::sources);
    page.refresh();
    EXPECT_EQ(expanded(), (QList<bool>{false, false}));
}

TEST_F(MemoryPageTest, AChangeOfLanguageRedrawsTheWholeControlsColumn) {
    MemoryView page(deps());
    page.refresh();
    const auto warningText = [&] {
        for (QLabel* l : page.linkWarning()->findChildren<QLabel*>())
            if (!l->text().isEmpty()) return l->text();
        return QString();
    };
    const QString english = warningText();
    Loc::shared().language = Loc::kChinese;
    page.refresh();
    EXPECT_NE(warningText(), english);
    EXPECT_EQ(warningText(), Loc::shared().t(u"memory.linkOff"_s));
    EXPECT_EQ(page.storageBadge()->parentWidget()->toolTip(), Loc::shared().t(u"memory.storageHelp"_s));
    EXPECT_EQ(page.modeSegments().first()->text(), Loc::shared().t(u"memory.viewSources"_s));
    Loc::shared().language = Loc::kEnglish;
}

// An action's write and the reload after it can each wait on a busy disk: both run off the GUI
// thread, and the page shows the result once it is written.
TEST_F(MemoryPageTest, AnActionLeavesTheGuiThreadWhileTheDiskIsHeldAndShowsOnceWritten) {
    test::HeldSyncVfs disk; // before the writer's connection opens
    add({u"k1"_s, u"Kept"_s});
    const MemoryPacket gone = add({u"g1"_s, u"Forgotten"_s});
    MemoryViewState state(deps());
    test::await(state.reload());
    ASSERT_EQ(state.packets().size(), 2);
    const int syncsBefore = disk.mainThreadSyncs();

    disk.hold(std::chrono::seconds(10));
    bool done = false;
    [](MemoryViewState& page, MemoryPacket packet, bool& finished) -> QCoro::Task<void> {
        co_await page.forget(std::move(packet));
        finished = true;
    }(state, gone, done);
    ASSERT_TRUE(disk.waitForHeld(1, std::chrono::seconds(20))) << "the write reaches the disk";
    test::drainMain();
    EXPECT_FALSE(disk.timedOut()) << "the GUI thread waited for the disk";
    EXPECT_EQ(disk.mainThreadSyncs(), syncsBefore);
    EXPECT_FALSE(done) << "shown before it was written";
    EXPECT_EQ(state.packets().size(), 2);

    disk.release();
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_FALSE(state.actionError());
    EXPECT_EQ(ids(state.packets()), QList<QString>{u"k1"_s});
    const QList<DeletedMemoryRecord> deleted = memory().fetchDeleted(10, 0);
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted[0].packet.memoryID, u"g1"_s);
    EXPECT_EQ(disk.mainThreadSyncs(), syncsBefore);
}

// Showing the page mirrors the history's turns that have no memory yet: with the disk held the
// GUI thread goes on, and the page's list, read after the backfill's writes, shows them once
// written.
TEST_F(MemoryPageTest, TheBackfillOnShowingLeavesTheGuiThreadAndItsMemoriesShowOnceWritten) {
    test::HeldSyncVfs disk; // before the writer's connection opens
    add({u"k1"_s, u"Kept"_s});
    const HistoryItem spoken = HistoryItem::make(HistoryItem::ItemType::transcript, u"spoken"_s, Clock::shared().now());
    store->addItem(spoken);
    MemoryViewState state(deps());

    disk.hold(std::chrono::seconds(10));
    bool done = false;
    [](MemoryViewState& page, bool& finished) -> QCoro::Task<void> {
        co_await page.pageAppeared();
        finished = true;
    }(state, done);
    ASSERT_TRUE(disk.waitForHeld(1, std::chrono::seconds(20))) << "the backfill's write reaches the disk";
    test::drainMain();
    EXPECT_FALSE(disk.timedOut()) << "the GUI thread waited for the disk";
    EXPECT_EQ(disk.mainThreadSyncs(), 0);
    EXPECT_FALSE(done);

    disk.release();
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(ids(state.packets()), (QList<QString>{u"mem_dl_"_s + uuidLower(spoken.id), u"k1"_s}));
    EXPECT_EQ(disk.mainThreadSyncs(), 0);
}

// A search makes its stores (which point outside readers at the file, a synced write when the
// pointer has changed) and reads the database off the GUI thread.
TEST_F(MemoryPageTest, ASearchMakesItsStoresAndReadsOffTheGuiThread) {
    test::HeldSyncVfs database;
    add({u"s1"_s, u"Heron migration"_s});
    add({u"s2"_s, u"Kiwi orchard"_s});
    MemoryViewState state(deps());
    test::await(state.reload());
    const std::optional<Namespace> previous = CurrentNamespace::shared().get();
    CurrentNamespace::shared().set(Namespace::user(kUser));
    const QString pointer = AppPaths::shared().applicationSupport() + u"/current-namespace.json"_s;
    QFile::remove(pointer);
    const int opensBefore = database.mainThreadOpens();
    {
        test::HeldDisk disk(dir.path());
        state.setSearchText(u"heron"_s);
        state.setViewMode(Mode::search);
        test::drainMain();
        EXPECT_TRUE(state.isSearching());
        disk.release();
        ASSERT_TRUE(pumpUntil([&] { return !state.isSearching(); }));
        EXPECT_EQ(disk.syncedOnGuiThread(), QStringList{});
    }
    CurrentNamespace::shared().set(previous);
    EXPECT_TRUE(QFileInfo::exists(pointer)) << "the stores were made";
    EXPECT_EQ(database.mainThreadOpens(), opensBefore);
    ASSERT_EQ(state.searchResults().size(), 1);
    EXPECT_EQ(state.searchResults().first().memoryID, u"s1"_s);
}

TEST_F(MemoryPageTest, ThePageReadsItsListsAgainEachTimeItIsShown) {
    add({u"a1"_s, u"Before"_s});
    MemoryView page(deps());
    page.show();
    EXPECT_TRUE(test::waitUntil([&] { return page.state().packets().size() == 1; }));
    add({u"a2"_s, u"While the page was away"_s});
    page.hide();
    page.show();
    EXPECT_TRUE(test::waitUntil([&] { return page.state().packets().size() == 2; }));
}

// The memory notice asks for a memory written after the page loaded, then brings the page into
// view: the page's own reload, started after the reveal's, is the one that shows the lists.
TEST_F(MemoryPageTest, ARevealOfAMemoryWrittenAfterThePageLoadedSelectsIt) {
    add({u"a1"_s, u"Before"_s});
    MemoryView page(deps());
    page.show();
    ASSERT_TRUE(test::waitUntil([&] { return page.state().packets().size() == 1; }));
    page.hide();
    add({u"late"_s, u"Written while the page was away"_s});
    reveal.pendingMemoryID.set(u"late"_s);
    page.show();
    EXPECT_TRUE(test::waitUntil([&] { return page.state().selected().has_value(); }));
    ASSERT_TRUE(page.state().selected());
    EXPECT_EQ(page.state().selected()->memoryID, u"late"_s);
    EXPECT_EQ(page.state().viewMode(), Mode::captures);

    // An older request still reading does not undo a newer one answered at once.
    reveal.pendingMemoryID.set(u"missing"_s);
    reveal.pendingMemoryID.set(u"a1"_s);
    ASSERT_TRUE(page.state().selected());
    test::await(page.state().reload());
    ASSERT_TRUE(page.state().selected());
    EXPECT_EQ(page.state().selected()->memoryID, u"a1"_s);
}

TEST_F(MemoryPageTest, AMemoryHiddenWhileItIsOrganizedStaysHiddenAndADeletedOneIsLeftAlone) {
    add({u"h1"_s, u"Hidden during the run"_s});
    add({u"h2"_s, u"Deleted during the run"_s, std::nullopt, std::nullopt, {}, 2});
    int call = 0;
    backend.onOrganize = [&] {
        if (++call == 1) memory().setMCPVisibility({u"h1"_s}, Visibility::hidden);
        if (call == 1) memory().markDeleted({u"h2"_s}, Clock::shared().now());
    };
    MemoryOrganizeQueue::Parameters parameters;
    auto task = MemoryOrganizeQueue::run(store.get(), backend, parameters, Clock::shared(), nullptr, [](int, int) {});
    ASSERT_TRUE(test::waitUntil([&] {
        test::advanceSeconds(0.5);
        return task.isReady();
    }));
    const QList<MemoryPacket> hidden = memory().fetchHidden(10, 0);
    ASSERT_EQ(hidden.size(), 1);
    EXPECT_EQ(hidden.first().organizerStatus, MemoryPacket::OrganizerStatus::done);
    EXPECT_EQ(hidden.first().organizer->title, u"Organized"_s);
    const QList<DeletedMemoryRecord> deleted = memory().fetchDeleted(10, 0);
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted.first().packet.organizerStatus, MemoryPacket::OrganizerStatus::pending);
}

TEST(MemoryFlowLayout, BreaksLinesOnlyWhenAChildWouldPassTheEdge) {
    const QList<QSizeF> chips{{40, 20}, {30, 30}, {50, 20}};
    struct Case {
        std::optional<double> width;
        QSizeF size;
    } cases[] = {
        {std::nullopt, {132, 30}}, // one line: 40 + 6 + 30 + 6 + 50
        {132, {132, 30}},          // exactly the width: still one line
        {131, {76, 56}},           // the third goes down: 30 + 6 + 20
        {0, {0, 82}},              // each alone: 20 + 6 + 30 + 6 + 20
        {20, {20, 82}},            // wider than the width: alone, the width capped
    };
    for (const Case& c : cases)
        EXPECT_EQ(FlowLayout::sizeThatFits(chips, c.width, 6, 6), c.size) << (c.width ? *c.width : -1);
    EXPECT_EQ(FlowLayout::sizeThatFits({}, 100, 6, 6), QSizeF(0, 0));
    const QList<QPointF> corners = FlowLayout::place(chips, QRectF(10, 5, 131, 100), 6, 6);
    EXPECT_EQ(corners, (QList<QPointF>{{10, 5}, {56, 5}, {10, 41}})) << "tops aligned, the line as tall as 30";

    // Equal texts make separate chips, laid out by the flow.
    QWidget* wrap = flexWrap({u"a"_s, u"b"_s, u"a"_s}, [](const QString& t) { return new QLabel(t); });
    EXPECT_EQ(wrap->findChildren<QLabel*>().size(), 3);
    EXPECT_TRUE(wrap->layout()->hasHeightForWidth());
    delete wrap;
}

TEST_F(MemoryPageTest, TheDetailViewPicksItsPicturesWordsAndSections) {
    using Kind = MemoryPacket::Evidence::Item::Kind;
    MemoryPacket p = make({u"dv"_s, u"  Same words "_s});
    p.content.answerSummary = u"Same words"_s;
    const auto item = [](std::optional<QString> id, Kind kind, QString ref) {
        MemoryPacket::Evidence::Item i;
        i.id = id;
        i.kind = kind;
        i.imageRef = ref;
        return i;
    };
    p.evidence.items = {item(u"s"_s, Kind::manualScreenshot, u"shot.png"_s),
                        item(u"w1"_s, Kind::activeWindowFrame, u"w1.png"_s),
                        item(u"w2"_s, Kind::activeWindowFrame, u"w2.png"_s), item(u"t"_s, Kind::selectedText, {})};
    p.evidence.items[3].imageRef.reset();
    ASSERT_TRUE(MemoryDetailView::primaryImageItem(p));
    EXPECT_EQ(MemoryDetailView::primaryImageItem(p)->id, u"w1"_s);
    QList<QString> others;
    for (const auto& i : MemoryDetailView::otherImageItems(p)) others << *i.imageRef;
    EXPECT_EQ(others, (QList<QString>{u"shot.png"_s, u"w2.png"_s}));
    EXPECT_FALSE(MemoryDetailView::showsPolishedText(p)) << "equal once trimmed";
    MemoryPacket::Evidence::Item blankLabel = item(std::nullopt, Kind::reference, u"r.png"_s);
    blankLabel.label = u"   "_s;
    EXPECT_EQ(MemoryDetailView::evidenceLabel(blankLabel), u"Reference"_s);

    // A uniform capture is blank; a tiny or a varied one is not.
    QImage black(64, 40, QImage::Format_RGB32);
    black.fill(Qt::black);
    EXPECT_TRUE(MemoryDetailView::isBlankImage(black));
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(Qt::black);
    EXPECT_FALSE(MemoryDetailView::isBlankImage(tiny));
    QImage varied = black;
    for (int x = 0; x < 64; x += 2) varied.setPixel(x, 0, qRgb(255, 255, 255));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 32; ++x) varied.setPixel(x, y, qRgb(255, 255, 255));
    EXPECT_FALSE(MemoryDetailView::isBlankImage(varied));

    // The window section shows the window frame when it loads and is not blank.
    const QString folder = store->itemFolder(QUuid::fromString(p.historyItemID));
    QDir().mkpath(folder);
    varied.save(folder + u"/w1.png"_s);
    black.save(folder + u"/shot.png"_s);
    MemoryDetailView detail(
        p, store.get(), false, [] {}, [] {}, [](const QString&) {}, [] {});
    EXPECT_TRUE(detail.showsWindowImage());
    EXPECT_EQ(detail.evidenceCardCount(), 1) << "w2 has no file, so only the screenshot's card";
    EXPECT_EQ(detail.findChild<QLabel*>(u"detailTitle"_s)->text(), u"Memory"_s);
    EXPECT_NE(detail.findChild<QLabel*>(u"notOrganized"_s), nullptr);

    // Source links: the web, and local documents that exist and are not programs.
    QFile doc(dir.filePath(u"notes.txt"_s));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.close();
    QFile tool(dir.filePath(u"tool.sh"_s));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.close();
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    struct Link {
        QString url;
        bool opens;
    } links[] = {{u"https://example.org/a"_s, true},
                 {u"HTTP://example.org"_s, true},
                 {QUrl::fromLocalFile(doc.fileName()).toString(), true},
                 {QUrl::fromLocalFile(tool.fileName()).toString(), false},
                 {QUrl::fromLocalFile(dir.filePath(u"gone.txt"_s)).toString(), false},
                 {u"javascript:alert(1)"_s, false},
                 {u"smb://host/share"_s, false}};
    for (const Link& l : links)
        EXPECT_EQ(MemoryDetailView::canOpenSourceURL(QUrl(l.url)), l.opens) << l.url.toStdString();
}

} // namespace
} // namespace ostrel
