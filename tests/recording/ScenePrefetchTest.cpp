#include "RecordingTestSupport.h"

#include "backend/DictalineOCRRecognizing.h"
#include "runtime/Text.h"

namespace ostrel::test {
namespace {

// Answers a fixed text for any screenshot.
struct FixedRecognizer : DictalineOCRRecognizing {
    QString answer = QStringLiteral("Invoice 42");
    QCoro::Task<QString> recognizeText(QString) override { co_return answer; }
    QCoro::Task<QString> recognizeImageData(QByteArray) override { co_return answer; }
};

// Reads the start of the screen text until its reading is cancelled.
struct UnendingRecognizer : DictalineOCRRecognizing {
    QList<CancellationToken> tokens;
    QList<QImage> pictures;
    QCoro::Task<QString> recognizeLeadingImage(QImage picture, qsizetype characters, CancellationToken token,
                                               CancellationToken finish) override {
        pictures << picture;
        auto reading = recognizeLeadingText(QString(), characters, std::move(token), std::move(finish));
        co_return co_await std::move(reading);
    }
    QCoro::Task<QString> recognizeText(QString) override { co_return QString(); }
    QCoro::Task<QString> recognizeImageData(QByteArray) override { co_return QString(); }
    QCoro::Task<QString> recognizeLeadingText(QString, qsizetype, CancellationToken token, CancellationToken) override {
        tokens << token;
        try {
            co_await Clock::shared().sleep(std::chrono::hours(1), token);
        } catch (const CancellationError&) {
        }
        co_return QStringLiteral("Invoice");
    }
};

class ScenePrefetchTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        RecordingStateManager::Dependencies deps = dependencies();
        deps.sceneRecognizer = recognizer;
        deps.userProfileSnapshot = [] {
            return std::optional(UserProfileSnapshot{QStringLiteral("Writes invoices"), {}, {}});
        };
        deps.dictionaryTerms = [](int maxTerms) {
            EXPECT_EQ(maxTerms, 200);
            return QList<QString>{QStringLiteral("Ostrel")};
        };
        manager = std::make_unique<RecordingStateManager>(deps);
    }
    void addFrame(QImage picture = {}) {
        DictalineFrame frame;
        frame.id = newUuidUpper();
        frame.reason = DictalineFrame::Reason::start;
        frame.screenshotBase64 = QStringLiteral("aGVsbG8=");
        frames.startTurn();
        frames.append(frame, picture);
    }
    void finish() {
        waitUntil([&] {
            drainMain();
            return manager->scenePrefetch.dictalineScenePrefetchTask &&
                   manager->scenePrefetch.dictalineScenePrefetchTask->isFinished();
        });
        drainMain();
    }
    std::shared_ptr<FixedRecognizer> recognizer = std::make_shared<FixedRecognizer>();
};

TEST_F(ScenePrefetchTest, NoSessionOrNoFrameStartsNothing) {
    addFrame();
    manager->startScenePrefetch();
    EXPECT_FALSE(manager->scenePrefetch.dictalineScenePrefetchID);
    frames.reset();
    manager->beginTranscriptSession(false);
    manager->startScenePrefetch();
    EXPECT_FALSE(manager->scenePrefetch.dictalineScenePrefetchID);
    EXPECT_FALSE(manager->scenePrefetch.dictalineScenePrefetchSessionID);
    EXPECT_FALSE(manager->scenePrefetch.dictalineScenePrefetchTask);
}

TEST_F(ScenePrefetchTest, PostsTheSceneUnderItsIdWithTermsAndProfile) {
    manager->beginTranscriptSession(false);
    addFrame();
    manager->startScenePrefetch();
    const auto id = manager->scenePrefetch.dictalineScenePrefetchID;
    ASSERT_TRUE(id);
    EXPECT_EQ(manager->scenePrefetch.dictalineScenePrefetchSessionID, manager->activeTranscriptSessionID);
    finish();
    ASSERT_TRUE(manager->scenePrefetch.dictalineScenePrefetchInputs);
    EXPECT_EQ(manager->scenePrefetch.dictalineScenePrefetchInputs->screenOcrText, QStringLiteral("Invoice 42"));
    ASSERT_EQ(postedPrefetches.size(), 1);
    const DictalineScenePrefetchRequest& posted = postedPrefetches[0];
    EXPECT_EQ(posted.scenePrefetchID, *id);
    EXPECT_EQ(posted.sessionID, *manager->activeTranscriptSessionID);
    ASSERT_TRUE(posted.context);
    EXPECT_EQ(posted.context->screenOcrText, QStringLiteral("Invoice 42"));
    EXPECT_EQ(posted.context->dictionaryTerms, QList<QString>{QStringLiteral("Ostrel")});
    ASSERT_TRUE(posted.userProfile);
    waitUntil([&] {
        drainMain();
        return !manager->scenePrefetch.dictalineScenePrefetchHTTPTask;
    });
}

TEST_F(ScenePrefetchTest, FramesWithoutTextPostNothing) {
    recognizer->answer.clear();
    manager->beginTranscriptSession(false);
    addFrame();
    manager->startScenePrefetch();
    finish();
    EXPECT_TRUE(manager->scenePrefetch.dictalineScenePrefetchInputs);
    EXPECT_TRUE(postedPrefetches.isEmpty());
}

TEST_F(ScenePrefetchTest, ASecondStartDiscardsTheFirstAndTheSessionEndClearsIt) {
    manager->beginTranscriptSession(false);
    addFrame();
    manager->startScenePrefetch();
    auto first = *manager->scenePrefetch.dictalineScenePrefetchTask;
    const QString firstID = *manager->scenePrefetch.dictalineScenePrefetchID;
    manager->startScenePrefetch();
    const QString second = *manager->scenePrefetch.dictalineScenePrefetchID;
    EXPECT_NE(firstID, second);
    finish();
    waitUntil([&] {
        drainMain();
        return first.isFinished();
    });
    EXPECT_EQ(manager->scenePrefetch.dictalineScenePrefetchID, second);
    for (const auto& request : postedPrefetches) EXPECT_NE(request.scenePrefetchID, firstID);

    manager->endActiveTranscriptSession();
    EXPECT_FALSE(manager->scenePrefetch.dictalineScenePrefetchID);
    EXPECT_FALSE(manager->scenePrefetch.dictalineScenePrefetchInputs);
}

// The scene's window picture is read, and a second turn's start stops the first turn's reading
// of the screen, which the first turn's upload may still wait for.
TEST_F(ScenePrefetchTest, ASecondStartStopsTheFirstOnesReadingOfTheScreen) {
    auto unending = std::make_shared<UnendingRecognizer>();
    RecordingStateManager::Dependencies deps = dependencies();
    deps.sceneRecognizer = unending;
    manager = std::make_unique<RecordingStateManager>(deps);
    manager->beginTranscriptSession(false);
    QImage picture(1600, 900, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    addFrame(picture);
    manager->startScenePrefetch();
    auto first = *manager->scenePrefetch.dictalineScenePrefetchTask;
    ASSERT_TRUE(waitUntil([&] {
        drainMain();
        return unending->tokens.size() == 1;
    }));
    EXPECT_FALSE(unending->tokens[0].isCancelled());
    // The window's picture as captured is what is read.
    ASSERT_EQ(unending->pictures.size(), 1);
    EXPECT_EQ(unending->pictures[0], picture);

    manager->startScenePrefetch();
    EXPECT_TRUE(unending->tokens[0].isCancelled());
    EXPECT_TRUE(waitUntil([&] {
        drainMain();
        return first.isFinished();
    }));
    manager->endActiveTranscriptSession();
    EXPECT_TRUE(unending->tokens.back().isCancelled());
}

} // namespace
} // namespace ostrel::test
