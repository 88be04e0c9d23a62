#include "quickanswer/ZoteroReferentPlanner.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

using Entry = TurnAttentionTimeline::Entry;
const ZoteroLaneIdentity kPaper{1, QStringLiteral("PDF1")};
const ZoteroLaneIdentity kOther{1, QStringLiteral("PDF2")};

ZoteroContextResponse context() {
    ZoteroContextResponse c;
    c.schemaVersion = kZoteroLaneSchemaVersion;
    c.ts = 5000;
    c.reader.present = true;
    c.item = ZoteroItemContext{QStringLiteral("ITEM1"), 1, QStringLiteral("Open paper")};
    c.attachment = ZoteroAttachmentContext{QStringLiteral("PDF1"), QStringLiteral("open.pdf")};
    return c;
}

ZoteroOpenTabContext tab(const QString& key, const QString& title = QStringLiteral("Tab")) {
    return ZoteroOpenTabContext{1, key, QStringLiteral("ITEM-") + key, title};
}

Entry anchor(qint64 seq, qint64 relativeMs, double x, double y, qint64 page = 0, ZoteroLaneIdentity id = kPaper) {
    Entry e;
    e.seq = seq;
    e.epochMs = relativeMs;
    e.relativeMs = relativeMs;
    e.kind = Entry::Kind::anchor;
    e.identity = id;
    e.pageIndex = page;
    e.x = x;
    e.y = y;
    return e;
}

ZoteroLabelContext label(ZoteroLabelKind kind, const QString& text, const QString& display,
                         QList<ZoteroPageRect> rects = {{2, {0, 0, 10, 20}}}) {
    return ZoteroLabelContext{kind, text, display, {}, std::nullopt, std::move(rects)};
}

QStringList ids(const QList<ZoteroReferent>& referents) {
    QStringList out;
    for (const auto& r : referents) out << r.id;
    return out;
}

} // namespace

TEST(TurnAttentionTimelineTest, KeepsTheWindowInclusiveInTimeThenSequenceOrder) {
    ZoteroContextResponse c = context();
    c.turnTrail = {{7, 1000, 0, 1, 1, 1, "PDF1"}, {3, 2000, 0, 1, 1, 1, "PDF1"}, {1, 999, 0, 1, 1, 1, "PDF1"}};
    c.events = {{5, 2000, ZoteroTurnEventKind::selection, 1, "PDF1", std::nullopt},
                {9, 2001, ZoteroTurnEventKind::capture, 1, "PDF1",
                 ZoteroTurnEventPayload{4, 1.0, 2.0, QStringLiteral("t"), QList<ZoteroPDFRect>{{1, 2, 3, 4}}}}};
    c.truncated = true;
    const TurnAttentionTimeline timeline(c, 1000, 2000);
    QList<qint64> seqs;
    for (const Entry& e : timeline.entries) seqs << e.seq;
    EXPECT_EQ(seqs, (QList<qint64>{7, 3, 5}));
    EXPECT_EQ(timeline.entries.last().relativeMs, 1000);
    EXPECT_FALSE(timeline.entries.last().pageIndex) << "an event without payload has no place";
    EXPECT_TRUE(timeline.truncated);

    c.schemaVersion = QStringLiteral("ostrel.zotero.v1");
    try {
        TurnAttentionTimeline(c, 1000, 2000);
        FAIL() << "another schema is refused";
    } catch (const ZoteroLaneError& e) {
        EXPECT_EQ(e, ZoteroLaneError::contractVersionMismatch("ostrel.zotero.v2", "ostrel.zotero.v1"));
    }
}

TEST(ZoteroReferentPlannerTest, DocumentCandidatesAreTheRecentPapersOnceEach) {
    ZoteroContextResponse c = context();
    for (int i = 0; i < 10; ++i) c.openTabs.append(tab(QStringLiteral("T%1").arg(i)));
    c.openTabs.insert(1, tab("PDF1"));
    c.openTabs.append(tab("T3")); // a second tab of one paper
    c.recentTabTrail = {{100, 1, "T5"}, {300, 1, "T5"}, {200, 1, "T2"}};
    const QList<DocumentCandidate> candidates = ZoteroReferentPlanner::documentCandidates(c);
    QStringList keys;
    for (const auto& d : candidates) keys << d.identity.attachmentKey;
    // The open paper at its reply time, then seen tabs, then the rest later tabs first.
    EXPECT_EQ(keys, (QStringList{"PDF1", "T5", "T2", "T9", "T8", "T7", "T6", "T4"}));
    EXPECT_EQ(candidates.first().attachment.fileName, "open.pdf");
    EXPECT_EQ(candidates.at(1).attachment.fileName, "T5") << "a tab's file name is its key";

    ZoteroContextResponse noTabs = context();
    ASSERT_EQ(ZoteroReferentPlanner::documentCandidates(noTabs).size(), 1);
    noTabs.openTabs = {tab("T1")};
    EXPECT_EQ(ZoteroReferentPlanner::documentCandidates(noTabs).size(), 2) << "the open paper stays a candidate";
}

TEST(ZoteroReferentPlannerTest, DwellsAreMeasuredFromTheirFirstSample) {
    struct Case {
        const char* name;
        QList<Entry> entries;
        qint64 turnLength;
        QList<std::pair<qint64, qint64>> episodes; // start, end
    };
    Entry noPosition = anchor(9, 900, 0, 0);
    noPosition.pageIndex.reset();
    Entry tabSwitch = anchor(4, 300, 500, 500);
    tabSwitch.kind = Entry::Kind::tabSwitch;
    const QList<Case> cases{
        {"within 12 units for 600 ms",
         {anchor(1, 0, 100, 100), anchor(2, 600, 112, 88), anchor(3, 700, 300, 300)},
         700,
         {{0, 700}}},
        {"12.5 units away starts another",
         {anchor(1, 0, 100, 100), anchor(2, 650, 112.5, 100)},
         1300,
         {{0, 650}, {650, 1300}}},
        {"599 ms is too short", {anchor(1, 0, 100, 100), anchor(2, 599, 300, 300)}, 599, {}},
        {"one sample before the end lasts to the end", {anchor(1, 300, 10, 10)}, 1000, {{300, 1000}}},
        {"a sample without position ends it there",
         {anchor(1, 0, 1, 1), noPosition, anchor(3, 1000, 1, 1)},
         1000,
         {{0, 900}}},
        {"another page ends it", {anchor(1, 0, 1, 1), anchor(2, 700, 1, 1, 1)}, 700, {{0, 700}}},
        {"a tab switch neither extends nor breaks it",
         {anchor(1, 0, 1, 1), tabSwitch, anchor(3, 650, 2, 2)},
         650,
         {{0, 650}}},
    };
    for (const Case& c : cases) {
        QList<std::pair<qint64, qint64>> got;
        for (const AttentionEpisode& e : ZoteroReferentPlanner::dwellEpisodes(0, c.turnLength, c.entries))
            got.append({e.startMs, e.endMs});
        EXPECT_EQ(got, c.episodes) << c.name;
    }
    const auto mean = ZoteroReferentPlanner::dwellEpisodes(
        0, 900, {anchor(1, 0, 100, 100), anchor(2, 300, 110, 90), anchor(3, 600, 112, 110)});
    ASSERT_EQ(mean.size(), 1);
    EXPECT_NEAR(mean.first().x, (100 + 110 + 112) / 3.0, 1e-9);
    EXPECT_EQ(std::pair(mean.first().firstSeq, mean.first().lastSeq), std::pair(qint64(1), qint64(3)));
}

TEST(ZoteroReferentPlannerTest, PlansTimedReferentsThenSpokenLabels) {
    ZoteroContextResponse c = context();
    c.openTabs = {tab("PDF1"), tab("PDF2")};
    TranscriptionData transcript;
    transcript.text = QStringLiteral("compare figure 2 and table 1 with this");
    transcript.words =
        QList<WordTimestamp>{{"compare", 0.0, 0.4}, {"this", 1.4995, 1.5}, {"later", 1.5, 2.0}, {"after", 1.501, 2.0}};

    Entry selection;
    selection.seq = 12;
    selection.relativeMs = 1500;
    selection.kind = Entry::Kind::selection;
    selection.identity = kPaper;
    selection.pageIndex = 4;
    selection.text = QStringLiteral("picked");
    selection.rects = {{10, 20, 30, 40}, {5, 25, 35, 38}, {6, 6, 7, 7}};
    Entry unknownPaper = selection;
    unknownPaper.seq = 13;
    unknownPaper.identity = {9, "ELSEWHERE"};
    // A dwell that starts at the selection's millisecond comes first.
    const QList<Entry> entries{anchor(1, 1500, 50, 50), selection, unknownPaper, anchor(2, 2200, 300, 300)};

    QHash<ZoteroLaneIdentity, QList<ZoteroLabelContext>> labels;
    labels.insert(kOther, {label(ZoteroLabelKind::table, "Table 1", "Table 1"),
                           label(ZoteroLabelKind::section, "Figure 2", "Figure 2")});
    labels.insert(kPaper, {label(ZoteroLabelKind::figure, "Figure 2", "Fig. 2"),
                           label(ZoteroLabelKind::figure, "Figure 9", "Figure 9", {})});
    labels.insert({9, "ELSEWHERE"}, {label(ZoteroLabelKind::figure, "Figure 2", "Figure 2")});

    const auto plan = ZoteroReferentPlanner::plan(transcript, 10'000, 13'500, entries, c, labels);
    EXPECT_EQ(ids(plan.referents), (QStringList{"episode-1-1", "event-12", "episode-2-2", "mention-0-1-PDF1",
                                                "mention-1-1-PDF2", "mention-2-1-PDF2"}));
    const ZoteroReferent& picked = plan.referents.at(1);
    EXPECT_EQ(picked.kind, ZoteroReferentKind::explicitSelection);
    EXPECT_EQ(std::tuple(picked.target.x, picked.target.y, *picked.target.x2, *picked.target.y2),
              std::tuple(5.0, 6.0, 35.0, 40.0));
    EXPECT_EQ(picked.wordOverlap, (QList<QString>{"this", "later"})) << "1500 ms is inside both, ends included";
    const ZoteroReferent& spoken = plan.referents.at(3);
    EXPECT_EQ(spoken.spokenLabel, "Figure 2");
    EXPECT_FALSE(spoken.timeRangeMs);
    EXPECT_EQ(std::pair(spoken.target.x, spoken.target.y), std::pair(5.0, 10.0));
    EXPECT_EQ(plan.referents.at(5).kind, ZoteroReferentKind::section);
}

TEST(ZoteroLabelMatchingTest, NormalisesBothSidesAndBoundsBareNumbers) {
    EXPECT_EQ(ZoteroReferentPlanner::normalizeMention(QStringLiteral("ＦＩＧＵＲＥ　３")), "figure3");
    EXPECT_EQ(ZoteroReferentPlanner::normalizeMention(QStringLiteral("看一下图 3")), QStringLiteral("看一下图3"));
    const auto forms = ZoteroReferentPlanner::labelForms(label(ZoteroLabelKind::math, "(3)", "Equation 3"));
    EXPECT_EQ(forms.exact, (QList<QString>{"(3)", "equation3"}));
    EXPECT_EQ(forms.variants, (QList<QString>{"3"}));
    EXPECT_EQ(ZoteroReferentPlanner::labelForms(label(ZoteroLabelKind::math, "Eq. (3)", "Eq. (3)")).variants,
              (QList<QString>{"eq.(3"}));

    struct Boundary {
        const char* haystack;
        const char* needle;
        bool found;
    };
    const QList<Boundary> boundaries{
        {"equation3", "3", true}, {"第3个公式", "3", true}, {"figure13", "3", false},
        {"31", "3", false},       {"三3", "3", false},      {"13and3", "3", true},
    };
    for (const Boundary& b : boundaries)
        EXPECT_EQ(
            ZoteroReferentPlanner::containsAtNumberBoundary(QString::fromUtf8(b.haystack), QString::fromUtf8(b.needle)),
            b.found)
            << b.haystack;

    const DocumentCandidate doc{kPaper, {"ITEM1", 1, "Paper"}, {"PDF1", "paper.pdf"}};
    const QHash<ZoteroLaneIdentity, DocumentCandidate> documents{{kPaper, doc}};
    const auto named = [&](const QString& spoken, const QList<ZoteroLabelContext>& labels) {
        QStringList out;
        for (const auto& m : ZoteroReferentPlanner::mentionCandidates(spoken, documents, {{kPaper, labels}}))
            out << m.label.label;
        return out;
    };
    const auto eq = [](const char* n) {
        return label(ZoteroLabelKind::math, QString::fromUtf8(n), QString::fromUtf8(n));
    };
    EXPECT_EQ(named("figure 31", {label(ZoteroLabelKind::figure, "Figure 3", "Figure 3")}), QStringList{"Figure 3"})
        << "exact forms have no boundary test";
    EXPECT_EQ(named(QStringLiteral("公式 3"), {eq("(3)"), eq("(13)")}), QStringList{"(3)"});
    EXPECT_EQ(named(QStringLiteral("公式 13"), {eq("(3)")}), QStringList{});
    EXPECT_EQ(named(QStringLiteral("ＴＡＢＬＥ　２"), {label(ZoteroLabelKind::table, "Table 2", "Table 2")}),
              QStringList{"Table 2"});
    EXPECT_EQ(named(QStringLiteral("1, 2, 3, 4, 5 and (7)"), {eq("(1)"), eq("(2)"), eq("(3)"), eq("(7)"), eq("(4)")}),
              (QStringList{"(7)", "(1)", "(2)"}))
        << "exact matches first, then the first two bare numbers";
}
