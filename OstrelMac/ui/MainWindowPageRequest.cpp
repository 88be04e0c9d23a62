#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/NotificationCenter.h"
#include "ui/SidebarPage.h"
#include "ui/WidgetPanel.h"

namespace ostrel {

void requestMainWindowPage(SidebarPage page) {
    if (MainWindowOpening* opener = MainWindowOpening::installed()) {
        opener->openMainWindow(page);
        return;
    }
    Platform::shared().workspace().setActivationPolicy(ActivationPolicy::regular);
    activateThisApplication();
    NotificationCenter::defaultCenter().post(OstrelNavigateToPage, nullptr, {{QStringLiteral("page"), toString(page)}});
}

} // namespace ostrel
