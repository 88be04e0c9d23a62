// The eye-tracking pane against the stand-in gaze companion: the companion status through its
// seven states, the gaze test, the eye-tracking switch, the dimming rules, the stored settings'
// normalisation and the screen choice.

#include "UiTestSupport.h"

#include "gaze/GazeSidecarClient.h"
#include "platform/sim/SimDesktop.h"
#include "support/gaze/StandInGazeCompanion.h"
#include "support/runtime/TestSupport.h"
#include "ui/settings/EyeTrackingPane.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractButton>
#include <QComboBox>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using Status = EyeTrackingCompanionStatus;
using test::StandInGazeCompanion;
using test::waitUntil;

const Screen kLeft{11, {0, 0, 1440, 900}, {0, 25, 1440, 875}, 2, u"Built-in"_s};
const Screen kRight{22, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, 1, u"Studio"_s};

class EyeTrackingPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        UserDefaults& d = UserDefaults::standard();
        for (const QString& key : {EyeTrackingPane::kGazeSourceKey, EyeTrackingPane::kDisplayBindingKey,
                                   EyeTrackingPane::kDictalineDeliveryKey, EyeTrackingPane::kTargetFeedbackKey,
                                   EyeTrackingPane::kQuickAnswerGazeKey, EyeTrackingPane::kReferenceCaptureKey,
                                   EyeTrackingPane::kGazeDotKey, u"settings.quickAnswer.answerProviders"_s})
            d.removeObject(key);
        test::simDesktop().setScreens({kLeft});
    }
    void TearDown() override {
        pane.reset();
        if (client) client->disconnect();
        client.reset();
        test::drainMain();
    }
    // A pane on its own client, which the stored endpoint points at `companion`.
    void makePane(StandInGazeCompanion& companion) {
        UserDefaults::standard().setString(EyeTrackingPane::kHostKey, u"127.0.0.1"_s);
        UserDefaults::standard().setInteger(EyeTrackingPane::kPortKey, companion.port());
        client = std::make_unique<GazeSidecarClient>(GazeSidecarClient::Options{u"127.0.0.1"_s, 1, true});
        makePaneOn(*client);
    }
    void makePaneOn(GazeSidecarClient& link) {
        EyeTrackingPane::Dependencies deps;
        deps.gazeClient = &link;
        deps.dismissTargetFeedback = [this] { ++dismissals; };
        deps.isBetaBuild = false;
        pane = std::make_unique<EyeTrackingPane>([this] { ++saves; }, deps);
    }
    // Moves the manual clock in small steps, letting the sockets' traffic be handled between.
    void advance(std::chrono::milliseconds total) {
        for (auto left = total; left.count() > 0; left -= std::chrono::milliseconds(100)) {
            waitUntil([] { return false; }, std::chrono::milliseconds(5));
            test::manualClock().advance(std::min(left, std::chrono::milliseconds(100)));
        }
    }
    bool shows(Status status) const { return pane->shownStatus() == status; }

    std::unique_ptr<GazeSidecarClient> client;
    std::unique_ptr<EyeTrackingPane> pane;
    int saves = 0;
    int dismissals = 0;
};

// Each companion walks the status from connecting to what its samples and version make it.
TEST_F(EyeTrackingPaneTest, TheCompanionStatusFollowsTheLink) {
    struct Case {
        const char* name;
        std::optional<QString> protocolVersion;
        Status streaming; // once the test's samples arrive
    };
    const Case cases[] = {
        {"compatible", u"0.1"_s, Status::ready},
        {"no version", std::nullopt, Status::preview},
        {"unsupported", u"9.9"_s, Status::updateRequired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInGazeCompanion::Script script;
        script.protocolVersion = c.protocolVersion;
        script.sampleHz = 0; // samples only when the test sends them
        StandInGazeCompanion companion(script);
        makePane(companion);
        EXPECT_TRUE(shows(Status::searching)) << "not connected yet";
        EXPECT_EQ(pane->companionStatusColor(), WidgetColor::rgb(0xF59E0B));

        pane->handleAppear();
        EXPECT_EQ(client->port(), companion.port()) << "the stored endpoint";
        if (c.streaming == Status::updateRequired) {
            ASSERT_TRUE(waitUntil([&] { return shows(Status::updateRequired); }));
            EXPECT_EQ(pane->shownStatusTitle(), "Ostrel Gaze needs an update");
            TearDown();
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return shows(Status::standby); }));
        EXPECT_EQ(pane->shownStatusTitle(), "Connected · Standby");
        EXPECT_EQ(pane->companionStatusColor(), WidgetColor::rgb(0x10B981));

        pane->gazeTestButton()->click();
        EXPECT_EQ(pane->gazeTestButton()->text(), "Stop Test");
        EXPECT_EQ(saves, 1);
        EXPECT_TRUE(shows(Status::waiting));
        ASSERT_TRUE(waitUntil([&] { return companion.isStreaming(); }));
        companion.sendGaze({0.4, 0.6});
        ASSERT_TRUE(waitUntil([&] { return shows(c.streaming); }));

        // Nothing else changes once samples stop, yet the status must still drop a second on.
        advance(std::chrono::milliseconds(900));
        EXPECT_TRUE(shows(c.streaming));
        advance(std::chrono::milliseconds(200));
        EXPECT_TRUE(shows(Status::waiting)) << "a sample a second old is no live gaze";
        EXPECT_EQ(pane->shownStatusTitle(), "Waiting for gaze");

        pane->gazeTestButton()->click();
        EXPECT_EQ(saves, 2);
        EXPECT_EQ(pane->gazeTestButton()->text(), "Test Gaze");
        EXPECT_FALSE(client->isStreamRequested.get());
        EXPECT_TRUE(shows(Status::standby));
        TearDown();
        saves = 0;
    }
}

TEST_F(EyeTrackingPaneTest, SwitchingOffDuringATestStopsItAndDisconnects) {
    StandInGazeCompanion companion;
    makePane(companion);
    pane->handleAppear();
    ASSERT_TRUE(waitUntil([&] { return client->isConnected.get(); }));
    pane->toggleGazeTest();
    saves = 0;

    pane->eyeTrackingSwitch()->click();
    EXPECT_EQ(UserDefaults::standard().stringForKey(EyeTrackingPane::kGazeSourceKey), "off");
    EXPECT_FALSE(pane->isTestingGaze());
    EXPECT_TRUE(client->streamOwners().empty());
    EXPECT_FALSE(client->isConnected.get());
    EXPECT_EQ(dismissals, 1) << "a showing highlight goes at once";
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(shows(Status::off));
    EXPECT_EQ(pane->shownStatusTitle(), "Paused");
    EXPECT_EQ(pane->companionStatusColor(), WidgetColor::rgb(0x94A3B8));

    pane->toggleGazeTest();
    EXPECT_FALSE(pane->isTestingGaze()) << "no test with eye tracking off";

    pane->eyeTrackingSwitch()->click();
    EXPECT_EQ(UserDefaults::standard().stringForKey(EyeTrackingPane::kGazeSourceKey), "localRelay");
    ASSERT_TRUE(waitUntil([&] { return shows(Status::standby); }));
}

// Without a stored endpoint the pane points the link at the companion on this machine.
TEST_F(EyeTrackingPaneTest, TheDefaultEndpointIsTheLoopbackCompanion) {
    UserDefaults::standard().removeObject(EyeTrackingPane::kHostKey);
    UserDefaults::standard().removeObject(EyeTrackingPane::kPortKey);
    GazeSidecarClient& scripted = GazeSidecarClient::shared();
    makePaneOn(scripted);
    pane->handleAppear();
    EXPECT_EQ(scripted.host(), "127.0.0.1");
    EXPECT_EQ(scripted.port(), 8765);
    EXPECT_TRUE(scripted.isConnectionRequested());
    pane.reset();
    scripted.disconnect();
}

TEST_F(EyeTrackingPaneTest, DimmingFollowsEyeTrackingDeliveryAndTheAnswerProvider) {
    makePaneOn(GazeSidecarClient::shared());
    QWidget* feedback = pane->featureRow(EyeTrackingPane::kTargetFeedbackKey);
    QWidget* quickAnswer = pane->featureRow(EyeTrackingPane::kQuickAnswerGazeKey);
    QWidget* gazeDot = pane->featureRow(EyeTrackingPane::kGazeDotKey);
    for (const QString& key :
         {EyeTrackingPane::kDictalineDeliveryKey, EyeTrackingPane::kTargetFeedbackKey,
          EyeTrackingPane::kQuickAnswerGazeKey, EyeTrackingPane::kReferenceCaptureKey, EyeTrackingPane::kGazeDotKey})
        EXPECT_TRUE(pane->featureSwitch(key)->isChecked()) << "first launch: every feature on";
    EXPECT_EQ(pane->blockOpacity(gazeDot), 1.0);

    pane->setEyeTrackingEnabled(false);
    EXPECT_FALSE(pane->companionCard()->isEnabled());
    EXPECT_DOUBLE_EQ(pane->blockOpacity(pane->companionCard()), 0.58);
    EXPECT_DOUBLE_EQ(pane->blockOpacity(gazeDot), 0.58);
    EXPECT_DOUBLE_EQ(pane->blockOpacity(feedback), 0.48);
    EXPECT_TRUE(pane->eyeTrackingSwitch()->isEnabled());
    EXPECT_FALSE(UserDefaults::standard().object(EyeTrackingPane::kGazeDotKey)) << "stored features untouched";
    pane->setEyeTrackingEnabled(true);
    saves = dismissals = 0;

    pane->featureSwitch(EyeTrackingPane::kDictalineDeliveryKey)->click();
    EXPECT_FALSE(UserDefaults::standard().boolForKey(EyeTrackingPane::kDictalineDeliveryKey));
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(feedback->isEnabled());
    EXPECT_DOUBLE_EQ(pane->blockOpacity(feedback), 0.48);

    pane->setSelectedTargetFeedback(false);
    EXPECT_EQ(dismissals, 2) << "turning the highlight off hides it";
    pane->setSelectedTargetFeedback(true);
    EXPECT_EQ(dismissals, 2) << "turning it on only stores";

    // An agent provider answers without gaze; a change made elsewhere shows at once.
    UserDefaults::standard().setArray(u"settings.quickAnswer.answerProviders"_s, {u"ostrel_backend"_s, u"codex"_s});
    test::drainMain();
    EXPECT_FALSE(pane->qaUsesBuiltIn());
    EXPECT_FALSE(quickAnswer->isEnabled());
    EXPECT_DOUBLE_EQ(pane->blockOpacity(quickAnswer), 0.58);
    UserDefaults::standard().setArray(u"settings.quickAnswer.answerProviders"_s, {u"ostrel_backend"_s});
    test::drainMain();
    EXPECT_TRUE(quickAnswer->isEnabled());
    GazeSidecarClient::shared().disconnect();
}

TEST_F(EyeTrackingPaneTest, AppearNormalisesTheStoredSourceAndScreen) {
    struct Case {
        std::optional<QString> source, binding;
        QString normalSource, normalBinding;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, u"localRelay"_s, u"auto"_s},
        {u"relay"_s, u"main"_s, u"localRelay"_s, u"display:11"_s},
        {u"off"_s, u"display:22"_s, u"off"_s, u"display:22"_s},
        {u"localRelay"_s, u"display:999"_s, u"localRelay"_s, u"auto"_s},
        {u"localRelay"_s, u"display:x"_s, u"localRelay"_s, u"auto"_s},
    };
    test::simDesktop().setScreens({kLeft, kRight});
    for (const Case& c : cases) {
        UserDefaults& d = UserDefaults::standard();
        c.source ? (void)d.setString(EyeTrackingPane::kGazeSourceKey, *c.source)
                 : d.removeObject(EyeTrackingPane::kGazeSourceKey);
        c.binding ? (void)d.setString(EyeTrackingPane::kDisplayBindingKey, *c.binding)
                  : d.removeObject(EyeTrackingPane::kDisplayBindingKey);
        makePaneOn(GazeSidecarClient::shared());
        pane->handleAppear();
        EXPECT_EQ(pane->isEyeTrackingEnabled(), c.normalSource != "off");
        EXPECT_EQ(d.stringForKey(EyeTrackingPane::kGazeSourceKey).value_or(u"localRelay"_s), c.normalSource);
        EXPECT_EQ(pane->gazeDisplayBinding(), c.normalBinding) << c.binding.value_or(u"(absent)"_s).toStdString();
        if (!c.source) {
            EXPECT_FALSE(d.object(EyeTrackingPane::kGazeSourceKey)) << "only a different form is written";
        }
        EXPECT_EQ(saves, 0);
    }
    GazeSidecarClient::shared().disconnect();
}

TEST_F(EyeTrackingPaneTest, TheScreenCardFollowsTheScreensAndStoresTheChoice) {
    makePaneOn(GazeSidecarClient::shared());
    EXPECT_FALSE(pane->showsDisplayCard()) << "one screen";
    EXPECT_TRUE(pane->displayCard()->isHidden());

    test::simDesktop().setScreens({kLeft, kRight});
    EXPECT_EQ(pane->screenListRefresh(), 1);
    EXPECT_FALSE(pane->displayCard()->isHidden());
    QComboBox* picker = pane->displayPicker();
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(0), "Automatic (Recommended)");
    EXPECT_EQ(picker->itemData(2).toString(), "display:22");
    emit picker->activated(2);
    EXPECT_EQ(pane->gazeDisplayBinding(), "display:22");
    EXPECT_EQ(saves, 1);

    test::simDesktop().setScreens({kLeft});
    EXPECT_EQ(pane->gazeDisplayBinding(), "auto") << "the chosen screen went away";
    EXPECT_TRUE(pane->displayCard()->isHidden());
    EXPECT_EQ(saves, 1) << "the fallback is silent";
}

// A test never outlives the pane or its window; another window closing leaves it running.
TEST_F(EyeTrackingPaneTest, ClosingTheHostWindowOrLeavingThePaneStopsTheTest) {
    GazeSidecarClient& scripted = GazeSidecarClient::shared();
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    EyeTrackingPane::Dependencies deps;
    deps.gazeClient = &scripted;
    deps.dismissTargetFeedback = [] {};
    auto* hosted = new EyeTrackingPane({}, deps, window);
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(hosted->hostWindow(), window);

    hosted->toggleGazeTest();
    ASSERT_TRUE(hosted->isTestingGaze());
    QWidget other;
    other.show();
    other.close();
    EXPECT_TRUE(hosted->isTestingGaze()) << "another window";
    hosted->handleWindowWillClose(&other);
    EXPECT_TRUE(hosted->isTestingGaze());

    QPointer<QWidget> alive(window);
    window->close();
    EXPECT_FALSE(scripted.streamOwners().count(GazeStreamOwner::testGaze));
    test::drainMain();
    EXPECT_FALSE(alive);

    makePaneOn(scripted);
    pane->show();
    pane->toggleGazeTest();
    pane->hide();
    EXPECT_FALSE(pane->isTestingGaze()) << "leaving the pane";
    EXPECT_TRUE(scripted.streamOwners().empty());
    scripted.disconnect();
}

} // namespace
} // namespace ostrel
