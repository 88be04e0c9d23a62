#include "quickanswer/QuickAnswerConversationRestore.h"

#include "account/Namespace.h"
#include "account/StateFileWriter.h"
#include "history/HistoryStore.h"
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

} // namespace
} // namespace ostrel::test
