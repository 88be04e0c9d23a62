#pragma once
// For tests that watch the island draw real turns: the shared island wired to the recording
// manager as the program wires it, and let go again when the test ends.

#include "app/NotchIslandAppSources.h"
#include "hotkeys/HotkeyManager.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "recording/DictalineActivitySession.h"
#include "recording/RecordingStateManager.h"
#include "runtime/UserDefaults.h"
#include "ui/island/NotchIslandController.h"

namespace ostrel::test {

class WiredIsland {
public:
    explicit WiredIsland(HotkeyManager& hotkeys) : island(NotchIslandController::shared()) {
        wireIsland(island, RecordingStateManager::shared(), DictalineActivitySession::shared(),
                   QuickAnswerDestinationCoordinator::shared(), hotkeys, UserDefaults::standard());
    }
    // Nothing draws the island for the tests after this one.
    ~WiredIsland() {
        island.dismiss(true);
        island.setSources(nullptr);
    }
    WiredIsland(const WiredIsland&) = delete;
    WiredIsland& operator=(const WiredIsland&) = delete;

    NotchIslandController& island;
};

} // namespace ostrel::test
