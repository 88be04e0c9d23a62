// The settings window's eye-tracking pane: the companion connecting, connected on standby with two
// screens, and eye tracking paused. The link is a stand-in that never leaves the process.

#include "Gallery.h"

#include "gaze/GazeSidecarClient.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/UserDefaults.h"
#include "ui/settings/EyeTrackingPane.h"

using namespace Qt::StringLiterals;

namespace ostrel::gallery {
namespace {

// Answers every connection as ready when `reachable`, else leaves it waiting.
class StandInLink final : public GazeLink {
public:
    StandInLink(Callbacks callbacks, bool reachable) : callbacks_(std::move(callbacks)), reachable_(reachable) {}
    void connect(const QString&, quint16, quint64 generation) override {
        if (reachable_ && callbacks_.onState)
            callbacks_.onState(GazeConnectionState::of(GazeConnectionState::Kind::ready), generation);
    }
    void disconnect() override {}
    void send(const QString&, quint64) override {}

private:
    Callbacks callbacks_;
    bool reachable_;
};

Shot eyeTrackingPane(Stage& stage, bool reachable, bool off, bool twoScreens) {
    UserDefaults::standard().setString(EyeTrackingPane::kGazeSourceKey, off ? u"off"_s : u"localRelay"_s);
    const Screen builtIn{1, {0, 0, 1440, 900}, {0, 25, 1440, 875}, 2, u"Built-in Display"_s};
    const Screen studio{2, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, 1, u"Studio Display"_s};
    stage.desktop().setScreens(twoScreens ? QList<Screen>{builtIn, studio} : QList<Screen>{builtIn});
    auto* client = stage.hold(std::make_shared<GazeSidecarClient>(
        GazeSidecarClient::Options{u"127.0.0.1"_s, 8765, false},
        [reachable](GazeLink::Callbacks callbacks, std::shared_ptr<GazeWindowEpochTimeline>) {
            return std::make_unique<StandInLink>(std::move(callbacks), reachable);
        }));
    EyeTrackingPane::Dependencies deps;
    deps.gazeClient = client;
    deps.dismissTargetFeedback = [] {};
    deps.isBetaBuild = false;
    auto* pane = stage.own(new EyeTrackingPane([] {}, deps));
    pane->setWindowFlag(Qt::Window);
    pane->resize(680, twoScreens ? 900 : 820);
    pane->move(40, 40);
    pane->show();
    stage.advance(0.2);
    return Shot{pane};
}

const GalleryScenes eyeTrackingPaneScenes{{
    {"settings.eyetracking-connecting", "Eye tracking on, the companion not reached yet",
     [](Stage& stage) { return eyeTrackingPane(stage, false, false, false); }},
    {"settings.eyetracking-standby-two-screens", "Connected on standby, with the screen choice for two screens",
     [](Stage& stage) { return eyeTrackingPane(stage, true, false, true); }},
    {"settings.eyetracking-off", "Eye tracking paused: every gaze block dimmed",
     [](Stage& stage) { return eyeTrackingPane(stage, false, true, false); }},
}};

} // namespace
} // namespace ostrel::gallery
