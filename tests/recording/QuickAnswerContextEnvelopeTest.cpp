// The envelope a Quick Answer keeps of what its answer was based on, and the images it writes
// beside its history item.

#include "account/Namespace.h"
#include "account/SandboxedFileAccess.h"
#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "recording/RecordingStateManager.h"
#include "runtime/AppPaths.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Kind = QuickAnswerAttentionMaterialKind;

QString jpegBase64(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return QString::fromLatin1(bytes.toBase64());
}

QuickAnswerAttentionMaterial material(const QString& id, Kind kind, std::optional<QString> frameID = std::nullopt) {
    QuickAnswerAttentionMaterial m;
    m.id = id;
    m.kind = kind;
    m.label = id;
    m.frameId = std::move(frameID);
    return m;
}

class QuickAnswerContextEnvelopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        frames.insert("F1", QuickAnswerFrame{});
        frames["F1"].frameId = "F1";
        frames["F1"].imageBase64 = jpegBase64(800, 600);
        frames.insert("F2", frames["F1"]);
        frames["F2"].frameId = "F2";
        QuickAnswerAttentionController::shared().conversationGroupId = "group-1";
    }
    QuickAnswerContextEnvelope assemble(const QList<QuickAnswerAttentionMaterial>& materials,
                                        const std::optional<QuickAnswerAttentionMeta>& meta = std::nullopt,
                                        const QList<QuickAnswerReferencePreview>& previews = {},
                                        const QList<QuickAnswerGazeSample>& samples = {}) {
        QuickAnswerContextEnvelope envelope = RecordingStateManager::assembleQuickAnswerCapture(
            "S", "T", materials, frames, samples, meta, previews, "why?", std::nullopt, std::nullopt, std::nullopt,
            *store, itemID, std::nullopt);
        store->flushIndex(); // its images are written on the store's queue
        return envelope;
    }
    QStringList filesUnder(const QString& root) const {
        QStringList files;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    QTemporaryDir dir;
    std::shared_ptr<HistoryStore> store = std::make_shared<HistoryStore>(
        Namespace::preLoginInstall(), std::make_shared<SandboxedFileAccess>(dir.filePath("ns")));
    const QUuid itemID = QUuid::createUuid();
    QMap<QString, QuickAnswerFrame> frames;
};

TEST_F(QuickAnswerContextEnvelopeTest, CraftedIdsNeverWriteOutsideTheItemsFolderNorOverEachOther) {
    QuickAnswerReferencePreview slash{QString("fig/1"), std::nullopt, frames["F1"].imageBase64};
    QuickAnswerReferencePreview colon{QString("fig:1"), std::nullopt, frames["F1"].imageBase64};
    QuickAnswerReferencePreview empty{QString(""), std::nullopt, frames["F1"].imageBase64};
    QuickAnswerReferencePreview broken{QString("bad"), std::nullopt, QString("not base64!")};
    const QuickAnswerContextEnvelope envelope =
        assemble({material("../../escape", Kind::manualScreenshot, QString("F1")),
                  material("a/b", Kind::manualScreenshot, QString("F1")),
                  material("a\\b", Kind::manualScreenshot, QString("F2")),
                  material("nowhere", Kind::manualScreenshot, QString("F9"))},
                 std::nullopt, {slash, colon, empty, broken});

    // Everything lands in the item's own folder, one file per image.
    const QString folder = store->itemFolder(itemID);
    EXPECT_EQ(filesUnder(store->historyBaseDir()).size(), 5);
    for (const QString& file : filesUnder(store->historyBaseDir()))
        EXPECT_TRUE(file.startsWith(QDir(store->historyBaseDir()).relativeFilePath(folder) + "/"))
            << file.toStdString();
    ASSERT_TRUE(envelope.evidenceItems);
    const auto& items = *envelope.evidenceItems;
    QSet<QString> names;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(items[i].imageFilename) << i;
        EXPECT_TRUE(AppPaths::isBareName(*items[i].imageFilename));
        EXPECT_TRUE(QFile::exists(folder + "/" + *items[i].imageFilename));
        names.insert(*items[i].imageFilename);
        EXPECT_EQ(items[i].provenance, QStringLiteral("manual_screenshot"));
    }
    EXPECT_EQ(names.size(), 3) << "ids that come out alike keep their own files";
    EXPECT_FALSE(items[3].imageFilename) << "a frame that is not there";
    EXPECT_FALSE(items[3].provenance);

    ASSERT_TRUE(envelope.referencePreviewFilenames);
    const QMap<QString, QString>& previews = *envelope.referencePreviewFilenames;
    EXPECT_EQ(previews.keys(), (QStringList{"fig/1", "fig:1"}));
    EXPECT_EQ(previews["fig/1"], QStringLiteral("qa_ref_fig_1.jpg"));
    EXPECT_NE(previews["fig:1"], previews["fig/1"]);
    EXPECT_TRUE(QFile::exists(folder + "/" + previews["fig:1"]));
}

TEST_F(QuickAnswerContextEnvelopeTest, TheUsedActiveWindowGetsTheFileAndTheGazePoint) {
    auto gaze = material("g", Kind::gazeFrame, QString("F2"));
    gaze.gazeHint = GazeHint{};
    gaze.gazeHint->centerNorm = {0.5, 0.5};
    auto text = material("s", Kind::selectedText);
    text.text = QString(9000, u'x');
    QuickAnswerAttentionMeta meta;
    meta.usedMaterialIds = {"w2", "g"};
    meta.refinedQuestion = "Why so?";
    const QuickAnswerContextEnvelope envelope =
        assemble({material("w1", Kind::activeWindowFrame, QString("F1")),
                  material("w2", Kind::activeWindowFrame, QString("F2")), gaze, text},
                 meta);
    const auto& items = *envelope.evidenceItems;
    EXPECT_EQ(items[0].provenance, QStringLiteral("frame_not_persisted"));
    EXPECT_FALSE(items[0].imageFilename);
    EXPECT_EQ(items[1].imageFilename, QStringLiteral("qa_active_window.jpg"));
    EXPECT_EQ(items[1].provenance, QStringLiteral("window_frame"));
    ASSERT_TRUE(items[1].gazePoint);
    EXPECT_DOUBLE_EQ(items[1].gazePoint->x, 0.5) << "the hint on the chosen window's frame";
    EXPECT_EQ(items[2].provenance, QStringLiteral("gaze_crop"));
    EXPECT_EQ(items[2].imageFilename, QStringLiteral("qa_evi_g.jpg"));
    EXPECT_EQ(items[3].textPreview->size(), 8000);
    EXPECT_EQ((QList<bool>{*items[0].isUsed, *items[1].isUsed, *items[2].isUsed, *items[3].isUsed}),
              (QList<bool>{false, true, true, false}));
    EXPECT_EQ(envelope.activeWindowFramePath, QStringLiteral("qa_active_window.jpg"));
    EXPECT_EQ(envelope.refinedQuestion, QStringLiteral("Why so?"));
    EXPECT_EQ(envelope.conversationGroupId, QStringLiteral("group-1"));
    EXPECT_EQ(envelope.rawQuestion, QStringLiteral("why?"));

    // With the memory switch off the window frame is not kept; the rest still is.
    UserDefaults::standard().setBool(MemoryLink::enabledKey, false);
    const QuickAnswerContextEnvelope off = assemble({material("w1", Kind::activeWindowFrame, QString("F1")), gaze});
    EXPECT_FALSE(off.activeWindowFramePath);
    EXPECT_EQ(off.evidenceItems->at(0).provenance, QStringLiteral("frame_not_persisted"));
    EXPECT_EQ(off.evidenceItems->at(1).imageFilename, QStringLiteral("qa_evi_g.jpg"));
    EXPECT_TRUE(*off.evidenceItems->at(1).isUsed) << "without the backend's word a gaze frame counts as used";
    EXPECT_FALSE(off.usedMaterialIds);
}

TEST_F(QuickAnswerContextEnvelopeTest, WithoutMaterialsTheGazePointComesFromTheLatestSample) {
    QuickAnswerGazeSample early, tieFirst, tieSecond, blind;
    early.t = 1;
    early.windowNorm = QAPointCodable{0.1, 0.1};
    tieFirst.t = 3;
    tieFirst.windowNorm = QAPointCodable{0.3, 0.3};
    tieSecond.t = 3;
    tieSecond.windowNorm = QAPointCodable{0.9, 0.9};
    blind.t = 5;
    const QuickAnswerContextEnvelope envelope = assemble({}, std::nullopt, {}, {early, tieFirst, tieSecond, blind});
    EXPECT_FALSE(envelope.evidenceItems);
    EXPECT_FALSE(envelope.activeWindowFramePath);
    EXPECT_FALSE(envelope.referencePreviewFilenames);
    ASSERT_TRUE(envelope.gazePointAtQuestion);
    EXPECT_DOUBLE_EQ(envelope.gazePointAtQuestion->x, 0.3);
    EXPECT_FALSE(QDir(store->itemFolder(itemID)).exists()) << "nothing to write, no folder";
}

// Images that cannot be written (a folder stands in each one's place) are named neither by the
// index, even one written before the GUI thread has heard, nor by the item's envelope after.
TEST_F(QuickAnswerContextEnvelopeTest, ImagesThatCouldNotBeWrittenAreNamedByNoIndexNorByTheItem) {
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, "why?", QDateTime::currentDateTimeUtc());
    item.id = itemID;
    store->addItem(item);
    const QDir folder(store->itemFolder(itemID));
    for (const char* name : {"qa_active_window.jpg", "qa_evi_g.jpg", "qa_ref_fig.jpg"})
        ASSERT_TRUE(QDir().mkpath(folder.filePath(name)));
    auto gaze = material("g", Kind::gazeFrame, QString("F2"));
    gaze.gazeHint = GazeHint{};
    gaze.gazeHint->centerNorm = {0.5, 0.5};
    QuickAnswerAttentionMeta meta;
    meta.usedMaterialIds = {"w", "g"};
    const QuickAnswerContextEnvelope envelope =
        assemble({material("w", Kind::activeWindowFrame, QString("F1")), gaze}, meta,
                 {{QString("fig"), std::nullopt, frames["F1"].imageBase64}});
    ASSERT_EQ(envelope.activeWindowFramePath, QStringLiteral("qa_active_window.jpg")) << "named until written";
    store->updateQuickAnswerContextEnvelope(itemID, envelope);
    ASSERT_TRUE(store->flushIndex());

    const auto check = [](const QJsonObject& stored) {
        EXPECT_FALSE(stored.contains("activeWindowFramePath"));
        EXPECT_FALSE(stored.contains("referencePreviewFilenames"));
        const QJsonArray evidence = stored.value("evidenceItems").toArray();
        ASSERT_EQ(evidence.size(), 2);
        EXPECT_EQ(evidence[0].toObject().value("provenance").toString(), "frame_not_persisted");
        EXPECT_EQ(evidence[1].toObject().value("provenance").toString(), "gaze_crop");
        for (const QJsonValue& e : evidence) EXPECT_FALSE(e.toObject().contains("imageFilename"));
    };
    QFile index(store->indexPath());
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    check(QJsonDocument::fromJson(index.readAll())
              .array()
              .at(0)
              .toObject()
              .value("quickAnswerContextEnvelope")
              .toObject());
    test::drainMain();
    check(store->items->first().quickAnswerContextEnvelope->toJson());
}

} // namespace
} // namespace ostrel
