#include "dictation/DictalineRecentSpeechContextStore.h"
#include "dictation/TranscriptContextCollector.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

QDateTime at(double seconds) { return t0.addMSecs(static_cast<qint64>(seconds * 1000)); }

DictalineContext place(std::optional<QString> bundle, std::optional<QString> window = std::nullopt,
                       std::optional<QString> url = std::nullopt,
                       std::optional<QList<QString>> vocabulary = std::nullopt,
                       std::optional<QString> app = std::nullopt) {
    DictalineContext c;
    c.appName = std::move(app);
    c.bundleID = std::move(bundle);
    c.windowTitle = std::move(window);
    c.url = std::move(url);
    c.vocabulary = std::move(vocabulary);
    return c;
}

QStringList sessions(const QList<DictalineRecentSpeechContext>& records) {
    QStringList ids;
    for (const auto& r : records) ids << r.sourceSessionID;
    return ids;
}

} // namespace

TEST(DictalineRecentSpeechContextStore, RecordKeepsTwelveOnePerSessionTrimmedAndCut) {
    DictalineRecentSpeechContextStore store;
    for (int i = 0; i < 13; ++i)
        store.record(QString::number(i), QStringLiteral("text"), std::nullopt, std::nullopt, at(i), at(i));
    ASSERT_EQ(store.entries().size(), 12);
    EXPECT_EQ(store.entries().first().sourceSessionID, QStringLiteral("1"));

    store.record(QStringLiteral("5"), QStringLiteral("  again \n"), QStringLiteral(" \n"),
                 place(QStringLiteral(" com.x "), QStringLiteral(" "), std::nullopt,
                       QList<QString>{QStringLiteral("API"), QStringLiteral("api"), QStringLiteral("Lexer")}),
                 at(20), at(20));
    ASSERT_EQ(store.entries().size(), 12);
    const auto& last = store.entries().last();
    EXPECT_EQ(last.sourceSessionID, QStringLiteral("5"));
    EXPECT_EQ(last.text, QStringLiteral("again"));
    EXPECT_EQ(last.rawText, std::nullopt);
    EXPECT_EQ(last.bundleID, QStringLiteral("com.x"));
    EXPECT_EQ(last.windowTitle, std::nullopt);
    EXPECT_EQ(last.vocabulary, (QList<QString>{QStringLiteral("API"), QStringLiteral("Lexer")}));

    // A blank text records nothing and keeps the session's earlier entry.
    store.record(QStringLiteral("5"), QStringLiteral(" \n\t"), std::nullopt, std::nullopt, at(21), at(21));
    EXPECT_EQ(store.entries().last().text, QStringLiteral("again"));

    // Cut to 500 before trimming: 500 blanks then text is blank.
    store.record(QStringLiteral("long"), QString(600, u'x'), std::nullopt, std::nullopt, at(22), at(22));
    EXPECT_EQ(store.entries().last().text, QString(500, u'x'));
    store.record(QStringLiteral("blank"), QString(500, u' ') + QStringLiteral("late"), std::nullopt, std::nullopt,
                 at(22), at(22));
    EXPECT_NE(store.entries().last().sourceSessionID, QStringLiteral("blank"));
}

TEST(DictalineRecentSpeechContextStore, ExpiryAtTheTimeToLive) {
    DictalineRecentSpeechContextStore store;
    store.record(QStringLiteral("old"), QStringLiteral("a"), std::nullopt, std::nullopt, at(0), at(0));
    store.record(QStringLiteral("edge"), QStringLiteral("b"), std::nullopt, std::nullopt, at(0.001), at(0.001));
    store.record(QStringLiteral("future"), QStringLiteral("c"), std::nullopt, std::nullopt, at(500), at(0.001));
    store.context(std::nullopt, QStringLiteral("none"), at(120.001));
    QStringList left;
    for (const auto& e : store.entries()) left << e.sourceSessionID;
    EXPECT_EQ(left, (QStringList{QStringLiteral("edge"), QStringLiteral("future")}));
}

TEST(DictalineRecentSpeechContextStore, ScoresHintsAndRanking) {
    DictalineRecentSpeechContextStore store;
    const QList<QString> five = {QStringLiteral("Parser"), QStringLiteral("Lexer"), QStringLiteral("Token"),
                                 QStringLiteral("Ast"), QStringLiteral("Scope")};
    store.record(QStringLiteral("url"), QStringLiteral("u"), std::nullopt,
                 place(std::nullopt, std::nullopt, QStringLiteral("docs.example.com/page")), at(0), at(0));
    store.record(QStringLiteral("bundleWindow"), QStringLiteral("b"), std::nullopt,
                 place(QStringLiteral("COM.Editor"), QStringLiteral("Main")), at(0), at(0));
    store.record(QStringLiteral("vocab"), QStringLiteral("v"), std::nullopt,
                 place(std::nullopt, std::nullopt, std::nullopt, five), at(0), at(0));
    store.record(QStringLiteral("oneTerm"), QStringLiteral("o"), std::nullopt,
                 place(std::nullopt, std::nullopt, std::nullopt, QList<QString>{QStringLiteral("parser")}), at(0),
                 at(0));
    store.record(QStringLiteral("self"), QStringLiteral("s"), std::nullopt, place(QStringLiteral("com.editor")), at(0),
                 at(0));

    const auto target =
        place(QStringLiteral("com.editor"), QStringLiteral("main"), QStringLiteral("https://Docs.Example.COM/page/"),
              QList<QString>{QStringLiteral("scope"), QStringLiteral("token"), QStringLiteral("ast"),
                             QStringLiteral("lexer"), QStringLiteral("parser")});
    // At 30 s recency gives 0.9: address 4.4, bundle and window 4.4, five shared terms 2.9 (capped
    // at 2.0), one shared term 1.5; the excluded session never comes back.
    const auto records = store.context(target, QStringLiteral("self"), at(30));
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[2].sourceSessionID, QStringLiteral("vocab"));
    EXPECT_EQ(records[2].continuityHints, QList<QString>{QStringLiteral("shared_vocabulary:scope,token,ast")});
    QStringList firstTwo = {records[0].sourceSessionID, records[1].sourceSessionID};
    firstTwo.sort();
    EXPECT_EQ(firstTwo, (QStringList{QStringLiteral("bundleWindow"), QStringLiteral("url")}));
    for (const auto& r : records) EXPECT_DOUBLE_EQ(r.ageSec, 30.0);
    EXPECT_EQ(records[0].capturedAt, QStringLiteral("2023-11-14T22:13:20.000Z"));
    const auto& bw = records[0].sourceSessionID == QStringLiteral("url") ? records[1] : records[0];
    EXPECT_EQ(bw.continuityHints, (QList<QString>{QStringLiteral("same_bundle"), QStringLiteral("same_window")}));
    EXPECT_EQ(bw.vocabulary, std::nullopt);
}

TEST(DictalineRecentSpeechContextStore, TiesPreferTheLaterCaptureAndThresholdDropsWeakOnes) {
    DictalineRecentSpeechContextStore store;
    const QList<QString> two = {QStringLiteral("Parser"), QStringLiteral("Lexer")};
    store.record(QStringLiteral("earlier"), QStringLiteral("a"), std::nullopt, place(QStringLiteral("com.app")), at(0),
                 at(0));
    store.record(QStringLiteral("later"), QStringLiteral("b"), std::nullopt, place(QStringLiteral("com.app")), at(10),
                 at(10));
    EXPECT_EQ(sessions(store.context(place(QStringLiteral("com.app")), QString(), at(10))),
              (QStringList{QStringLiteral("later"), QStringLiteral("earlier")}));

    DictalineRecentSpeechContextStore vocab;
    vocab.record(QStringLiteral("one"), QStringLiteral("a"), std::nullopt,
                 place(std::nullopt, std::nullopt, std::nullopt, two), at(0), at(0));
    // 90 s with one shared term: 0.3 + 0.6 = 0.9, dropped; the fallback brings it back.
    auto records = vocab.context(
        place(std::nullopt, std::nullopt, std::nullopt, QList<QString>{QStringLiteral("lexer")}), QString(), at(90));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].continuityHints, QList<QString>{QStringLiteral("recency_fallback")});
    // Two shared terms: 1.5, kept.
    records = vocab.context(place(std::nullopt, std::nullopt, std::nullopt, two), QString(), at(90));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].continuityHints, QList<QString>{QStringLiteral("shared_vocabulary:Parser,Lexer")});
}

TEST(DictalineRecentSpeechContextStore, AbsentTargetAndFallback) {
    DictalineRecentSpeechContextStore store;
    store.record(QStringLiteral("a"), QStringLiteral("first"), std::nullopt, std::nullopt, at(0), at(0));
    store.record(QStringLiteral("b"), QStringLiteral("second"), std::nullopt, std::nullopt, at(1), at(1));
    store.record(QStringLiteral("me"), QStringLiteral("mine"), std::nullopt, std::nullopt, at(2), at(2));

    auto records = store.context(std::nullopt, QStringLiteral("me"), at(20)); // a is 20 s old, b 19 s
    EXPECT_EQ(sessions(records), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(records[0].continuityHints, QList<QString>{QStringLiteral("recent_speech")});

    records = store.context(std::nullopt, QStringLiteral("me"), at(22)); // both past 20 s
    EXPECT_EQ(sessions(records), QStringList{QStringLiteral("b")});
    EXPECT_EQ(records[0].continuityHints, QList<QString>{QStringLiteral("recency_fallback")});

    // A present target never scores an entry recorded without context; the fallback still does.
    records = store.context(place(QStringLiteral("com.app")), QStringLiteral("b"), at(3));
    EXPECT_EQ(sessions(records), QStringList{QStringLiteral("me")});

    DictalineRecentSpeechContextStore onlyMine;
    onlyMine.record(QStringLiteral("me"), QStringLiteral("mine"), std::nullopt, place(QStringLiteral("com.app")), at(0),
                    at(0));
    EXPECT_TRUE(onlyMine.context(place(QStringLiteral("com.app")), QStringLiteral("me"), at(1)).isEmpty());
    EXPECT_TRUE(DictalineRecentSpeechContextStore().context(std::nullopt, QString(), at(0)).isEmpty());
}

TEST(TranscriptContextCollector, UniqueTermsKeepsTheFirstSpelling) {
    EXPECT_EQ(TranscriptContextCollector::uniqueTerms(
                  {QStringLiteral("API"), QStringLiteral("api"), QStringLiteral("Api")}, 15),
              QList<QString>{QStringLiteral("API")});
    QList<QString> twenty;
    for (int i = 0; i < 20; ++i) twenty << QString::number(i);
    EXPECT_EQ(TranscriptContextCollector::uniqueTerms(twenty, 15), twenty.mid(0, 15));
}
