// The small rules of a Quick Answer turn: material ids of a question, the question's
// transcription context, the frame and gaze point of a capture, and saving the question's audio.

#include "RecordingTestSupport.h"

#include "runtime/UserDefaults.h"

#include <QFile>

namespace ostrel::test {
namespace {

using QuickAnswerTurnUtilitiesTest = RecordingFixture;

TEST_F(QuickAnswerTurnUtilitiesTest, AQuestionCarriesTheActiveIdsFollowedByTheTurnsOwnOnce) {
    manager->qaTurn.activeQADictalineMaterialIds = {"a", "b"};
    manager->qaTurn.currentTurnDictalineMaterialIds = {"b", "c"};
    auto ids = manager->quickAnswerMaterialIDs();
    EXPECT_EQ(ids.first, (QList<QString>{"b", "c"}));
    EXPECT_EQ(ids.second, (QList<QString>{"a", "b", "c"}));

    defaults->setBool(QStringLiteral("settings.beta.qaActiveDLIds"), false);
    ids = manager->quickAnswerMaterialIDs();
    EXPECT_EQ(ids.first, (QList<QString>{"b", "c"}));
    EXPECT_EQ(ids.second, (QList<QString>{"b", "c"}));
}

TEST_F(QuickAnswerTurnUtilitiesTest, TheTranscriptionContextNamesTheWindowAndItsTerms) {
    EXPECT_FALSE(RecordingStateManager::transcriptionContext(std::nullopt));
    QAContext onlySelection;
    onlySelection.selectedText = QStringLiteral("some words");
    EXPECT_FALSE(RecordingStateManager::transcriptionContext(onlySelection));

    QAContext context;
    context.windowTitle = QStringLiteral("GitHub pull request");
    context.processName = QStringLiteral("gitHub");
    context.bundleID = QStringLiteral("com.example.term");
    context.selectedText = QStringLiteral("ignored");
    const auto made = RecordingStateManager::transcriptionContext(context);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->appName, context.processName);
    EXPECT_EQ(made->bundleID, context.bundleID);
    EXPECT_EQ(made->windowTitle, context.windowTitle);
    ASSERT_TRUE(made->vocabulary);
    EXPECT_EQ(*made->vocabulary, QList<QString>{QStringLiteral("GitHub")});
    EXPECT_FALSE(made->selectedText);
    EXPECT_FALSE(made->screenOcrText);

    QString many;
    for (int i = 0; i < 20; ++i) many += QStringLiteral("Term%1 ").arg(QChar(u'A' + i));
    context.windowTitle = many;
    EXPECT_EQ(RecordingStateManager::transcriptionContext(context)->vocabulary->size(), 15);
}

TEST_F(QuickAnswerTurnUtilitiesTest, TheActiveFrameAndTheLatestGazePointArePicked) {
    using Kind = QuickAnswerAttentionMaterialKind;
    QuickAnswerAttentionMaterial text{QStringLiteral("t"), Kind::selectedText};
    QuickAnswerAttentionMaterial x{QStringLiteral("x"), Kind::activeWindowFrame};
    QuickAnswerAttentionMaterial y{QStringLiteral("y"), Kind::activeWindowFrame};
    EXPECT_EQ(RecordingStateManager::activeWindowFrameMaterial({text, x, y}, {QStringLiteral("y")})->id, "y");
    EXPECT_EQ(RecordingStateManager::activeWindowFrameMaterial({text, x, y}, {})->id, "x");
    EXPECT_FALSE(RecordingStateManager::activeWindowFrameMaterial({text}, {QStringLiteral("t")}));

    QuickAnswerGazeSample early{1.0, {}, QAPointCodable{0.1, 0.2}};
    QuickAnswerGazeSample later{2.0, {}, std::nullopt};
    QuickAnswerGazeSample tieFirst{1.0, {}, QAPointCodable{0.5, 0.5}};
    EXPECT_EQ(RecordingStateManager::latestWindowGazePoint({early, later})->x, 0.1);
    EXPECT_EQ(RecordingStateManager::latestWindowGazePoint({early, tieFirst})->x, 0.1);
    EXPECT_FALSE(RecordingStateManager::latestWindowGazePoint({later}));
}

TEST_F(QuickAnswerTurnUtilitiesTest, TheQuestionsAudioIsWrittenOnlyWhereTheUserChose) {
    const QString path = dir.filePath("chosen.wav");
    QString suggested;
    std::optional<QString> answer;
    manager->testSaveLocationChooser = [&](const QString& name) {
        suggested = name;
        return answer;
    };
    manager->downloadQuestionAudio("RIFF-1");
    EXPECT_FALSE(QFile::exists(path)); // cancelled
    answer = path;
    manager->downloadQuestionAudio("RIFF-2");
    EXPECT_TRUE(suggested.endsWith(QStringLiteral(".wav")));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("RIFF-2"));
    // A place that cannot be written is passed over quietly.
    answer = dir.filePath("missing/folder/q.wav");
    manager->downloadQuestionAudio("RIFF-3");
    EXPECT_FALSE(QFile::exists(*answer));
}

} // namespace
} // namespace ostrel::test
