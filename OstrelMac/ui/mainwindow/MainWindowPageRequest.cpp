#include "foundation/Loc.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/NotificationCenter.h"
#include "ui/mainwindow/SidebarPage.h"
#include "ui/widgets/WidgetPanel.h"

namespace ostrel {

QString sidebarPageTitle(SidebarPage page) {
    switch (page) {
    case SidebarPage::dashboard:
        return Loc::shared().t(QStringLiteral("sidebar.home"));
    case SidebarPage::history:
        return Loc::shared().t(QStringLiteral("sidebar.history"));
    case SidebarPage::memory:
        return QStringLiteral("Memory");
    case SidebarPage::dictionary:
        return Loc::shared().t(QStringLiteral("sidebar.dictionary"));
    case SidebarPage::settings:
        return Loc::shared().t(QStringLiteral("sidebar.settings"));
    case SidebarPage::account:
        return Loc::shared().t(QStringLiteral("sidebar.account"));
    case SidebarPage::about:
        return Loc::shared().t(QStringLiteral("sidebar.about"));
    case SidebarPage::gettingStarted:
        return Loc::shared().t(QStringLiteral("sidebar.gettingStarted"));
    }
    return {};
}

QString sidebarPageIcon(SidebarPage page) {
    switch (page) {
    case SidebarPage::dashboard:
        return QStringLiteral("house.fill");
    case SidebarPage::history:
        return QStringLiteral("clock.arrow.circlepath");
    case SidebarPage::memory:
        return QStringLiteral("brain");
    case SidebarPage::dictionary:
        return QStringLiteral("character.book.closed");
    case SidebarPage::settings:
        return QStringLiteral("slider.horizontal.3");
    case SidebarPage::account:
        return QStringLiteral("person");
    case SidebarPage::about:
        return QStringLiteral("info.circle");
    case SidebarPage::gettingStarted:
        return QStringLiteral("sparkles");
    }
    return {};
}

QList<SidebarPage> allSidebarPages() {
    QList<SidebarPage> pages;
    for (const auto& c : enumText(SidebarPage{})) pages << c.value;
    return pages;
}

QVariantMap navigationUserInfo(SidebarPage page) { return {{QStringLiteral("page"), QVariant::fromValue(page)}}; }

std::optional<SidebarPage> requestedPage(const QVariantMap& userInfo) {
    const auto it = userInfo.constFind(QStringLiteral("page"));
    if (it == userInfo.constEnd() || it->metaType() != QMetaType::fromType<SidebarPage>()) return std::nullopt;
    return it->value<SidebarPage>();
}

void postNavigateToPage(SidebarPage page) {
    NotificationCenter::defaultCenter().post(OstrelNavigateToPage, nullptr, navigationUserInfo(page));
}

void requestMainWindowPage(SidebarPage page) {
    if (MainWindowOpening* opener = MainWindowOpening::installed()) {
        opener->openMainWindow(page);
        return;
    }
    Platform::shared().workspace().setActivationPolicy(ActivationPolicy::regular);
    activateThisApplication();
    postNavigateToPage(page);
}

} // namespace ostrel
