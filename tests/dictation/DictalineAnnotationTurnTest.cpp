#include "dictation/DictalineAnnotationTurn.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

using Event = DictalineAnnotationEvent;
using Range = DictalineAudioRange;
using Phase = DictalineAnnotationTurnPhase;
using Display = DictalineAnnotationDisplayState;

constexpr double rate = 16000;
constexpr quint64 gen = 3;

// A turn at 16 kHz with the recording manager's 1.2 s threshold, fed slice by slice.
struct Feed {
    DictalineAnnotationTurn turn{1.2, gen};
    const QUuid token = QUuid::createUuid();
    const QUuid material = QUuid::createUuid();

    qint64 cursor() const { return turn.projection().currentAudioOffset.frame; }
    DictalineAnnotationTransition speech(qint64 frames, bool isSpeech = true) {
        return turn.apply(Event::acceptedPCM(gen, {cursor(), cursor() + frames}, rate, isSpeech));
    }
    DictalineAnnotationTransition silence(qint64 frames) { return speech(frames, false); }
    DictalineAnnotationTransition begin(const QUuid& t) { return turn.apply(Event::selectionBegan(t, cursor())); }
    DictalineAnnotationTransition commit(const QUuid& t, const QUuid& m) {
        return turn.apply(Event::materialCommitted(t, m, cursor()));
    }
    DictalineAnnotationTransition remove(const QUuid& m) { return turn.apply(Event::materialDeleted(m, cursor())); }
};

} // namespace

TEST(DictalineAnnotationTurn, ANewTurnAndUnattributedSpeech) {
    Feed f;
    const auto fresh = f.turn.projection();
    EXPECT_EQ(fresh.phase, Phase::active);
    EXPECT_EQ(fresh.audioGeneration, gen);
    EXPECT_EQ(fresh.currentAudioOffset, DictalineAudioPoint(0));
    EXPECT_FALSE(fresh.pendingSelectionToken);
    EXPECT_TRUE(fresh.annotations.isEmpty());
    EXPECT_TRUE(fresh.globalSpeechRanges.isEmpty());

    f.speech(3200);
    const auto after = f.speech(3200);
    EXPECT_TRUE(after.applied);
    EXPECT_EQ(after.projection.globalSpeechRanges, (QList<Range>{Range{0, 6400}}));
    EXPECT_EQ(after.projection.currentAudioOffset, DictalineAudioPoint(6400));
}

TEST(DictalineAnnotationTurn, SlicesThatDoNotContinueTheTimelineChangeNothing) {
    Feed f;
    f.speech(1600);
    const auto before = f.turn.projection();
    struct Case {
        const char* name;
        Event event;
    };
    const Case cases[] = {
        {"gap", Event::acceptedPCM(gen, {1700, 1800}, rate, true)},
        {"overlap", Event::acceptedPCM(gen, {1500, 1800}, rate, true)},
        {"old generation", Event::acceptedPCM(gen - 1, {1600, 1800}, rate, true)},
        {"empty", Event::acceptedPCM(gen, {1600, 1600}, rate, true)},
        {"inverted", Event::acceptedPCM(gen, {1600, 1500}, rate, true)},
        {"rate off by 0.001 Hz", Event::acceptedPCM(gen, {1600, 1800}, rate + 0.001, true)},
        {"rate not finite", Event::acceptedPCM(gen, {1600, 1800}, std::nan(""), true)},
        {"rate zero", Event::acceptedPCM(gen, {1600, 1800}, 0, true)},
        {"selection off the cursor", Event::selectionBegan(f.token, 1599)},
        {"seal off the cursor", Event::seal(1601)},
        {"commit with nothing pending", Event::materialCommitted(f.token, f.material, 1600)},
        {"cancel with nothing pending", Event::selectionCancelled(f.token, 1600)},
        {"reset to the same generation", Event::audioTimelineReset(gen)},
    };
    for (const Case& c : cases) {
        const auto t = f.turn.apply(c.event);
        EXPECT_FALSE(t.applied) << c.name;
        EXPECT_FALSE(t.seal) << c.name;
        EXPECT_EQ(t.projection, before) << c.name;
    }
    EXPECT_TRUE(f.turn.apply(Event::acceptedPCM(gen, {1600, 1800}, rate + 0.0009, true)).applied)
        << "within a thousandth of a hertz of the first slice";
}

TEST(DictalineAnnotationTurn, AGestureDuringSpeechTakesTheEpochAndTheSpeechWhilePending) {
    Feed f;
    f.silence(800);
    f.speech(3200); // the global epoch opens at 800
    EXPECT_EQ(f.begin(f.token).projection.pendingSelectionToken, f.token);
    f.speech(1600);
    const auto committed = f.commit(f.token, f.material);
    ASSERT_EQ(committed.projection.annotations.size(), 1);
    const auto& item = committed.projection.annotations[0];
    EXPECT_EQ(item.ordinal, 1);
    EXPECT_EQ(item.displayState, Display::active);
    EXPECT_EQ(item.speechRanges, (QList<Range>{Range{800, 5600}})) << "backfill, then the pending speech";
    EXPECT_TRUE(committed.projection.globalSpeechRanges.isEmpty());
    EXPECT_FALSE(committed.projection.pendingSelectionToken);

    f.speech(800);
    EXPECT_EQ(f.turn.projection().annotations[0].speechRanges, (QList<Range>{Range{800, 6400}}))
        << "the active material keeps growing";
}

TEST(DictalineAnnotationTurn, SilenceFreezesTheActiveAnnotationAtTheThreshold) {
    struct Case {
        std::vector<std::pair<qint64, bool>> slices; // after the commit
        Display expected;
    };
    const Case cases[] = {
        {{{19200, false}}, Display::frozen},                            // 1.2 s
        {{{17600, false}}, Display::active},                            // 1.1 s
        {{{9600, false}, {9600, false}}, Display::frozen},              // counted from the first silent frame
        {{{9600, false}, {160, true}, {9600, false}}, Display::active}, // speech restarts the count
    };
    for (const Case& c : cases) {
        Feed f;
        f.speech(1600);
        f.begin(f.token);
        f.commit(f.token, f.material);
        for (const auto& [frames, isSpeech] : c.slices) f.speech(frames, isSpeech);
        ASSERT_EQ(f.turn.projection().annotations.size(), 1);
        EXPECT_EQ(f.turn.projection().annotations[0].displayState, c.expected) << c.slices.size();
    }
}

TEST(DictalineAnnotationTurn, APendingSelectionDetachesAfterLongSilence) {
    Feed f;
    f.speech(3200); // global epoch from 0
    f.begin(f.token);
    f.speech(1600);
    const auto detached = f.silence(19200);
    EXPECT_FALSE(detached.projection.pendingSelectionToken) << "a detached selection leaves the projection";
    EXPECT_TRUE(detached.projection.globalSpeechRanges.isEmpty()) << "it took the backfill with it";
    f.speech(1600); // goes to the global ranges now
    const auto committed = f.commit(f.token, f.material);
    ASSERT_TRUE(committed.applied);
    ASSERT_EQ(committed.projection.annotations.size(), 1);
    EXPECT_EQ(committed.projection.annotations[0].displayState, Display::frozen);
    EXPECT_EQ(committed.projection.annotations[0].speechRanges, (QList<Range>{Range{0, 4800}}));
    EXPECT_EQ(committed.projection.globalSpeechRanges, (QList<Range>{Range{24000, 25600}}));
}

TEST(DictalineAnnotationTurn, OrdinalsDeletionsAndRecommits) {
    Feed f;
    const QUuid second = QUuid::createUuid();
    const QUuid third = QUuid::createUuid();
    f.begin(f.token);
    f.commit(f.token, f.material);
    f.begin(f.token);
    EXPECT_TRUE(f.commit(f.token, f.material).applied);
    EXPECT_EQ(f.turn.projection().annotations.size(), 1) << "a second commit keeps its place";
    EXPECT_EQ(f.turn.projection().annotations[0].ordinal, 1);

    f.speech(1600);
    const auto deleted = f.remove(f.material);
    EXPECT_TRUE(deleted.projection.annotations.isEmpty());
    EXPECT_FALSE(f.turn.isLiveMaterial(f.material));
    f.speech(1600);
    EXPECT_EQ(f.turn.projection().globalSpeechRanges, (QList<Range>{Range{1600, 3200}}))
        << "speech after deleting the active material is unattributed";

    f.begin(f.token);
    const auto refused = f.commit(f.token, f.material);
    EXPECT_FALSE(refused.applied) << "a deleted material is never committed again";
    EXPECT_EQ(refused.projection.pendingSelectionToken, f.token) << "the selection stays pending";
    f.commit(f.token, second);
    EXPECT_EQ(f.turn.projection().annotations[0].ordinal, 2) << "ordinals are not reused";

    f.begin(f.token);
    f.speech(800);
    f.commit(f.token, third);
    f.remove(third);
    const auto sealed = f.turn.apply(Event::seal(f.cursor()));
    ASSERT_TRUE(sealed.seal);
    EXPECT_EQ(sealed.seal->finalAudioOffset, DictalineAudioPoint(4000));
    EXPECT_EQ(sealed.seal->associations, (QList<DictalineAnnotationAssociation>{{second, 2, {{1600, 3200}}}}))
        << "the second material took the unattributed speech before its gesture";
    EXPECT_EQ(sealed.seal->excludedAudioRanges, (QList<Range>{{0, 1600}, {3200, 4000}}));
}

TEST(DictalineAnnotationTurn, ExcludedRangesOfDeletedMaterialsMergeSortedByStart) {
    Feed f;
    const QUuid other = QUuid::createUuid();
    f.begin(f.token);
    f.commit(f.token, f.material);
    f.speech(1600); // [0, 1600) to the first material
    f.begin(f.token);
    f.speech(1600); // [1600, 3200) pending, then to the other
    f.commit(f.token, other);
    f.remove(other);
    f.remove(f.material);
    const auto sealed = f.turn.apply(Event::seal(f.cursor()));
    ASSERT_TRUE(sealed.seal);
    EXPECT_TRUE(sealed.seal->associations.isEmpty());
    EXPECT_EQ(sealed.seal->excludedAudioRanges, (QList<Range>{Range{0, 3200}}));
}

TEST(DictalineAnnotationTurn, ATimelineResetKeepsMaterialsAndDropsRanges) {
    Feed f;
    f.speech(1600);
    f.begin(f.token);
    f.speech(1600);
    f.commit(f.token, f.material);
    const auto reset = f.turn.apply(Event::audioTimelineReset(gen + 1));
    EXPECT_TRUE(reset.applied);
    EXPECT_EQ(reset.projection.audioGeneration, gen + 1);
    EXPECT_EQ(reset.projection.currentAudioOffset, DictalineAudioPoint(0));
    ASSERT_EQ(reset.projection.annotations.size(), 1);
    EXPECT_EQ(reset.projection.annotations[0].ordinal, 1);
    EXPECT_EQ(reset.projection.annotations[0].displayState, Display::active);
    EXPECT_TRUE(reset.projection.annotations[0].speechRanges.isEmpty());
    EXPECT_TRUE(reset.projection.globalSpeechRanges.isEmpty());
    EXPECT_FALSE(f.turn.apply(Event::acceptedPCM(gen, {0, 100}, rate, true)).applied) << "the old generation";
    EXPECT_TRUE(f.turn.apply(Event::acceptedPCM(gen + 1, {0, 100}, 48000, true)).applied) << "any first rate";
}

TEST(DictalineAnnotationTurn, SealAndCancelAreFinal) {
    Feed f;
    f.begin(f.token);
    f.speech(1600);
    const auto sealed = f.turn.apply(Event::seal(f.cursor()));
    ASSERT_TRUE(sealed.seal);
    EXPECT_EQ(sealed.projection.phase, Phase::sealed);
    EXPECT_EQ(f.turn.sealedSnapshot(), sealed.seal);
    EXPECT_EQ(sealed.projection.globalSpeechRanges, (QList<Range>{Range{0, 1600}}))
        << "an abandoned selection gives its speech back";
    EXPECT_FALSE(f.turn.apply(Event::seal(f.cursor())).seal) << "one seal only";
    EXPECT_FALSE(f.turn.apply(Event::cancel()).applied) << "a cancel after the seal is ignored";
    EXPECT_EQ(f.turn.projection().phase, Phase::sealed);

    Feed g;
    g.begin(g.token);
    g.commit(g.token, g.material);
    const auto cancelled = g.turn.apply(Event::cancel());
    EXPECT_EQ(cancelled.projection.phase, Phase::cancelled);
    EXPECT_TRUE(cancelled.projection.annotations.isEmpty());
    EXPECT_FALSE(g.turn.sealedSnapshot());
}

TEST(DictalineAnnotationTurn, PointlessEventsApplyAtTheCursor) {
    Feed f;
    f.speech(1600);
    const SelectionGestureToken gesture{f.token};
    EXPECT_TRUE(f.turn.apply(Event::selectionBegan(gesture)).applied);
    EXPECT_TRUE(f.turn.apply(Event::materialCommitted(gesture, f.material)).applied);
    EXPECT_TRUE(f.turn.projection().contains(f.material));
    EXPECT_EQ(f.turn.projection().generation, 3u) << "one step per event that changed the turn";
}

TEST(DictalineAnnotationTurn, RangeLists) {
    QList<Range> list{{0, 10}};
    appendMergeRange(list, {10, 20});
    appendMergeRange(list, {25, 30});
    EXPECT_EQ(list, (QList<Range>{{0, 20}, {25, 30}}));
    EXPECT_EQ(normalizedAudioRanges({{30, 40}, {0, 10}, {10, 15}, {5, 8}, {35, 50}}),
              (QList<Range>{{0, 15}, {30, 50}}));
}
