#pragma once
// The main window's pages, as far as the floating widgets open them, and the notification that
// switches the open main window to a page (user info "page": the page's text).

#include "runtime/json/EnumText.h"

#include <QString>

namespace ostrel {

enum class SidebarPage { memory };

constexpr auto enumText(SidebarPage) { return std::to_array<EnumCase<SidebarPage>>({{SidebarPage::memory, "memory"}}); }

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

} // namespace ostrel
