// Every test from the gaze layer up gets a shared gaze client whose link is scripted in process,
// so nothing connects to a companion on this machine.

#include "support/runtime/TestEnvironment.h"

#include "gaze/GazeSidecarClient.h"
#include "runtime/ServiceRegistry.h"
#include "support/gaze/ScriptedGazeLink.h"

namespace ostrel::test::detail {
extern ScriptedGazeLink* currentScriptedGazeLink;
}

namespace {

const bool registered = [] {
    ostrel::test::addPerTestSetUp([] {
        ostrel::test::detail::currentScriptedGazeLink = nullptr;
        auto client = std::make_shared<ostrel::GazeSidecarClient>(
            ostrel::GazeSidecarClient::Options{},
            [](ostrel::GazeLink::Callbacks callbacks, std::shared_ptr<ostrel::GazeWindowEpochTimeline> epochs) {
                auto link = std::make_unique<ostrel::test::ScriptedGazeLink>(std::move(callbacks), std::move(epochs));
                ostrel::test::detail::currentScriptedGazeLink = link.get();
                return link;
            });
        ostrel::ServiceRegistry::instance().install<ostrel::GazeSidecarClient>(client);
    });
    return true;
}();

} // namespace
