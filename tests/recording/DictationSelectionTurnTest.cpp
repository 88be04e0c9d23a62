// Selections made while a dictation records, through a whole turn: the recording start, the
// selection observer's gestures, the coordinator's capture, the commit delay, the baseline
// tracker's judgement and the material event with the session it belongs to.

#include "recording/RecordingTestSupport.h"

#include "capture/SelectionCaptureCoordinator.h"
#include "capture/SelectionEventObserver.h"
#include "platform/Accessibility.h"

namespace ostrel {
namespace {

using Kind = DLMaterialType::Kind;

InputEvent mouse(EventType type, double x, double y) {
    InputEvent e;
    e.type = type;
    e.location = {x, y};
    e.clickCount = 1;
    return e;
}

class DictationSelectionTurnTest : public test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        installMaterialEventQueue(sender);
        desktop().setMicrophoneAuthorization(AuthorizationStatus::authorized);
        desktop().setMouseButtonDown(MouseButton::left, false);
        const qint64 editor = desktop().launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
        const quint32 window = desktop().addWindow(editor, CGRect(0, 0, 800, 600), QStringLiteral("Report"));
        field = desktop().addTextField(desktop().windowElement(window), CGRect(10, 10, 600, 20),
                                       QStringLiteral("quarterly figures and the closing remarks"));
        desktop().focus(field);
    }
    void TearDown() override {
        if (manager && manager->isRecording.get()) manager->cancelRecording();
        test::drainMain();
        RecordingFixture::TearDown();
    }
    void startDictation() {
        manager->startRecording(RecordingMode::transcript);
        ASSERT_TRUE(manager->isRecording.get());
        ASSERT_TRUE(SelectionCaptureCoordinator::shared().isTracking());
        feed(constant(0.2f, 4800)); // the microphone is heard, so the recording goes on
        test::drainMain();          // the window's baseline is taken a turn later
    }
    void select(qint64 location, qint64 length) {
        desktop().setAttribute(field, AXNames::selectedTextRange, AXRange{location, length});
    }
    // The user drags across the text with the mouse; the observer reports the drag once the
    // button is up, then the selection commits after its delay.
    void dragSelect(qint64 location, qint64 length) {
        SelectionEventObserver& observer = SelectionCaptureCoordinator::shared().selectionEventObserver();
        observer.handleEvent(mouse(EventType::leftMouseDown, 20, 15));
        select(location, length);
        observer.handleEvent(mouse(EventType::leftMouseDragged, 120, 15));
        observer.handleEvent(mouse(EventType::leftMouseUp, 160, 15));
        settle();
    }
    void settle() {
        AXLiveTracker::readQueue().sync([] {}); // selection notices are read off the GUI thread
        test::drainMain();
        advance(0.4);
        AXLiveTracker::readQueue().sync([] {});
        test::drainMain();
    }
    QStringList selectedTexts() const {
        QStringList texts;
        for (const DLMaterial& m : manager->materialSession.dictalineSessionCoordinator.materials())
            if (m.type.kind == Kind::selectedText) texts << m.type.text;
        return texts;
    }
    QStringList sentTexts() {
        settle(); // the queue's debounce
        QStringList texts;
        for (const auto& event : sender->sent)
            if (event.selectedText) texts << event.selectedText->text;
        return texts;
    }

    std::shared_ptr<test::ProcessedMaterialSender> sender = std::make_shared<test::ProcessedMaterialSender>();
    SimElementId field = 0;
};

TEST_F(DictationSelectionTurnTest, SelectionsTheUserMakesWhileDictatingBecomeMaterialsOfTheSession) {
    startDictation();
    const QString session = *manager->activeTranscriptSessionID;

    dragSelect(0, 17); // "quarterly figures"
    EXPECT_EQ(selectedTexts(), QStringList{QStringLiteral("quarterly figures")});
    // A second selection in a row, of other words, is one more material.
    advance(1.0);
    dragSelect(26, 15); // "closing remarks"
    EXPECT_EQ(selectedTexts(), (QStringList{"quarterly figures", "closing remarks"}));
    const auto materials = manager->materialSession.dictalineSessionCoordinator.materials();
    EXPECT_EQ(materials.last().type.source, manager->selectionTracking.transcriptSelectionWindowKey);

    // The same words dragged out again add nothing.
    advance(1.0);
    dragSelect(26, 15);
    EXPECT_EQ(selectedTexts().size(), 2);

    EXPECT_EQ(sentTexts(), (QStringList{"quarterly figures", "closing remarks"}));
    for (const auto& event : sender->sent) EXPECT_EQ(event.sessionID, session);
}

TEST_F(DictationSelectionTurnTest, ASelectionThatNoGestureMadeIsTheWindowsBaselineOnly) {
    // What the program selects by itself (a search, a restored document), read by the poll or an
    // accessibility notice, is what was there already: no material comes of it.
    startDictation();
    select(0, 9);
    SelectionCaptureCoordinator::shared().captureNow(*manager->selectionTracking.transcriptSelectionWindowKey);
    settle();
    select(10, 7);
    SelectionCaptureCoordinator::shared().captureNow(*manager->selectionTracking.transcriptSelectionWindowKey);
    settle();
    EXPECT_TRUE(selectedTexts().isEmpty());
    // The baseline moved with it: dragging out the same words later is nothing new either.
    dragSelect(10, 7);
    EXPECT_TRUE(selectedTexts().isEmpty());
    dragSelect(0, 9);
    EXPECT_EQ(selectedTexts(), QStringList{QStringLiteral("quarterly")});
}

TEST_F(DictationSelectionTurnTest, TheSessionOfADictationsMaterialsFollowsTheRecordingModeSetting) {
    // An open Quick Answer conversation takes a dictation's materials only with the setting off.
    attention.setQAConversationID(QStringLiteral("CONV"));
    // Each turn selects other words: what stays selected from the turn before is the next turn's
    // baseline.
    const struct {
        std::optional<bool> byMode;
        bool toConversation;
        qint64 location, length;
        QString words;
    } cases[] = {{std::nullopt, false, 0, 9, QStringLiteral("quarterly")},
                 {false, true, 10, 7, QStringLiteral("figures")},
                 {true, false, 26, 7, QStringLiteral("closing")}};
    DictalineSessionIDProvider* provider = &manager->dictalineSessionIDProvider();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byMode ? int(*c.byMode) : -1);
        if (c.byMode) defaults->setBool(QStringLiteral("settings.beta.dlSessionIdByRecordingMode"), *c.byMode);
        sender->sent.clear();
        startDictation();
        const QString session = *manager->activeTranscriptSessionID;
        EXPECT_EQ(provider->currentSessionID(), c.toConversation ? QStringLiteral("CONV") : session);
        dragSelect(c.location, c.length);
        ASSERT_EQ(sentTexts(), QStringList{c.words});
        EXPECT_EQ(sender->sent.last().sessionID, c.toConversation ? QStringLiteral("CONV") : session);
        manager->cancelRecording();
        test::drainMain();
        // Made once: every read gives the same provider, answering for the moment (no recording
        // now, so the conversation).
        EXPECT_EQ(&manager->dictalineSessionIDProvider(), provider);
        EXPECT_EQ(provider->currentSessionID(), QStringLiteral("CONV"));
    }
}

} // namespace
} // namespace ostrel
