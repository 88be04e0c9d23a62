#pragma once
// The main window's sidebar pages, and the notification that switches the open main window to a
// page. The notification carries the SidebarPage value itself under "page" (not its text): a
// request that names the page by its text is not one.

#include "runtime/json/EnumText.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <optional>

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

// The page's title in the current interface language; the memory page is "Memory" in every one.
QString sidebarPageTitle(SidebarPage page);
// The page's symbol name.
QString sidebarPageIcon(SidebarPage page);
// Every page in declaration order.
QList<SidebarPage> allSidebarPages();

inline const QString OstrelNavigateToPage = QStringLiteral("OstrelNavigateToPage");

// The user info of a navigation request for `page`.
QVariantMap navigationUserInfo(SidebarPage page);
// The page a navigation request's user info asks for: only a SidebarPage value under "page".
std::optional<SidebarPage> requestedPage(const QVariantMap& userInfo);
// Posts OstrelNavigateToPage for `page` on the default centre; its observers run before it returns.
void postNavigateToPage(SidebarPage page);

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

Q_DECLARE_METATYPE(ostrel::SidebarPage)
