#pragma once
// The main window's sidebar pages, and the notification that switches the open main window to a
// page (user info "page": the page's text).

#include "runtime/json/EnumText.h"

#include <QString>

namespace ostrel {

enum class SidebarPage { dashboard, history, memory, dictionary, settings, account, about, gettingStarted };

constexpr auto enumText(SidebarPage) {
    using enum SidebarPage;
    return std::to_array<EnumCase<SidebarPage>>({{dashboard, "dashboard"},
                                                 {history, "history"},
                                                 {memory, "memory"},
                                                 {dictionary, "dictionary"},
                                                 {settings, "settings"},
                                                 {account, "account"},
                                                 {about, "about"},
                                                 {gettingStarted, "gettingStarted"}});
}

inline const QString OstrelNavigateToPage = QStringLiteral("OstrelNavigateToPage");

// Opens the main window on a page, creating it on first use and bringing this application
// forward. The application installs its own; while none is installed the memory notice brings
// the application forward and posts OstrelNavigateToPage instead.
class MainWindowOpening {
public:
    virtual ~MainWindowOpening() = default;
    virtual void openMainWindow(SidebarPage page) = 0;

    // The installed opener, or null.
    static MainWindowOpening* installed();
};

// The main window on `page`: through the installed opener; without one (another host owns the
// windows) this application comes forward as a regular one and OstrelNavigateToPage asks the
// open main window to switch. GUI thread.
void requestMainWindowPage(SidebarPage page);

} // namespace ostrel
