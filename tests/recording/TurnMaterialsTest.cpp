// What a turn's selections, files and downloads become: selected text new, revised in place or
// replaced, judged against each window's baseline; images copied and read, with late readings
// of a replaced job dropped; downloaded text files within their size; and the events sent.

#include "recording/RecordingTestSupport.h"

#include "backend/DictalineMaterialEventQueue.h"
#include "platform/Devices.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/TextRecognizer.h"
#include "runtime/AppPaths.h"
#include "runtime/AsyncChannel.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {
namespace {

using Kind = DLMaterialType::Kind;

// Each reading waits until the test answers it.
class ScriptedRecognizer final : public TextRecognizer {
public:
    QCoro::Task<QString> recognizeText(QString path) override {
        ADD_FAILURE() << "read by its path: " << path.toStdString();
        co_return QString();
    }
    QCoro::Task<QString> recognizeImageData(QByteArray image) override {
        const auto answer = std::make_shared<AsyncChannel<QString>>();
        calls.push_back({image, answer});
        auto next = answer->next();
        const std::optional<QString> text = co_await std::move(next);
        co_return text.value_or(QString());
    }
    struct Call {
        QByteArray image;
        std::shared_ptr<AsyncChannel<QString>> answer;
    };
    std::vector<Call> calls;
};

class TurnMaterialsTest : public test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        installMaterialEventQueue(sender);
        previousRecognizer = Platform::shared().devices().installedTextRecognizer();
        Platform::shared().devices().setTextRecognizer(recognizer);
        notes = desktop().launch(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    }
    void TearDown() override {
        for (const auto& call : recognizer->calls) call.answer->finish();
        Platform::shared().devices().setTextRecognizer(previousRecognizer);
        RecordingFixture::TearDown();
    }
    // A dictation turn; with the tracker off, the window already has an empty baseline.
    void startTurn(bool spatial, bool tracker = false) {
        manager->selectionTracking.transcriptSelectionTrackerActive = tracker;
        manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = spatial;
        manager->beginTranscriptSession(false);
        if (spatial) manager->beginDictalineMaterialMutations(session());
        manager->recordingMode.set(RecordingMode::transcript);
        manager->recordingStartTime = clock->now();
        manager->isRecording.set(true);
        manager->recordTranscriptSelectionBaseline(SelectionCapturePolicy::dictation());
        manager->selectionTracking.transcriptSelectionBaselines.insert(QStringLiteral("Notes #7"), std::nullopt);
        test::drainMain();
    }
    QString session() const { return *manager->activeTranscriptSessionID; }
    SelectionSnapshot selection(const QString& text, std::optional<SelectionGestureToken> token = std::nullopt,
                                SelectionSource source = SelectionSource::ax,
                                const QString& window = QStringLiteral("Notes — Draft #7"),
                                const QString& bundleID = QStringLiteral("com.apple.Notes")) const {
        SelectionSnapshot s{text, notes, bundleID, window, clock->now(), source};
        s.selectionGestureToken = token;
        return s;
    }
    QList<DLMaterial> materials() const { return manager->materialSession.dictalineSessionCoordinator.materials(); }
    QStringList texts() const {
        QStringList out;
        for (const DLMaterial& m : materials()) out << m.type.text;
        return out;
    }
    // The debounce passes and the uploads come back.
    void upload() {
        test::drainMain();
        advance(0.4);
        test::drainMain();
    }
    QString writeFile(const QString& folder, const QString& name, const QByteArray& bytes) {
        EXPECT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    bool waitForMaterials(int count) {
        return test::waitUntil([&] {
            test::drainMain();
            return materials().size() >= count;
        });
    }

    std::shared_ptr<test::ProcessedMaterialSender> sender = std::make_shared<test::ProcessedMaterialSender>();
    std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();
    std::shared_ptr<TextRecognizer> previousRecognizer;
    qint64 notes = 0;
};

TEST_F(TurnMaterialsTest, ARevisionIsKeptInPlaceForItsGestureAndReplacesTheMaterialWithoutOne) {
    const SelectionGestureToken one{QUuid::createUuid()}, two{QUuid::createUuid()};
    struct Case {
        const char* name;
        bool spatial;
        std::optional<SelectionGestureToken> first, second;
        double later;
        const char* secondText;
        QStringList expected;
        bool sameID;
    };
    const Case cases[] = {
        {"without spatial annotations a revision replaces it",
         false,
         {},
         {},
         1.0,
         "the quick brown fox jumps",
         {"the quick brown fox jumps"},
         false},
        {"one gesture adjusting its selection revises in place",
         true,
         one,
         one,
         1.0,
         "the quick brown fox jumps",
         {"the quick brown fox jumps"},
         true},
        {"another gesture adds a material",
         true,
         one,
         two,
         1.0,
         "the quick brown fox jumps",
         {"the quick brown fox", "the quick brown fox jumps"},
         false},
        {"a spatial selection without a gesture replaces one without",
         true,
         {},
         {},
         1.0,
         "the quick brown fox jumps",
         {"the quick brown fox jumps"},
         false},
        {"more than 3 s later it is one more",
         false,
         {},
         {},
         3.5,
         "the quick brown fox jumps",
         {"the quick brown fox", "the quick brown fox jumps"},
         false},
        {"unrelated text is one more",
         false,
         {},
         {},
         1.0,
         "something else entirely",
         {"the quick brown fox", "something else entirely"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startTurn(c.spatial);
        manager->captureSelectionMaterial(selection(QStringLiteral("the quick brown fox"), c.first));
        ASSERT_EQ(materials().size(), 1);
        const DLMaterial first = materials()[0];
        advance(c.later);
        manager->captureSelectionMaterial(selection(QString::fromUtf8(c.secondText), c.second));
        EXPECT_EQ(texts(), c.expected);
        EXPECT_EQ(manager->dictalineMaterials.get(), materials());
        const DLMaterial last = materials().last();
        EXPECT_EQ(last.id == first.id, c.sameID);
        if (c.sameID) {
            EXPECT_EQ(last.capturedAt, first.capturedAt);
            EXPECT_GT(*last.availableAt, *first.availableAt);
            EXPECT_EQ(
                manager->materialSession.dictalineSessionCoordinator.materialRevisions().value(uuidUpper(first.id)),
                1u);
        }
    }
}

TEST_F(TurnMaterialsTest, ARevisedSelectionIsSentAgainWithItsRevisionAndAReplacedOneIsWithdrawn) {
    const SelectionGestureToken gesture{QUuid::createUuid()};
    startTurn(true);
    manager->captureSelectionMaterial(selection(QStringLiteral("grow this line"), gesture));
    upload();
    advance(0.5);
    manager->captureSelectionMaterial(selection(QStringLiteral("grow this line a bit"), gesture));
    advance(0.5);
    manager->captureSelectionMaterial(selection(QStringLiteral("grow this line a bit more"), gesture));
    upload();
    ASSERT_EQ(materials().size(), 1);
    const QString id = uuidUpper(materials()[0].id);
    EXPECT_EQ(manager->materialSession.dictalineSessionCoordinator.materialRevisions().value(id), 2u);
    ASSERT_FALSE(sender->sent.isEmpty());
    EXPECT_EQ(sender->sent.first().selectedText->text, QStringLiteral("grow this line"));
    EXPECT_EQ(sender->sent.last().materialID, id);
    EXPECT_EQ(sender->sent.last().selectedText->text, QStringLiteral("grow this line a bit more"));
    // The processed answer is kept for the request and as the material's descriptor.
    EXPECT_EQ(manager->materialSession.dictalineMaterialReplayEvents.value(id).selectedText->text,
              QStringLiteral("grow this line a bit more"));
    EXPECT_TRUE(manager->materialSession.dictalineSessionCoordinator.renderDescriptors().contains(id));

    // Without spatial annotations the replaced material's pending event never goes out.
    startTurn(false);
    sender->sent.clear();
    manager->captureSelectionMaterial(selection(QStringLiteral("first version of it")));
    const QString replaced = uuidUpper(materials()[0].id);
    manager->captureSelectionMaterial(selection(QStringLiteral("first version of it, longer")));
    upload();
    ASSERT_EQ(sender->sent.size(), 1);
    EXPECT_NE(sender->sent[0].materialID, replaced);
    EXPECT_FALSE(manager->materialSession.dictalineMaterialReplayEvents.contains(replaced));
}

TEST_F(TurnMaterialsTest, SelectionsAreJudgedAgainstTheirWindowsBaseline) {
    struct Step {
        double at; // seconds after the baseline of a new window was taken
        const char* text;
        SelectionSource source;
        const char* bundleID;
        bool material;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the first selection in a window is its baseline", {{0, "was here before", SelectionSource::ax, "x", false}}},
        {"an explicit copy is always a material",
         {{0, "copied on purpose", SelectionSource::clipboardCopy, "x", true}}},
        {"a lone mark is no selection, three are",
         {{0, ".", SelectionSource::ax, "x", false},
          {0, "a first line", SelectionSource::ax, "x", false},
          {0, "...", SelectionSource::ax, "x", true}}},
        {"a polled selection soon after an empty baseline is still baseline",
         {{0, "", SelectionSource::ax, "x", false}, {1.0, "polled text", SelectionSource::polling, "x", false}}},
        {"later it is a material",
         {{0, "", SelectionSource::ax, "x", false}, {1.2, "polled text", SelectionSource::polling, "x", true}}},
        {"in a terminal only half a second counts",
         {{0, "", SelectionSource::ax, "x", false},
          {0.6, "polled text", SelectionSource::polling, "com.apple.Terminal", true}}},
        {"the baseline's own text is no material",
         {{0, "same words", SelectionSource::ax, "x", false}, {0.2, "same words", SelectionSource::ax, "x", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startTurn(false);
        const QString window = QStringLiteral("Mail — Inbox #3");
        double now = 0;
        int expected = 0;
        for (const Step& step : c.steps) {
            advance(step.at - now);
            now = step.at;
            if (QString::fromUtf8(step.text).isEmpty()) {
                manager->captureTranscriptSelectionBaseline(window); // no selection in the window
                continue;
            }
            manager->captureSelectionMaterial(
                selection(QString::fromUtf8(step.text), std::nullopt, step.source, window, step.bundleID));
            expected += step.material ? 1 : 0;
            EXPECT_EQ(materials().size(), expected) << step.text;
        }
    }

    // Only dictation and Quick Answer turns take selections.
    startTurn(false);
    manager->recordingMode.set(RecordingMode::prompt);
    manager->captureSelectionMaterial(selection(QStringLiteral("prompt words")));
    EXPECT_TRUE(materials().isEmpty());
}

TEST_F(TurnMaterialsTest, AGestureClosesWithItsMaterialAndAnOrdinarySelectionWaitsMeanwhile) {
    startTurn(true);
    const SelectionGestureToken gesture{QUuid::createUuid()};
    manager->handleDictalineSelectionGesture({gesture, SelectionGesturePhase::began, std::nullopt});
    EXPECT_EQ(manager->spatialAnnotations.pendingDictalineSelectionGestureToken, gesture);
    // While the gesture is open an ordinary selection is the annotation's, not a material.
    EXPECT_TRUE(manager->shouldSuppressOrdinarySelection(selection(QStringLiteral("stray"))));
    manager->captureSelectionMaterial(selection(QStringLiteral("stray words")));
    EXPECT_TRUE(materials().isEmpty());

    manager->captureSelectionMaterial(selection(QStringLiteral("gesture words"), gesture));
    ASSERT_EQ(materials().size(), 1);
    EXPECT_EQ(manager->spatialAnnotations.pendingDictalineSelectionGestureToken, gesture) << "not ended yet";
    manager->handleDictalineSelectionGesture({gesture, SelectionGesturePhase::ended, CGPoint{40, 60}});
    EXPECT_FALSE(manager->spatialAnnotations.pendingDictalineSelectionGestureToken);
    EXPECT_EQ(manager->spatialAnnotations.dictalineSelectionAnchorPointsByGestureToken.value(gesture), QPointF(40, 60));

    // A gesture that ends before its material waits for it, and its anchor goes to the material.
    const SelectionGestureToken next{QUuid::createUuid()};
    manager->handleDictalineSelectionGesture({next, SelectionGesturePhase::began, std::nullopt});
    manager->handleDictalineSelectionGesture({next, SelectionGesturePhase::ended, CGPoint{5, 6}});
    EXPECT_EQ(manager->spatialAnnotations.pendingDictalineSelectionGestureToken, next);
    manager->captureSelectionMaterial(selection(QStringLiteral("an unrelated second selection"), next));
    ASSERT_EQ(materials().size(), 2);
    EXPECT_FALSE(manager->spatialAnnotations.pendingDictalineSelectionGestureToken);
    EXPECT_EQ(manager->spatialAnnotations.dictalineAnnotationSelectionAnchorPointsByMaterialID.value(materials()[1].id),
              QPointF(5, 6));

    // A Quick Answer turn ignores gestures.
    manager->recordingMode.set(RecordingMode::qa);
    manager->handleDictalineSelectionGesture({SelectionGestureToken::make(), SelectionGesturePhase::began, {}});
    EXPECT_FALSE(manager->spatialAnnotations.pendingDictalineSelectionGestureToken);
}

TEST_F(TurnMaterialsTest, ARemovedSelectionIsItsWindowsBaselineAndTakesAnIdenticalPendingOneWithIt) {
    startTurn(false);
    const SelectionSnapshot chosen = selection(QStringLiteral("words to drop"));
    manager->captureSelectionMaterial(chosen);
    ASSERT_EQ(materials().size(), 1);
    manager->selectionTracking.pendingTranscriptSelectionSnapshot = chosen;
    const auto removal = manager->materialSession.dictalineSessionCoordinator.removeMaterial(materials()[0].id);
    ASSERT_TRUE(removal);
    manager->materialSession.dictalineSessionCoordinator.applyRemoval(*removal);
    manager->applyMaterialRemoval(*removal, false);
    EXPECT_FALSE(manager->selectionTracking.pendingTranscriptSelectionSnapshot);
    // Seen again, the same selection does not come back.
    manager->captureSelectionMaterial(chosen);
    EXPECT_TRUE(materials().isEmpty());
}

TEST_F(TurnMaterialsTest, TextSelectedInTheQuickAnswerWindowJoinsItsConversationsTurnOnce) {
    attention.setQAConversationID(QStringLiteral("CONV"));
    // Not recording: kept for the conversation's next Quick Answer recording.
    manager->handleQuickAnswerWindowSelection(QStringLiteral("  kept for later \n"), QStringLiteral("CONV"));
    manager->handleQuickAnswerWindowSelection(QStringLiteral("another conversation's"), QStringLiteral("OTHER"));
    startTurn(false);
    manager->recordingMode.set(RecordingMode::qa);
    manager->adoptPendingQuickAnswerSelection();
    EXPECT_EQ(texts(), QStringList{QStringLiteral("kept for later")});
    manager->adoptPendingQuickAnswerSelection();
    EXPECT_EQ(materials().size(), 1) << "taken once";

    for (const char* text : {"picked twice", "picked twice", "picked once more"})
        manager->handleQuickAnswerWindowSelection(QString::fromUtf8(text), QStringLiteral("CONV"));
    EXPECT_EQ(texts(), (QStringList{"kept for later", "picked twice", "picked once more"}));
    EXPECT_EQ(materials()[1].type.source, RecordingStateManager::quickAnswerWindowSelectionSource());
    upload();
    // Events of one window within the debounce replace each other; the newest is sent.
    ASSERT_FALSE(sender->sent.isEmpty());
    EXPECT_EQ(sender->sent.last().sessionID, QStringLiteral("CONV"));
    EXPECT_EQ(sender->sent.last().source->windowKey, QStringLiteral("Ostrel — Quick Answer"));
    EXPECT_EQ(sender->sent.last().selectedText->text, QStringLiteral("picked once more"));
}

TEST_F(TurnMaterialsTest, DownloadsBecomeMaterialsWithinTheirLimitsAndImagesAreRead) {
    const QString downloads = AppPaths::shared().downloads();
    ASSERT_TRUE(QDir().mkpath(downloads));
    startTurn(false);
    manager->startDownloadsMaterialWatcher();
    ASSERT_TRUE(manager->materialSession.downloadsMaterialWatcher);
    const QString big = writeFile(downloads, QStringLiteral("big.txt"), QByteArray(300 * 1024, 'a'));
    const QString note = writeFile(downloads, QStringLiteral("note.md"), QByteArray(100 * 1024, 'b'));
    const QString photo = writeFile(downloads, QStringLiteral("photo.JPG"), "jpeg bytes");
    for (const QString& path : {big, note, photo})
        desktop().setDownloadOrigins(path, QStringList{QStringLiteral("Ana's Phone")});
    desktop().touchFolder(downloads);
    // Each file is reported once it has stayed the same for the watcher's interval.
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.05);
        test::drainMain();
        return materials().size() >= 2;
    }));
    ASSERT_TRUE(test::waitUntil([&] {
        test::drainMain();
        return !recognizer->calls.empty();
    }));
    recognizer->calls[0].answer->send(QStringLiteral("  words in the photo \n"));
    ASSERT_TRUE(waitForMaterials(3));
    upload();

    QList<Kind> kinds;
    for (const DLMaterial& m : materials()) kinds << m.type.kind;
    EXPECT_EQ(kinds.count(Kind::selectedText), 1) << "the 300 KB file is refused";
    EXPECT_EQ(kinds.count(Kind::imageFile), 1);
    for (const DLMaterial& m : materials()) {
        if (m.type.kind == Kind::selectedText) {
            EXPECT_EQ(m.type.text.size(), 12000);
        } else if (m.type.kind == Kind::imageFile) {
            EXPECT_NE(m.type.filePath, photo) << "a copy of its own";
            EXPECT_TRUE(m.type.filePath.endsWith(QStringLiteral(".jpg")));
            QFile copy(m.type.filePath);
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            EXPECT_EQ(recognizer->calls[0].image, copy.readAll()) << "the copy's bytes, read for the recogniser";
        } else {
            EXPECT_EQ(m.type.kind, Kind::ocrText);
            EXPECT_EQ(m.type.text, QStringLiteral("words in the photo"));
        }
    }
    bool sawAirDrop = false, sawOCR = false;
    for (const auto& event : sender->sent) {
        if (event.type == DictalineMaterialEventType::ocrText) {
            sawOCR = true;
            EXPECT_EQ(event.source->captureMethod, QStringLiteral("apple_vision_ocr"));
        } else if (event.source && event.source->windowKey == QStringLiteral("AirDrop — note.md")) {
            sawAirDrop = true;
            EXPECT_EQ(event.source->captureMethod, QStringLiteral("airdrop_text"));
        }
    }
    EXPECT_TRUE(sawAirDrop);
    EXPECT_TRUE(sawOCR);

    // The same file offered again is not taken twice, and the release finds nothing left.
    manager->captureFileMaterials(QUrl::fromLocalFile(photo), std::nullopt, QStringLiteral("clipboard_image"), true);
    manager->stopTranscriptSelectionTracking(true);
    test::drainMain();
    EXPECT_EQ(materials().size(), 3);
    EXPECT_FALSE(manager->materialSession.downloadsMaterialWatcher);
}

TEST_F(TurnMaterialsTest, AnImageOverTwentyMebibytesIsRefusedWithAHintThatANewerOneOutlives) {
    startTurn(false);
    const QString folder = dir.filePath("pictures");
    const QString exact = writeFile(folder, QStringLiteral("exact.png"), QByteArray());
    const QString over = writeFile(folder, QStringLiteral("over.png"), QByteArray());
    QFile::resize(exact, RecordingStateManager::maxImageMaterialBytes);
    QFile::resize(over, RecordingStateManager::maxImageMaterialBytes + 1);
    manager->captureFileMaterials(QUrl::fromLocalFile(over), std::nullopt, QStringLiteral("finder_image_file"), true);
    ASSERT_TRUE(manager->imageValidationHint.get());
    EXPECT_TRUE(manager->imageValidationHint.get()->contains(QStringLiteral("20")));
    EXPECT_FALSE(manager->materialSession.capturedFinderImagePaths.contains(over)) << "a smaller copy may follow";
    manager->captureFileMaterials(QUrl::fromLocalFile(exact), std::nullopt, QStringLiteral("finder_image_file"), true);
    ASSERT_TRUE(waitForMaterials(1));
    EXPECT_EQ(QFileInfo(materials()[0].type.filePath).size(), RecordingStateManager::maxImageMaterialBytes);

    advance(1.5);
    manager->showImageValidationHint(QStringLiteral("newer"));
    advance(0.6); // the first hint's time is up, not the newer one's
    EXPECT_EQ(manager->imageValidationHint.get(), QStringLiteral("newer"));
    advance(1.5);
    EXPECT_FALSE(manager->imageValidationHint.get());

    // A file that is no image is a reference where the caller allows it, once.
    const QString sheet = writeFile(folder, QStringLiteral("sheet.tiff"), "tiff");
    manager->captureFileMaterials(QUrl::fromLocalFile(sheet), std::nullopt, QStringLiteral("downloads"), false);
    EXPECT_EQ(materials().size(), 1);
    for (int i = 0; i < 2; ++i)
        manager->captureFileMaterials(QUrl::fromLocalFile(sheet), std::nullopt, QStringLiteral("clipboard_file"), true);
    ASSERT_EQ(materials().size(), 2);
    EXPECT_EQ(materials()[1].type, DLMaterialType::fileReference(sheet));
}

TEST_F(TurnMaterialsTest, ALateReadingOfAReplacedOrStaleJobAddsNothing) {
    startTurn(false);
    const QString image = writeFile(dir.filePath("shots"), QStringLiteral("shot.png"), "png");
    const DLMaterial shot{QUuid::createUuid(), 0, std::nullopt, DLMaterialType::screenshot(image)};
    manager->commitDictalineMaterial(shot);
    manager->startDictalineMaterialOCR(shot, QUrl::fromLocalFile(image), QStringLiteral("screenshot"));
    manager->startDictalineMaterialOCR(shot, QUrl::fromLocalFile(image), QStringLiteral("screenshot"));
    ASSERT_TRUE(test::waitUntil([&] {
        test::drainMain();
        return !recognizer->calls.empty();
    }));
    // The older job, replaced while its image was read, is never recognised.
    ASSERT_EQ(recognizer->calls.size(), 1u);
    const QString longText(15000, QLatin1Char('w'));
    recognizer->calls[0].answer->send(longText);
    test::drainMain();
    ASSERT_EQ(materials().size(), 2);
    EXPECT_EQ(materials()[1].type, DLMaterialType::ocrText(longText, uuidUpper(shot.id), QStringLiteral("screenshot")));
    EXPECT_TRUE(manager->materialSession.dictalineOCRTasks.isEmpty());
    upload();
    ASSERT_EQ(sender->sent.size(), 1);
    EXPECT_EQ(sender->sent[0].selectedText->text.size(), 12000) << "only the event is cut";
    EXPECT_EQ(sender->sent[0].sourceImageMaterialID, uuidUpper(shot.id));
    // Recognised text is kept for the request while its image is.
    EXPECT_TRUE(manager->materialSession.dictalineMaterialReplayEvents.contains(uuidUpper(materials()[1].id)));

    // A reading that comes back after its session ended, or with only white space, adds nothing.
    for (const QString& answer : {QStringLiteral("after the session"), QStringLiteral(" \n ")}) {
        startTurn(false);
        const DLMaterial next{QUuid::createUuid(), 0, std::nullopt, DLMaterialType::screenshot(image)};
        manager->commitDictalineMaterial(next);
        manager->startDictalineMaterialOCR(next, QUrl::fromLocalFile(image), QStringLiteral("screenshot"));
        ASSERT_TRUE(test::waitUntil([&] {
            test::drainMain();
            return recognizer->calls.size() == 2;
        }));
        const bool staleSession = answer.startsWith(u'a');
        if (staleSession) manager->activeTranscriptSessionID = QStringLiteral("ANOTHER");
        recognizer->calls[1].answer->send(answer);
        test::drainMain();
        EXPECT_EQ(materials().size(), 1) << answer.toStdString();
        EXPECT_TRUE(manager->materialSession.dictalineOCRTasks.isEmpty());
        recognizer->calls.pop_back();
    }
}

TEST_F(TurnMaterialsTest, ACopiedPictureIsWrittenOffTheGuiThreadAndTakenOnlyWhileItIsStillOnTheClipboard) {
    startTurn(false);
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    const qint64 count = pasteboard.changeCount();
    manager->scheduleClipboardMaterialRead(count, clock->now(), false, QByteArray("png bytes"),
                                           QStringLiteral("public.png"));
    ASSERT_TRUE(waitForMaterials(1));
    EXPECT_EQ(materials()[0].type.kind, Kind::imageFile);
    EXPECT_TRUE(QFileInfo::exists(materials()[0].type.filePath));

    // A newer copy replaced it before it was taken: nothing is added and the file is gone.
    const int before = int(materials().size());
    const QString folder = AppPaths::shared().temporary();
    const QStringList filesBefore = QDir(folder).entryList({QStringLiteral("clipboard-*")}, QDir::Files);
    manager->scheduleClipboardMaterialRead(count - 1, clock->now(), false, QByteArray("other bytes"),
                                           QStringLiteral("public.png"));
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(10)));
    test::drainMain();
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("clipboard-*")}, QDir::Files), filesBefore);
    EXPECT_EQ(int(materials().size()), before);
}

} // namespace
} // namespace ostrel
