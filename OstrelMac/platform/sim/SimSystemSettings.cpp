#include "platform/sim/SimSystemSettings.h"

#include "platform/sim/SimDesktop.h"

namespace ostrel {

bool SimSystemSettings::openPrivacyPane(SystemSettingsPane pane) {
    openedPanes_.append(pane);
    return desktop_.openURL(privacyPaneURL(pane));
}

} // namespace ostrel
