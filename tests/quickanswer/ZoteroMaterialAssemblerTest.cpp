#include "quickanswer/ZoteroMaterialAssembler.h"

#include "support/runtime/AsyncTestSupport.h"
#include "support/runtime/JsonKeys.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

using test::topLevelJsonKeys;

const DocumentCandidate kDoc{{1, "PDF1"}, {"ITEM1", 1, "Paper"}, {"PDF1", "paper.pdf"}};

ZoteroReferent referent(int n, ZoteroLaneTarget::Source source = ZoteroLaneTarget::Source::anchor) {
    ZoteroReferent r;
    r.id = QStringLiteral("r%1").arg(n);
    r.kind = ZoteroReferentKind::dwell;
    r.document = kDoc;
    r.target.source = source;
    r.target.pageIndex = n; // the fake plug-in answers by page
    r.target.x = 10;
    r.target.y = 10;
    return r;
}

// A plug-in of fake operations on the manual clock: each page has a block; delays and failures
// per page.
struct FakePaper {
    struct Block {
        ZoteroResolveHit hit{true, ZoteroBlockType::table, {}, {{0, {0, 0, 10, 10}}}, QStringLiteral("a table")};
        std::chrono::milliseconds resolveDelay{10};
        std::chrono::milliseconds cropDelay{20};
        std::optional<ZoteroLaneError> resolveError;
        std::optional<ZoteroLaneError> cropError;
        qsizetype cropBytes = 100;
    };

    explicit FakePaper(ManualClock& clock) : clock(clock) {}

    Block& block(qint64 page) {
        auto& b = blocks[page];
        b.hit.pageRects = {{page, {0, 0, 10, double(page + 1)}}}; // one block per page
        return b;
    }

    ZoteroMaterialAssembler assembler() {
        ZoteroMaterialAssembler a;
        a.clock = &clock;
        a.resolve = [this](ZoteroLaneIdentity, ZoteroLaneTarget target,
                           CancellationToken t) -> QCoro::Task<ZoteroResolveResponse> {
            const Block b = block(target.pageIndex);
            resolved.append(target.pageIndex);
            ++inFlight;
            maxInFlight = std::max(maxInFlight, inFlight);
            auto sleeping = clock.sleep(b.resolveDelay, t);
            try {
                co_await std::move(sleeping);
            } catch (...) {
                --inFlight;
                throw;
            }
            --inFlight;
            if (b.resolveError) throw *b.resolveError;
            co_return ZoteroResolveResponse{true, b.hit, std::nullopt, std::nullopt};
        };
        a.crop = [this](ZoteroLaneIdentity, ZoteroCropRequest request,
                        CancellationToken t) -> QCoro::Task<ZoteroCropResponse> {
            const Block b = block(request.pageIndex);
            cropped.append(request.pageIndex);
            auto sleeping = clock.sleep(b.cropDelay, t);
            co_await std::move(sleeping);
            if (b.cropError) throw *b.cropError;
            co_return ZoteroCropResponse{true, QString(b.cropBytes, QLatin1Char('A')), 10, 10, std::nullopt};
        };
        a.page = [this](DocumentCandidate, qint64 pageIndex, CancellationToken t) -> QCoro::Task<ZoteroCropResponse> {
            pagesRendered.append(pageIndex);
            auto sleeping = clock.sleep(pageDelay, t);
            co_await std::move(sleeping);
            co_return ZoteroCropResponse{true, pageImage, 100, 100, std::nullopt};
        };
        a.structure = [this](DocumentCandidate, CancellationToken t) -> QCoro::Task<ZoteroStructureResponse> {
            auto sleeping = clock.sleep(10ms, t);
            co_await std::move(sleeping);
            co_return ZoteroStructureResponse{true, outline, {12}, {40}};
        };
        return a;
    }

    // Runs one assembly to its end, moving time along.
    std::shared_ptr<test::TaskRun<ZoteroMaterialAssembly>> assemble(QList<ZoteroReferent> referents,
                                                                    QList<DocumentCandidate> candidates = {kDoc},
                                                                    CancellationToken token = {}) {
        const ZoteroMaterialAssembler a = assembler();
        ZoteroContextResponse snapshot;
        snapshot.page = ZoteroPageContext{3, std::nullopt, 12, std::nullopt};
        auto run = test::startTask([=]() { return a.assemble(referents, candidates, snapshot, std::nullopt, token); });
        for (int i = 0; i < 1000 && !run->finished; ++i) {
            clock.advance(5ms);
            test::drainMain();
        }
        return run;
    }

    ManualClock& clock;
    QHash<qint64, Block> blocks;
    QList<qint64> resolved;
    QList<qint64> cropped;
    QList<qint64> pagesRendered;
    int inFlight = 0;
    int maxInFlight = 0;
    QString pageImage = QStringLiteral("PAGE");
    std::chrono::milliseconds pageDelay{10};
    QList<ZoteroOutlineEntry> outline;
};

QStringList referentIDs(const ZoteroMaterialBundle& bundle) {
    QStringList out;
    for (const auto& m : bundle.materials) out << m.referentID.value_or("?");
    return out;
}

class ZoteroMaterialAssemblerTest : public ::testing::Test {
protected:
    ManualClock clock;
    FakePaper paper{clock};
};

} // namespace

TEST_F(ZoteroMaterialAssemblerTest, WorksSixReferentsThreeAtATimeAndCropsTheFirstFour) {
    QList<ZoteroReferent> referents;
    for (int i = 0; i < 7; ++i) referents.append(referent(i));
    auto run = paper.assemble(referents);
    ASSERT_TRUE(run->finished);
    ASSERT_TRUE(run->value && run->value->ready) << describe(run->error).toStdString();
    const ZoteroMaterialBundle& bundle = *run->value->ready;
    EXPECT_EQ(referentIDs(bundle), (QStringList{"r0", "r1", "r2", "r3", "r4", "r5"}));
    EXPECT_FALSE(paper.resolved.contains(6)) << "the seventh never reaches the plug-in";
    EXPECT_TRUE(bundle.truncatedByBudget);
    EXPECT_EQ(paper.maxInFlight, 3);
    QList<qint64> cropped = paper.cropped;
    std::sort(cropped.begin(), cropped.end());
    EXPECT_EQ(cropped, (QList<qint64>{0, 1, 2, 3}));
    EXPECT_TRUE(bundle.materials.at(3).crop && !bundle.materials.at(4).crop);
    EXPECT_EQ(bundle.floor, ZoteroMaterialFloor::none);
    EXPECT_EQ(bundle.documentCandidates, QList<DocumentCandidate>{kDoc});
    EXPECT_EQ(bundle.materials.first().referentKind, ZoteroReferentKind::dwell);
}

TEST_F(ZoteroMaterialAssemblerTest, FailuresRepeatsAndTheImageCeiling) {
    paper.block(1).resolveError =
        ZoteroLaneError::plugin(ZoteroLaneStage::resolve, ZoteroLaneErrorCode::readerUnavailable, std::nullopt);
    paper.block(2).cropError = ZoteroLaneError::timeout(ZoteroLaneStage::crop);
    paper.block(3).hit.found = false;
    paper.block(0).cropBytes = 2 * 1024 * 1024;
    paper.block(2).cropBytes = 10;
    paper.block(4); // cropped only if admitted below position 4: it is not
    QList<ZoteroReferent> referents{referent(0), referent(1), referent(2), referent(3), referent(0)};
    referents.last().id = "r0-again";
    paper.block(5).cropBytes = 2 * 1024 * 1024;
    referents.insert(1, referent(5)); // pushes the ceiling: its crop goes, its text keeps it
    auto run = paper.assemble(referents);
    ASSERT_TRUE(run->value && run->value->ready);
    const ZoteroMaterialBundle& bundle = *run->value->ready;
    EXPECT_EQ(referentIDs(bundle), (QStringList{"r0", "r5", "r2"})) << "a repeat of one block is dropped silently";
    EXPECT_TRUE(bundle.materials.at(0).crop);
    EXPECT_FALSE(bundle.materials.at(1).crop) << "it would cross the ceiling";
    EXPECT_FALSE(bundle.materials.at(2).crop) << "its crop failed";
    EXPECT_TRUE(bundle.truncatedByBudget);
    QList<ZoteroReferentFailure> failures = bundle.failures;
    std::sort(failures.begin(), failures.end(),
              [](const auto& a, const auto& b) { return a.referentID < b.referentID; });
    EXPECT_EQ(failures,
              (QList<ZoteroReferentFailure>{{"r1", "reader_unavailable"}, {"r2", "crop"}, {"r3", "not_usable"}}));
}

TEST_F(ZoteroMaterialAssemblerTest, WithoutUsableMaterialThePageThenTheOutlineIsTheFloor) {
    auto pageFloor = paper.assemble({});
    ASSERT_TRUE(pageFloor->value && pageFloor->value->ready);
    EXPECT_EQ(pageFloor->value->ready->floor, ZoteroMaterialFloor::page);
    EXPECT_EQ(referentIDs(*pageFloor->value->ready), QStringList{"floor-page"});
    EXPECT_EQ(paper.pagesRendered, QList<qint64>{3}) << "the snapshot's page";
    EXPECT_FALSE(pageFloor->value->ready->truncatedByBudget);

    paper.pageImage.clear();
    paper.outline = {{0, 0, "Intro"}, {1, 2, "Deep"}, {2, -1, "Flat"}};
    auto outlineFloor = paper.assemble({});
    ASSERT_TRUE(outlineFloor->value && outlineFloor->value->ready);
    const ZoteroMaterialBundle& bundle = *outlineFloor->value->ready;
    EXPECT_EQ(bundle.floor, ZoteroMaterialFloor::structure);
    EXPECT_EQ(bundle.materials.first().hit.textPreview, "Intro\n    Deep\nFlat");
    EXPECT_EQ(bundle.failures, (QList<ZoteroReferentFailure>{{"floor-page", "materialization"}}));

    paper.outline.clear();
    auto none = paper.assemble({}, {});
    ASSERT_TRUE(none->value);
    EXPECT_TRUE(none->value->isLegacyRequired()) << "no candidates, and the contexts name no paper";
}

TEST_F(ZoteroMaterialAssemblerTest, TheTotalTimeEndsSlowWorkAndTheFloors) {
    for (int i = 0; i < 3; ++i) paper.block(i).resolveDelay = 3s;
    paper.block(3).resolveDelay = 10ms;
    auto run = paper.assemble({referent(0), referent(1), referent(2), referent(3)});
    ASSERT_TRUE(run->value);
    ASSERT_TRUE(run->value->isLegacyRequired());
    EXPECT_TRUE(run->value->truncatedByBudget);
    EXPECT_FALSE(paper.resolved.contains(3)) << "not started before the deadline, never started";
    EXPECT_EQ(run->value->failures.size(), 3);
    for (const auto& f : run->value->failures) EXPECT_EQ(f.code, "materialization");

    ZoteroMaterialAssembler idle = paper.assembler();
    idle.budget.maximumConcurrency = 0;
    const Clock::Duration before = clock.uptime();
    auto stalled = test::startTask([&] { return idle.assemble({referent(0)}, {kDoc}, {}, std::nullopt); });
    for (int i = 0; i < 1000 && !stalled->finished; ++i) clock.advance(5ms);
    ASSERT_TRUE(stalled->value);
    EXPECT_TRUE(stalled->value->isLegacyRequired());
    EXPECT_GE(clock.uptime() - before, 2500ms);
}

TEST_F(ZoteroMaterialAssemblerTest, CancellationEndsTheAssemblyWithoutABundle) {
    paper.block(0).resolveDelay = 1s;
    CancellationToken token;
    const ZoteroMaterialAssembler a = paper.assembler();
    auto run = test::startTask([&] { return a.assemble({referent(0)}, {kDoc}, {}, std::nullopt, token); });
    clock.advance(100ms);
    token.cancel();
    for (int i = 0; i < 100 && !run->finished; ++i) clock.advance(5ms);
    ASSERT_TRUE(run->finished);
    EXPECT_TRUE(run->errorAs<CancellationError>());
}

TEST(ZoteroMaterialPackageTest, RoundTripsItsJsonAndKeysOneBlock) {
    ZoteroMaterialPackage p;
    p.identity = kDoc.identity;
    p.item = kDoc.item;
    p.attachment = kDoc.attachment;
    p.hit = {true,
             ZoteroBlockType::math,
             {},
             {{2, {72, 0.5, 100, 200}}},
             QStringLiteral("  x = y \n"),
             QStringLiteral("Methods > Model"),
             std::nullopt,
             4};
    p.timeRangeMs = std::pair<qint64, qint64>{10, 20};
    p.referentKind = ZoteroReferentKind::label;
    const QJsonObject json = p.toJson();
    // Handed on with its keys in the order of its fields, nested records too.
    const QByteArray text = orderedRecordJson(p);
    EXPECT_EQ(topLevelJsonKeys(text), (QStringList{"identity", "item", "attachment", "target", "hit", "candidates",
                                                   "degraded", "referentKind", "timeRangeMs", "wordOverlap"}));
    EXPECT_TRUE(text.startsWith(R"({"identity":{"libraryID":1,"attachmentKey":"PDF1"},"item":{)"))
        << text.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(text).object(), json);
    EXPECT_TRUE(json.contains("candidates") && json.contains("degraded") && json.contains("wordOverlap"));
    EXPECT_FALSE(json.contains("crop") || json.contains("page") || json.contains("spokenLabel"));
    EXPECT_EQ(ZoteroMaterialPackage::fromJson(json), p);
    EXPECT_EQ(p.dedupeKey(), "1|PDF1|math|2:72.0:0.5:100.0:200.0|Methods > Model|4|x = y");
    {
        // A "|" in a text cannot make two different blocks one.
        ZoteroMaterialPackage a = p, b = p;
        a.hit.paragraphOrdinal = b.hit.paragraphOrdinal = std::nullopt;
        a.hit.sectionPath = QStringLiteral("S|");
        a.hit.textPreview = QStringLiteral("T");
        b.hit.sectionPath = QStringLiteral("S");
        b.hit.textPreview = QStringLiteral("|T");
        EXPECT_NE(a.dedupeKey(), b.dedupeKey());
        a.hit.sectionPath = QStringLiteral("S\\");
        b.hit.sectionPath = QStringLiteral("S\\|");
        a.hit.textPreview = QStringLiteral("|T");
        b.hit.textPreview = QStringLiteral("T");
        EXPECT_NE(a.dedupeKey(), b.dedupeKey());
    }
    EXPECT_TRUE(p.isUsable());
    p.hit.textPreview = QStringLiteral(" \n");
    EXPECT_FALSE(p.isUsable());

    QJsonObject reversed = json;
    reversed.insert("timeRangeMs", QJsonArray{20, 10});
    EXPECT_THROW(ZoteroMaterialPackage::fromJson(reversed), DecodingError);
    QJsonObject noHit = json;
    noHit.remove("hit");
    EXPECT_THROW(ZoteroMaterialPackage::fromJson(noHit), DecodingError);
}
