// The main window: its shells, the sidebar signed out and signed in (with its menu, a hovered
// row and the sign-out confirmation), each page in its present form, the memory introduction,
// and the build and channel badges.

#include "Gallery.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "account/SupabaseManager.h"
#include "foundation/Loc.h"
#include "runtime/UserDefaults.h"
#include "ui/mainwindow/MainWindowController.h"
#include "ui/mainwindow/MainWindowRootView.h"
#include "ui/mainwindow/MainWindowView.h"
#include "ui/mainwindow/SidebarRows.h"
#include "ui/mainwindow/SidebarView.h"
#include "ui/parts/BuildBadges.h"
#include "ui/parts/Palette.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel::gallery {
namespace {

QCoro::Task<SessionState> noSession() { co_return SessionState::missing(); }
QCoro::Task<NamespaceCoordinator::ContextPointer> signedOut(quint64 generation) {
    co_return std::make_shared<SignedOutContext>(generation);
}

struct World {
    std::shared_ptr<NamespaceCoordinator> coordinator;
    std::shared_ptr<SupabaseManager> supabase;
    MainWindowSources sources;
};

// A coordinator whose context the scene sets, a sign-in manager of this build (no service), and
// the help links pointing at an example site.
World world(Stage& stage, std::shared_ptr<ActiveContext> context) {
    NamespaceCoordinator::Dependencies d;
    d.contextFactory = [](Namespace, quint64 generation, std::shared_ptr<SupabaseAuthClient>) {
        return signedOut(generation);
    };
    d.supabaseClientProvider = [] { return std::shared_ptr<SupabaseAuthClient>(); };
    d.sessionStateProvider = [] { return noSession(); };
    d.hasEverLoggedInProvider = [] { return false; };
    d.currentUserProvider = [] { return std::optional<AuthUser>(); };
    World w;
    w.coordinator = std::make_shared<NamespaceCoordinator>(d);
    w.supabase = std::make_shared<SupabaseManager>();
    stage.hold(w.coordinator);
    stage.hold(w.supabase);
    stage.advance(0.1);
    w.coordinator->currentContext.set(std::move(context));
    for (const HelpLink& link : helpLinks())
        UserDefaults::standard().setString(link.addressKey, u"https://ostrel.example"_s + link.defaultPath);
    UserDefaults::standard().setBool(MainWindowView::onboardingCompletedKey, true);
    UserDefaults::standard().setBool(MainWindowView::hasSeenMemoryIntroKey, true);
    w.sources = {w.supabase.get(), w.coordinator.get(), &UserDefaults::standard()};
    return w;
}

void signIn(World& w, const QString& name, const QString& email) {
    AuthUser user;
    user.id = QUuid::createUuid();
    if (!name.isEmpty()) user.userMetadata = {{u"full_name"_s, name}};
    user.email = email;
    w.supabase->currentUser.set(user);
    w.supabase->isAuthenticated.set(true);
}

MainWindowController& window(Stage& stage, const World& w, SidebarPage page) {
    auto* controller = stage.hold(std::make_shared<MainWindowController>(w.sources));
    controller->window()->move(40, 40);
    controller->show(page);
    stage.advance(0.3);
    return *controller;
}

Shot mainWindow(Stage& stage, SidebarPage page, bool signedIn) {
    World w = world(stage, std::make_shared<SignedOutContext>(1));
    if (signedIn) signIn(w, u"Ada Lovelace"_s, u"ada@example.org"_s);
    return Shot{window(stage, w, page).window()};
}

Shot shell(Stage& stage, std::shared_ptr<ActiveContext> context) {
    World w = world(stage, std::move(context));
    return Shot{window(stage, w, SidebarPage::dashboard).window()};
}

Shot pageScene(Stage& stage, SidebarPage page) { return mainWindow(stage, page, true); }

// The badges on one card, each in its states.
Shot badges(Stage& stage) {
    auto* card = stage.own(new QWidget(nullptr, Qt::Window));
    card->setAutoFillBackground(true);
    QPalette pal = card->palette();
    pal.setColor(QPalette::Window, Qt::white);
    card->setPalette(pal);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    const auto line = [&](const QString& caption, QWidget* badge) {
        auto* row = new QHBoxLayout;
        auto* text = new QLabel(caption, card);
        text->setFixedWidth(170);
        row->addWidget(text);
        row->addWidget(badge);
        row->addStretch(1);
        layout->addLayout(row);
    };
    line(u"Beta badge"_s, new BetaBuildBadge(false, card));
    line(u"Beta badge, compact"_s, new BetaBuildBadge(true, card));
    line(u"Sidebar beta mark"_s, new SidebarBetaMark(card));
    line(u"Channel: beta"_s, new UpdateChannelBadge(true, card));
    line(u"Channel: stable"_s, new UpdateChannelBadge(false, card));
    card->resize(360, 220);
    card->move(40, 40);
    card->show();
    stage.advance(0.2);
    return Shot{card};
}

const GalleryScenes mainWindowScenes{
    {"mainwindow.signed-out", "The main window signed out: Home selected, the sign-in button at the sidebar's foot",
     [](Stage& stage) { return mainWindow(stage, SidebarPage::dashboard, false); }},
    {"mainwindow.signed-in", "Signed in: the account card with the gradient initial and the name from the profile",
     [](Stage& stage) { return mainWindow(stage, SidebarPage::dashboard, true); }},
    {"mainwindow.signed-in-email-only", "Signed in with only an e-mail address: the name before its \"@\"",
     [](Stage& stage) {
         World w = world(stage, std::make_shared<SignedOutContext>(1));
         signIn(w, QString(), u"grace@example.org"_s);
         return Shot{window(stage, w, SidebarPage::dashboard).window()};
     }},
    {"mainwindow.no-help-links", "A build without a web site: the help links are left out",
     [](Stage& stage) {
         World w = world(stage, std::make_shared<SignedOutContext>(1));
         for (const HelpLink& link : helpLinks()) UserDefaults::standard().setString(link.addressKey, u"file:///x"_s);
         return Shot{window(stage, w, SidebarPage::dashboard).window()};
     }},
    {"mainwindow.chinese", "The interface in Simplified Chinese: the memory row stays \"Memory\"",
     [](Stage& stage) {
         World w = world(stage, std::make_shared<SignedOutContext>(1));
         signIn(w, u"Ada Lovelace"_s, u"ada@example.org"_s);
         UserDefaults::standard().setString(Loc::kLanguageKey, Loc::kChinese);
         Loc::shared().language = Loc::kChinese;
         return Shot{window(stage, w, SidebarPage::memory).window()};
     }},
    {"mainwindow.hovered-row", "The History row under the pointer, Home selected, Help Center hovered",
     [](Stage& stage) {
         World w = world(stage, std::make_shared<SignedOutContext>(1));
         MainWindowController& c = window(stage, w, SidebarPage::dashboard);
         SidebarView* sidebar = c.rootView().mainView()->sidebar();
         QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
         QApplication::sendEvent(sidebar->row(SidebarPage::history), &enter);
         if (!sidebar->linkRows().isEmpty()) QApplication::sendEvent(sidebar->linkRows().first(), &enter);
         stage.advance(0.1);
         return Shot{c.window()};
     }},
    {"mainwindow.account-menu", "The account card's menu, open",
     [](Stage& stage) {
         World w = world(stage, std::make_shared<SignedOutContext>(1));
         signIn(w, u"Ada Lovelace"_s, u"ada@example.org"_s);
         MainWindowController& c = window(stage, w, SidebarPage::dashboard);
         SidebarView* sidebar = c.rootView().mainView()->sidebar();
         QAbstractButton* avatar = sidebar->avatarButton();
         sidebar->accountMenu()->popup(avatar->mapToGlobal(QPoint(avatar->width() + 120, -90)));
         stage.advance(0.3);
         return Shot{c.window(), sidebar->accountMenu()};
     }},
    {"mainwindow.sign-out-confirmation", "The sign-out confirmation over the window",
     [](Stage& stage) {
         World w = world(stage, std::make_shared<SignedOutContext>(1));
         signIn(w, u"Ada Lovelace"_s, u"ada@example.org"_s);
         MainWindowController& c = window(stage, w, SidebarPage::dashboard);
         SidebarView* sidebar = c.rootView().mainView()->sidebar();
         sidebar->confirmSignOut();
         stage.advance(0.3);
         QMessageBox* box = sidebar->signOutAlert();
         if (box) box->move(c.window()->geometry().center() - QPoint(box->width() / 2, box->height() / 2));
         return Shot{c.window(), box};
     }},
    {"mainwindow.memory-intro", "The memory introduction shown once after onboarding",
     [](Stage& stage) {
         World w = world(stage, std::make_shared<SignedOutContext>(1));
         UserDefaults::standard().setBool(MainWindowView::hasSeenMemoryIntroKey, false);
         MainWindowController& c = window(stage, w, SidebarPage::dashboard);
         MemoryLinkIntroSheet* sheet = c.rootView().mainView()->memoryIntroSheet();
         if (sheet) {
             sheet->adjustSize();
             sheet->move(c.window()->geometry().center() - QPoint(sheet->width() / 2, sheet->height() / 2));
         }
         stage.advance(0.2);
         return Shot{c.window(), sheet};
     }},
    {"mainwindow.bootstrapping", "Restoring your session: no context published yet",
     [](Stage& stage) { return shell(stage, nullptr); }},
    {"mainwindow.error-disk-full", "The storage-error card: local storage is full",
     [](Stage& stage) {
         return shell(stage, std::make_shared<InternalErrorContext>(InternalErrorReason::diskFull, 2));
     }},
    {"mainwindow.error-migration", "The storage-error card: preparing local data failed",
     [](Stage& stage) {
         return shell(stage, std::make_shared<InternalErrorContext>(InternalErrorReason::migrationFailure, 2));
     }},
    {"mainwindow.error-storage", "The storage-error card: a teardown failed",
     [](Stage& stage) {
         return shell(stage, std::make_shared<InternalErrorContext>(InternalErrorReason::dirtyTeardown, 2));
     }},
    {"mainwindow.page-history", "The History page selected",
     [](Stage& s) { return pageScene(s, SidebarPage::history); }},
    {"mainwindow.page-memory", "The Memory page selected", [](Stage& s) { return pageScene(s, SidebarPage::memory); }},
    {"mainwindow.page-dictionary", "The Dictionary page selected",
     [](Stage& s) { return pageScene(s, SidebarPage::dictionary); }},
    {"mainwindow.page-settings", "The Settings page selected",
     [](Stage& s) { return pageScene(s, SidebarPage::settings); }},
    {"mainwindow.page-account", "The Account page selected",
     [](Stage& s) { return pageScene(s, SidebarPage::account); }},
    {"mainwindow.page-about", "The About page selected", [](Stage& s) { return pageScene(s, SidebarPage::about); }},
    {"mainwindow.page-getting-started", "The Getting Started page selected",
     [](Stage& s) { return pageScene(s, SidebarPage::gettingStarted); }},
    {"mainwindow.badges", "The beta badge (regular, compact), the sidebar's beta mark and the channel badges",
     [](Stage& stage) { return badges(stage); }},
};

} // namespace
} // namespace ostrel::gallery
