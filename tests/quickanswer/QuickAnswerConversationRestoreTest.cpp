#include "quickanswer/QuickAnswerConversationRestore.h"

#include "account/Namespace.h"
#include "account/StateFileWriter.h"
#include "history/HistoryStore.h"
#include "providers/QuickAnswerConversationBindingStore.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QuickAnswerEvidenceItem evidence(const QString& id, const QString& kind, std::optional<QString> image = {}) {
    QuickAnswerEvidenceItem e;
    e.id = id;
    e.kind = kind;
    e.imageFilename = std::move(image);
    return e;
}

TEST(QuickAnswerConversationRestoreTest, ChipImagesAreReadOnlyFromBareNamesInTheItemsFolder) {
    QTemporaryDir dir;
    AppPaths::setTestRoot(dir.path());
    auto defaults = std::make_shared<UserDefaults>(dir.filePath("defaults.json"));
    auto clock = std::make_shared<ManualClock>();
    DiskStateFileWriter writer;
    HistoryStore store(Namespace::user(QUuid::createUuid()), nullptr, &writer, clock.get(), defaults.get());
    const QUuid itemID = QUuid::createUuid();
    const QString folder = store.itemFolder(itemID);
    writeFile(folder + "/shot.png", "inside");
    writeFile(folder + "/sub/deeper.png", "nested");
    writeFile(store.historyBaseDir() + "/secret.png", "outside");

    struct Case {
        QString name;
        std::optional<QString> image; // the chip's image, as text
    };
    const Case cases[] = {
        {"shot.png", QString::fromLatin1(QByteArray("inside").toBase64())},
        {"../secret.png", std::nullopt},
        {store.historyBaseDir() + "/secret.png", std::nullopt},
        {"sub/deeper.png", std::nullopt},
        {"sub\\deeper.png", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"missing.png", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto chip = restoredChip(evidence("s", "manual_screenshot", c.name), itemID, &store);
        ASSERT_TRUE(chip) << c.name.toStdString();
        EXPECT_EQ(chip->imageBase64, c.image) << c.name.toStdString();
    }
    EXPECT_FALSE(restoredChip(evidence("s", "manual_screenshot", QString("shot.png")), itemID, nullptr)->imageBase64)
        << "without a store nothing is read";
    ServiceRegistry::instance().reset();
}

TEST(QuickAnswerConversationRestoreTest, OnlySelectionsAndScreenshotsMakeChips) {
    for (const char* kind : {"gaze_frame", "active_window_frame", "something_new"})
        EXPECT_FALSE(restoredChip(evidence("x", kind), QUuid::createUuid(), nullptr)) << kind;
    QuickAnswerEvidenceItem noKind;
    noKind.id = "x";
    EXPECT_FALSE(restoredChip(noKind, QUuid::createUuid(), nullptr));

    QuickAnswerEvidenceItem text = evidence("sel-1", "selected_text");
    text.textPreview = "preview";
    text.isUsed = true;
    const auto chip = restoredChip(text, QUuid::createUuid(), nullptr);
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->label, QStringLiteral("sel-1")) << "no label: its id";
    EXPECT_EQ(chip->kind, QuickAnswerAttentionMaterialKind::selectedText);
    EXPECT_EQ(chip->textPreview, QStringLiteral("preview"));
    EXPECT_EQ(chip->usage, ChipUsageState::used);
    text.isUsed.reset();
    EXPECT_EQ(restoredChip(text, QUuid::createUuid(), nullptr)->usage, ChipUsageState::notUsed);
}

TEST(QuickAnswerConversationRestoreTest, EffectiveEnvelopeAndRetryQuestion) {
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, "why?", QDateTime::currentDateTimeUtc());
    item.selectedText = "sel";
    EXPECT_EQ(effectiveQuickAnswerContextEnvelope(item).turnId, uuidUpper(item.id));
    EXPECT_FALSE(effectiveQuickAnswerContextEnvelope(item).sessionId);

    QuickAnswerDeliveryRecord::Destination destination;
    destination.conversationID = "conv";
    destination.conversationGroupID = "group";
    item.quickAnswerDelivery = QuickAnswerDeliveryRecord::make("turn-9", destination, QDateTime::currentDateTimeUtc());
    const QuickAnswerContextEnvelope made = effectiveQuickAnswerContextEnvelope(item);
    EXPECT_EQ(made.schemaVersion, 1);
    EXPECT_EQ(made.sessionId, QStringLiteral("conv"));
    EXPECT_EQ(made.conversationGroupId, QStringLiteral("group"));
    EXPECT_EQ(made.turnId, QStringLiteral("turn-9"));
    EXPECT_EQ(made.rawQuestion, QStringLiteral("why?"));
    EXPECT_EQ(made.selectedText, QStringLiteral("sel"));

    QuickAnswerContextEnvelope stored;
    stored.rawQuestion = "why?";
    stored.refinedQuestion = "Why is it so?";
    item.quickAnswerContextEnvelope = stored;
    EXPECT_EQ(effectiveQuickAnswerContextEnvelope(item).turnId, std::nullopt) << "the stored one as it is";

    using R = std::pair<QString, std::optional<QString>>;
    EXPECT_EQ(retryQuestion(item, QString("  \n")), (R{"why?", "Why is it so?"}));
    EXPECT_EQ(retryQuestion(item, QString(" how? ")), (R{"how?", std::nullopt}));
    item.text = "why exactly?";
    EXPECT_EQ(retryQuestion(item, std::nullopt), (R{"why exactly?", std::nullopt})) << "edited after it was stored";
    item.text = "  ";
    EXPECT_EQ(retryQuestion(item, std::nullopt), (R{"why?", "Why is it so?"}));
}

class ConversationRestore : public ::testing::Test {
protected:
    void SetUp() override {
        AppPaths::setTestRoot(dir.path());
        ServiceRegistry::instance().install<UserDefaults>(defaults);
    }
    void TearDown() override { ServiceRegistry::instance().reset(); }

    HistoryItem turn(int at, const QString& question, const std::optional<QString>& turnID,
                     const std::optional<QuickAnswerModelSelection>& selection = std::nullopt) {
        HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, question,
                                             QDateTime::fromSecsSinceEpoch(1'700'000'000 + at, Qt::UTC));
        item.answer = "answer to " + question;
        if (turnID) {
            QuickAnswerDeliveryRecord::Destination destination;
            destination.providerID = selection ? selection->providerID : QuickAnswerProviderID::ostrelBackend;
            destination.selection = selection;
            destination.conversationID = "conv";
            destination.conversationGroupID = "group";
            QuickAnswerDeliveryRecord record = QuickAnswerDeliveryRecord::make(*turnID, destination, item.timestamp);
            record.apply(QuickAnswerDeliveryRecord::Event::completed(), item.timestamp);
            item.quickAnswerDelivery = record;
            QuickAnswerContextEnvelope envelope;
            envelope.turnId = turnID;
            item.quickAnswerContextEnvelope = envelope;
        }
        return item;
    }
    static QStringList turnIDs(const QuickAnswerConversationViewModel& viewModel) {
        QStringList ids;
        for (const auto& t : viewModel.turns.get()) ids << t.id;
        return ids;
    }

    QTemporaryDir dir;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir.filePath("defaults.json"));
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DiskStateFileWriter writer;
    const QuickAnswerModelSelection codex{QuickAnswerProviderID::codex, "gpt-5", "GPT-5", std::nullopt};
};

TEST_F(ConversationRestore, NothingToRestoreWithoutAQuickAnswerItemHoldingAnEnvelopeOrARecord) {
    HistoryItem transcript = HistoryItem::make(HistoryItem::ItemType::transcript, "t", QDateTime::currentDateTimeUtc());
    transcript.quickAnswerContextEnvelope = QuickAnswerContextEnvelope();
    EXPECT_FALSE(QuickAnswerConversationViewModel::restore({}, nullptr));
    EXPECT_FALSE(QuickAnswerConversationViewModel::restore({transcript}, nullptr));
    EXPECT_FALSE(QuickAnswerConversationViewModel::restore({transcript, turn(1, "bare", std::nullopt)}, nullptr));
    EXPECT_FALSE(defaults->object(QuickAnswerConversationBindingStore::defaultsKey)) << "nothing was written";
}

TEST_F(ConversationRestore, TurnsComeOldestFirstWithTheirStoredDeliveryAndNothingStreams) {
    HistoryItem first = turn(10, "first?", QString("T1"));
    HistoryItem later = turn(30, "later?", QString("T2"));
    HistoryItem again = turn(40, "again?", QString("T2")); // the same turn asked again
    again.quickAnswerDelivery->stage = QuickAnswerDeliveryRecord::Stage::answering;
    again.quickAnswerStatus.reset();
    HistoryItem bare = turn(20, "bare?", std::nullopt);
    HistoryItem failed = turn(50, "failed?", QString("T3"));
    failed.quickAnswerDelivery.reset();
    failed.answer = "QuickAnswer failed. Please try again.";
    HistoryItem transcript = HistoryItem::make(HistoryItem::ItemType::transcript, "not a turn",
                                               QDateTime::fromSecsSinceEpoch(1'700'000'005, Qt::UTC));

    const auto viewModel =
        QuickAnswerConversationViewModel::restore({again, later, transcript, bare, first, failed}, nullptr);
    ASSERT_TRUE(viewModel);
    EXPECT_EQ(viewModel->sessionId.get(), QStringLiteral("group")) << "the oldest item's conversation";
    EXPECT_EQ(turnIDs(*viewModel), (QStringList{"T1", uuidUpper(bare.id), "T2", "T3"}));
    const auto& turns = viewModel->turns.get();
    EXPECT_EQ(turns[2].question, QStringLiteral("again?")) << "the later item of a turn wins";
    EXPECT_EQ(turns[2].streamVM->answer.get(), QStringLiteral("answer to again?"));
    EXPECT_EQ(turns[2].streamVM->restoredDeliveryStatusKey.get(), QStringLiteral("qa.delivery.answering"));
    EXPECT_EQ(turns[0].streamVM->restoredDeliveryStatusKey.get(), std::nullopt);
    EXPECT_EQ(turns[3].streamVM->answer.get(), QString()) << "a failed answer without status is not shown as one";
    EXPECT_FALSE(viewModel->isStreaming.get());
    for (const auto& t : turns) EXPECT_FALSE(t.streamVM->isStreaming.get()) << t.id.toStdString();
    EXPECT_EQ(viewModel->modelMode.get(), QuickAnswerModelMode::automatic);
    EXPECT_EQ(viewModel->modelSelection->providerID, QuickAnswerProviderID::ostrelBackend);
    EXPECT_EQ(viewModel->preferredDestinationTitle.get(), QStringLiteral("first?"));

    // A later change of a restored record redraws the conversation.
    int redraws = 0;
    QObject::connect(viewModel.get(), &ObservableObject::changed, [&] { ++redraws; });
    turns[0].streamVM->deliveryRecord.set(std::nullopt);
    EXPECT_EQ(redraws, 1);
}

TEST_F(ConversationRestore, TheNewestRecordGivesTitleSelectionAndTheSessionToContinue) {
    HistoryItem older = turn(10, "older?", QString("T1"), codex);
    HistoryItem newer = turn(20, "newer?", QString("T2"), codex);
    newer.quickAnswerDelivery->actualSelection =
        QuickAnswerModelSelection{QuickAnswerProviderID::codex, "gpt-5-mini", "GPT-5 mini", std::nullopt};
    newer.quickAnswerDelivery->destination.title = "Refactor plan";
    newer.quickAnswerDelivery->destination.existingSessionID = "thread-7";
    newer.quickAnswerDelivery->destination.workspacePath = "/work/space";

    const auto viewModel = QuickAnswerConversationViewModel::restore({newer, older}, nullptr);
    ASSERT_TRUE(viewModel);
    EXPECT_EQ(viewModel->modelMode.get(), QuickAnswerModelMode::manual);
    EXPECT_EQ(viewModel->modelSelection->modelID, QStringLiteral("gpt-5-mini"));
    EXPECT_EQ(viewModel->preferredDestinationTitle.get(), QStringLiteral("Refactor plan"));
    EXPECT_EQ(viewModel->providerSessionID.get(), QStringLiteral("thread-7"));
    EXPECT_EQ(viewModel->turns->at(0).attribution->selection, codex);
    const auto binding = QuickAnswerConversationBindingStore::binding("group", *defaults);
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->threadID, QStringLiteral("thread-7"));
    EXPECT_EQ(binding->workspacePath, QStringLiteral("/work/space"));
}

TEST_F(ConversationRestore, ChipsOfARestoredTurnReadOnlyTheirOwnFiles) {
    HistoryStore store(Namespace::user(QUuid::createUuid()), nullptr, &writer, clock.get(), defaults.get());
    HistoryItem item = turn(10, "what is this?", QString("T1"));
    writeFile(store.itemFolder(item.id) + "/shot.png", "inside");
    writeFile(store.historyBaseDir() + "/secret.png", "outside");
    item.quickAnswerContextEnvelope->evidenceItems =
        QList{evidence("a", "manual_screenshot", QString("shot.png")),
              evidence("b", "manual_screenshot", QString("../secret.png")), evidence("c", "gaze_frame")};

    const auto viewModel = QuickAnswerConversationViewModel::restore({item}, &store);
    ASSERT_TRUE(viewModel);
    const QList<QuickAnswerMaterialChip> chips = viewModel->turns->at(0).chips;
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips[0].imageBase64, QString::fromLatin1(QByteArray("inside").toBase64()));
    EXPECT_EQ(chips[1].id, QStringLiteral("b"));
    EXPECT_FALSE(chips[1].imageBase64) << "a name leading out of the item's folder is never read";
}

} // namespace
} // namespace ostrel::test
