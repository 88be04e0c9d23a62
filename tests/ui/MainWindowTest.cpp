// The main window: its pages and navigation requests, the root view's shells and rebuilds, the
// window view, the sidebar with its rows, links and account area, and the window controller.

#include "UiTestSupport.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "account/NamespaceProfileStore.h"
#include "account/SupabaseManager.h"
#include "runtime/AppPaths.h"
#include "runtime/NotificationCenter.h"
#include "support/runtime/TestSupport.h"
#include "ui/mainwindow/MainWindowController.h"
#include "ui/mainwindow/MainWindowRootView.h"
#include "ui/mainwindow/MainWindowView.h"
#include "ui/mainwindow/PageSelection.h"
#include "ui/mainwindow/SidebarRows.h"
#include "ui/mainwindow/SidebarView.h"
#include "ui/pages/AccountRecoveryFocusCoordinator.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace ostrel {
namespace {

using test::simDesktop;

QCoro::Task<SessionState> noSession() { co_return SessionState::missing(); }
QCoro::Task<NamespaceCoordinator::ContextPointer> signedOutContext(quint64 generation) {
    co_return std::make_shared<SignedOutContext>(generation);
}

// A context with a profile store, as a signed-in account's.
class ProfileContext final : public ActiveContext {
public:
    ProfileContext(std::shared_ptr<NamespaceProfileStore> profile, const QString& identity)
        : ActiveContext(profile->ns(), 7, identity) {
        profile_ = std::move(profile);
    }
};

AuthUser user(QJsonObject metadata, std::optional<QString> email) {
    AuthUser u;
    u.id = QUuid::createUuid();
    u.userMetadata = std::move(metadata);
    u.email = std::move(email);
    return u;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        NamespaceCoordinator::Dependencies d;
        d.contextFactory = [](Namespace, quint64 generation, std::shared_ptr<SupabaseAuthClient>) {
            return signedOutContext(generation);
        };
        d.supabaseClientProvider = [] { return std::shared_ptr<SupabaseAuthClient>(); };
        d.sessionStateProvider = [] { return noSession(); };
        d.hasEverLoggedInProvider = [] { return false; };
        d.currentUserProvider = [] { return std::optional<AuthUser>(); };
        coordinator = std::make_unique<NamespaceCoordinator>(d);
        supabase = std::make_unique<SupabaseManager>();
        test::drainMain();
        // Each test chooses its own context.
        coordinator->currentContext.set(nullptr);
        sources = {supabase.get(), coordinator.get(), &UserDefaults::standard()};
    }
    void TearDown() override {
        test::drainMain();
        coordinator.reset();
        supabase.reset();
    }

    void setContext(std::shared_ptr<ActiveContext> context) {
        coordinator->currentContext.set(std::move(context));
        QApplication::processEvents();
    }
    void signOutContext(quint64 generation = 1) { setContext(std::make_shared<SignedOutContext>(generation)); }
    std::shared_ptr<ActiveContext> profileContext(const QString& customName, const QString& identity = u"user-1"_s) {
        auto profile = std::make_shared<NamespaceProfileStore>(Namespace::user(QUuid::createUuid()), std::nullopt);
        if (!customName.isEmpty()) profile->update(customName);
        return std::make_shared<ProfileContext>(profile, identity);
    }

    std::unique_ptr<NamespaceCoordinator> coordinator;
    std::unique_ptr<SupabaseManager> supabase;
    SidebarView::Sources sources;
};

// ---- Pages and requests ----

TEST_F(MainWindowTest, PagesAnswerOnlyToTheirExactNamesAndKeepMemoryUntranslated) {
    const struct {
        const char* text;
        std::optional<SidebarPage> page;
    } cases[] = {
        {"gettingStarted", SidebarPage::gettingStarted},
        {"dashboard", SidebarPage::dashboard},
        {"GettingStarted", std::nullopt},
        {" dashboard", std::nullopt},
        {"home", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fromString<SidebarPage>(QString::fromUtf8(c.text)), c.page) << c.text;

    EXPECT_EQ(allSidebarPages().indexOf(SidebarPage::settings) < allSidebarPages().indexOf(SidebarPage::account), true);
    EXPECT_EQ(SidebarView::secondaryNav().first(), SidebarPage::account);
    // Every page stands in exactly one group.
    for (SidebarPage page : allSidebarPages())
        EXPECT_EQ(SidebarView::primaryNav().count(page) + SidebarView::secondaryNav().count(page), 1);

    Loc::shared().language = Loc::kChinese;
    for (SidebarPage page : allSidebarPages()) {
        if (page == SidebarPage::memory)
            EXPECT_EQ(sidebarPageTitle(page), u"Memory"_s);
        else
            EXPECT_NE(sidebarPageTitle(page), Loc::shared().t(u"sidebar.home"_s, u"en"_s) + u"x"_s);
    }
    EXPECT_EQ(sidebarPageTitle(SidebarPage::history), Loc::shared().t(u"sidebar.history"_s));
    EXPECT_NE(sidebarPageTitle(SidebarPage::history), u"History"_s);
    Loc::shared().language = Loc::kEnglish;
    EXPECT_EQ(sidebarPageTitle(SidebarPage::gettingStarted), u"Getting Started"_s);
}

TEST_F(MainWindowTest, ANavigationRequestNamesItsPageOnlyAsAPageValue) {
    EXPECT_EQ(requestedPage(navigationUserInfo(SidebarPage::memory)), SidebarPage::memory);
    EXPECT_EQ(requestedPage({{u"page"_s, u"memory"_s}}), std::nullopt);
    EXPECT_EQ(requestedPage({{u"page"_s, 2}}), std::nullopt);
    EXPECT_EQ(requestedPage({}), std::nullopt);
}

TEST_F(MainWindowTest, ARecoveryFocusRequestIsClearedOnlyByItsOwnHandler) {
    AccountRecoveryFocusCoordinator focus;
    int announced = 0;
    QObject::connect(&focus, &ObservableObject::changed, [&] { ++announced; });
    const QUuid first = focus.makeRequest();
    const QUuid second = focus.makeRequest();
    focus.clearRequest(first); // an older handler
    EXPECT_EQ(focus.pendingRequestID.get(), second);
    focus.clearRequest(second);
    EXPECT_EQ(focus.pendingRequestID.get(), std::nullopt);
    const int before = announced;
    focus.clearRequest(std::nullopt); // none matches none, and says so again
    EXPECT_EQ(announced, before + 1);
}

// ---- Root view ----

TEST_F(MainWindowTest, TheRootViewShowsAShellUntilTheContextIsUsable) {
    MainWindowRootView root(SidebarPage::dashboard, sources);
    EXPECT_EQ(root.content(), MainWindowRootView::Content::bootstrapping);
    QWidget* shell = root.contentView();
    // The bootstrapping context shares the identity of no context: nothing is rebuilt.
    setContext(std::make_shared<BootstrappingContext>(0));
    EXPECT_EQ(root.contentView(), shell);

    const struct {
        InternalErrorReason reason;
        const char* title;
    } failures[] = {
        {InternalErrorReason::diskFull, "Local storage is full"},
        {InternalErrorReason::migrationFailure, "Ostrel could not finish preparing local data"},
        {InternalErrorReason::dirtyTeardown, "Ostrel hit a local storage error"},
        {InternalErrorReason::teardownTimeout, "Ostrel hit a local storage error"},
    };
    quint64 generation = 1;
    for (const auto& f : failures) {
        setContext(std::make_shared<InternalErrorContext>(f.reason, generation++));
        ASSERT_EQ(root.content(), MainWindowRootView::Content::internalError);
        auto* view = qobject_cast<InternalErrorShellView*>(root.contentView());
        ASSERT_TRUE(view);
        EXPECT_EQ(view->reason(), f.reason);
        EXPECT_EQ(InternalErrorShellView::title(f.reason), QString::fromUtf8(f.title));
    }
    EXPECT_EQ(InternalErrorShellView::message(InternalErrorReason::diskFull),
              u"Free up disk space, then relaunch Ostrel."_s);
    EXPECT_EQ(InternalErrorShellView::message(InternalErrorReason::dirtyTeardown),
              InternalErrorShellView::message(InternalErrorReason::teardownTimeout));

    signOutContext();
    EXPECT_EQ(root.content(), MainWindowRootView::Content::main);
    ASSERT_TRUE(root.mainView());
    setContext(nullptr);
    EXPECT_EQ(root.content(), MainWindowRootView::Content::bootstrapping);
    EXPECT_FALSE(root.mainView());
}

TEST_F(MainWindowTest, ANewRenderIdentityRebuildsThePagesAndKeepsTheSelection) {
    signOutContext(1);
    MainWindowRootView root(SidebarPage::dashboard, sources);
    root.selection().page.set(SidebarPage::history);
    const QPointer<QWidget> view = root.contentView();
    const QPointer<QWidget> page = root.mainView()->pageView();

    // A new context object of the same identity keeps everything.
    setContext(std::make_shared<SignedOutContext>(1));
    EXPECT_EQ(root.contentView(), view.data());

    setContext(profileContext(u"Ada"_s, u"user-A"_s));
    test::drainMain();
    EXPECT_FALSE(view);
    EXPECT_FALSE(page);
    ASSERT_TRUE(root.mainView());
    EXPECT_EQ(root.mainView()->shownPage(), SidebarPage::history);
    EXPECT_EQ(root.contentIdentity(), u"user-A"_s);
}

TEST_F(MainWindowTest, SignOutShowsTheAccountPageAndARestoredSessionTheDashboard) {
    signOutContext();
    MainWindowRootView root(SidebarPage::dashboard, sources);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.post(SupabaseManager::didSignOutNotification);
    EXPECT_EQ(root.selectedPage(), SidebarPage::account);

    const struct {
        std::optional<bool> onboarded;
        SidebarPage before;
        SidebarPage after;
    } cases[] = {
        {true, SidebarPage::account, SidebarPage::dashboard},
        {false, SidebarPage::account, SidebarPage::account},
        {std::nullopt, SidebarPage::account, SidebarPage::account},
        {true, SidebarPage::history, SidebarPage::history},
    };
    for (const auto& c : cases) {
        test::setFlag(MainWindowView::onboardingCompletedKey, c.onboarded);
        root.selection().page.set(c.before);
        center.post(SupabaseManager::didRestoreSessionNotification);
        EXPECT_EQ(root.selectedPage(), c.after) << toString(c.before).toStdString();
    }

    // They act while a shell is shown too; the page shows once the main interface is back.
    setContext(nullptr);
    root.selection().page.set(SidebarPage::memory);
    center.post(SupabaseManager::didSignOutNotification);
    signOutContext(2);
    ASSERT_TRUE(root.mainView());
    EXPECT_EQ(root.mainView()->shownPage(), SidebarPage::account);
}

// ---- Window view ----

TEST_F(MainWindowTest, NavigationRequestsSwitchToEveryPageWhileTheMainInterfaceShows) {
    signOutContext();
    MainWindowRootView root(SidebarPage::dashboard, sources);
    for (SidebarPage page : allSidebarPages()) {
        postNavigateToPage(page);
        ASSERT_TRUE(root.mainView());
        EXPECT_EQ(root.mainView()->shownPage(), page);
        EXPECT_EQ(root.mainView()->pageView()->objectName(), u"page."_s + toString(page));
        for (SidebarRow* row : root.mainView()->sidebar()->rows()) EXPECT_EQ(row->isSelected(), row->page() == page);
    }

    // The page as text, or no page at all, is no request.
    NotificationCenter::defaultCenter().post(OstrelNavigateToPage, nullptr, {{u"page"_s, u"memory"_s}});
    NotificationCenter::defaultCenter().post(OstrelNavigateToPage);
    EXPECT_EQ(root.selectedPage(), SidebarPage::gettingStarted);

    // The page already shown is not rebuilt.
    const QPointer<QWidget> page = root.mainView()->pageView();
    postNavigateToPage(SidebarPage::gettingStarted);
    test::drainMain();
    EXPECT_TRUE(page);

    // A request while a shell shows is lost.
    setContext(nullptr);
    postNavigateToPage(SidebarPage::history);
    EXPECT_EQ(root.selectedPage(), SidebarPage::gettingStarted);
}

TEST_F(MainWindowTest, LeavingAPageDiscardsItsViewAndComingBackBuildsItAfresh) {
    PageSelection selection(SidebarPage::history);
    MainWindowView view(selection, sources);
    const QPointer<QWidget> history = view.pageView();
    selection.page.set(SidebarPage::dictionary);
    selection.page.set(SidebarPage::history);
    test::drainMain();
    EXPECT_FALSE(history);
    EXPECT_EQ(view.pageView()->objectName(), u"page.history"_s);
}

TEST_F(MainWindowTest, TheMemoryIntroductionShowsOnceAfterOnboarding) {
    const struct {
        std::optional<bool> onboarded;
        std::optional<bool> seen;
        bool shown;
    } cases[] = {
        {true, std::nullopt, true},          {true, false, true}, {true, true, false}, {false, std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        test::setFlag(MainWindowView::onboardingCompletedKey, c.onboarded);
        test::setFlag(MainWindowView::hasSeenMemoryIntroKey, c.seen);
        PageSelection selection;
        MainWindowView view(selection, sources);
        view.show();
        QApplication::processEvents();
        EXPECT_EQ(view.showMemoryIntro(), c.shown);
        if (!view.showMemoryIntro()) continue;
        view.memoryIntroSheet()->reject(); // closed any way at all
        QApplication::processEvents();
        EXPECT_TRUE(UserDefaults::standard().boolForKey(MainWindowView::hasSeenMemoryIntroKey));
    }
}

// ---- Sidebar ----

TEST_F(MainWindowTest, TheAccountCardNamesTheUserByTheFirstNameThatIsThere) {
    const std::shared_ptr<ActiveContext> named = profileContext(u"Grace"_s);
    const std::shared_ptr<ActiveContext> unnamed = profileContext(QString());
    const std::shared_ptr<ActiveContext> none;
    const struct {
        const char* what;
        std::shared_ptr<ActiveContext> context;
        std::optional<AuthUser> user;
        QString name;
        QString initial;
    } cases[] = {
        {"profile wins", named, user({{u"full_name"_s, u"Ada L"_s}}, u"ada@x.org"_s), u"Grace"_s, u"G"_s},
        {"blank full_name", none, user({{u"full_name"_s, u" \t "_s}, {u"name"_s, u"ada"_s}}, std::nullopt), u"ada"_s,
         u"A"_s},
        {"full_name as stored", none, user({{u"full_name"_s, u" Ada "_s}}, std::nullopt), u" Ada "_s, u" "_s},
        {"not a text", none, user({{u"full_name"_s, 3}}, u"émile@x.org"_s), u"émile"_s, u"É"_s},
        {"e-mail", unnamed, user({}, u"ada@example.org"_s), u"ada"_s, u"A"_s},
        {"e-mail beginning with @", none, user({}, u"@example.org"_s), QString(), u"?"_s},
        {"nobody", none, std::nullopt, QString(), u"?"_s},
    };
    for (const auto& c : cases) {
        const QString name = SidebarView::displayName(c.context.get(), c.user);
        EXPECT_EQ(name, c.name) << c.what;
        EXPECT_EQ(SidebarView::initial(name), c.initial) << c.what;
    }
}

TEST_F(MainWindowTest, RowsAndAccountControlsSelectTheirPages) {
    signOutContext();
    PageSelection selection;
    SidebarView sidebar(selection, sources);
    sidebar.resize(SidebarView::columnWidth, 700);
    sidebar.show();
    QApplication::processEvents();

    QTest::mouseClick(sidebar.row(SidebarPage::history), Qt::LeftButton, {},
                      QPoint(sidebar.row(SidebarPage::history)->width() - 6, 4)); // right of the title
    EXPECT_EQ(selection.page.get(), SidebarPage::history);
    EXPECT_TRUE(sidebar.row(SidebarPage::history)->isSelected());
    EXPECT_FALSE(sidebar.row(SidebarPage::dashboard)->isSelected());

    // Signed out: the sign-in button opens the account page.
    EXPECT_FALSE(sidebar.showsAccountCard());
    ASSERT_TRUE(test::shown(sidebar.signInButton(), &sidebar));
    sidebar.signInButton()->click();
    EXPECT_EQ(selection.page.get(), SidebarPage::account);

    supabase->currentUser.set(user({{u"name"_s, u"Ada"_s}}, std::nullopt));
    supabase->isAuthenticated.set(true);
    EXPECT_TRUE(test::shown(sidebar.nameButton(), &sidebar));
    EXPECT_FALSE(test::shown(sidebar.signInButton(), &sidebar));
    EXPECT_EQ(sidebar.shownName(), u"Ada"_s);

    for (QAbstractButton* control : {sidebar.avatarButton(), sidebar.nameButton()}) {
        selection.page.set(SidebarPage::dashboard);
        control->click();
        EXPECT_EQ(selection.page.get(), SidebarPage::account);
    }
    for (QAction* action : sidebar.accountMenu()->actions()) {
        selection.page.set(SidebarPage::dashboard);
        if (action->objectName() == u"sidebar.preferences"_s) {
            action->trigger();
            EXPECT_EQ(selection.page.get(), SidebarPage::settings);
            EXPECT_EQ(action->text(), u"Preferences"_s);
        } else if (action->objectName() == u"sidebar.accountSettings"_s) {
            action->trigger();
            EXPECT_EQ(selection.page.get(), SidebarPage::account);
        }
    }
}

TEST_F(MainWindowTest, SigningOutAsksFirstThenShowsTheSignInButtonAndTheAccountPage) {
    signOutContext();
    MainWindowRootView root(SidebarPage::dashboard, sources);
    root.resize(1060, 700);
    root.show();
    supabase->currentUser.set(user({}, u"ada@example.org"_s));
    supabase->isAuthenticated.set(true);
    SidebarView* sidebar = root.mainView()->sidebar();

    const auto signOutItem = [&] {
        for (QAction* action : sidebar->accountMenu()->actions())
            if (action->objectName() == u"sidebar.signOut"_s) return action;
        return static_cast<QAction*>(nullptr);
    };
    ASSERT_TRUE(signOutItem());

    signOutItem()->trigger();
    ASSERT_TRUE(sidebar->showSignOutAlert());
    EXPECT_EQ(sidebar->signOutAlert()->text(), u"Sign out?"_s);
    sidebar->signOutAlert()->findChild<QAbstractButton*>(u"history.cancel"_s)->click();
    test::drainMain();
    EXPECT_FALSE(sidebar->showSignOutAlert());
    EXPECT_TRUE(supabase->isAuthenticated.get());
    EXPECT_EQ(root.selectedPage(), SidebarPage::dashboard);

    signOutItem()->trigger();
    sidebar->signOutAlert()->findChild<QAbstractButton*>(u"account.signOut"_s)->click();
    EXPECT_TRUE(test::waitUntil([&] { return !supabase->isAuthenticated.get(); }));
    test::drainMain();
    // The coordinator moved to a new signed-out context: the column was built anew.
    ASSERT_TRUE(root.mainView());
    sidebar = root.mainView()->sidebar();
    EXPECT_FALSE(sidebar->showsAccountCard());
    EXPECT_TRUE(test::shown(sidebar->signInButton(), sidebar));
    EXPECT_EQ(root.selectedPage(), SidebarPage::account);
}

// Read off the GUI thread, so a drawing shows what the read before it found.
TEST_F(MainWindowTest, AnAvatarFileIsReadAgainAtEveryDrawing) {
    auto profile = std::make_shared<NamespaceProfileStore>(Namespace::user(QUuid::createUuid()), std::nullopt);
    const QString picture = QDir(AppPaths::shared().temporary()).filePath(u"pick.png"_s);
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(picture));
    profile->update(u"Ada"_s, picture);
    const auto context = std::make_shared<ProfileContext>(profile, u"user-1"_s);
    EXPECT_TRUE(test::waitUntil([&] { return !SidebarView::avatarImage(context.get()).isNull(); }));

    // The stored copy replaced by something that is not a picture: the initial again.
    const std::optional<QString> stored = profile->avatarURL();
    ASSERT_TRUE(stored);
    QFile file(*stored);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not a picture");
    file.close();
    EXPECT_TRUE(test::waitUntil([&] { return SidebarView::avatarImage(context.get()).isNull(); }));
    EXPECT_TRUE(SidebarView::avatarImage(nullptr).isNull());
}

// A link (to a picture elsewhere) or a FIFO in the stored avatar's place: refused unread, no
// picture, and the FIFO holds up neither the GUI thread nor the read.
TEST_F(MainWindowTest, ALinkOrAFifoInPlaceOfTheAvatarShowsNoPicture) {
    const QString picture = QDir(AppPaths::shared().temporary()).filePath(u"pick.png"_s);
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(picture));
    const struct {
        const char* name;
        std::function<bool(const QString& stored)> replace;
    } cases[] = {
        {"a link", [&](const QString& stored) { return QFile::remove(stored) && QFile::link(picture, stored); }},
        {"a FIFO",
         [](const QString& stored) {
             return QFile::remove(stored) && ::mkfifo(QFile::encodeName(stored).constData(), 0600) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto profile = std::make_shared<NamespaceProfileStore>(Namespace::user(QUuid::createUuid()), std::nullopt);
        profile->update(u"Ada"_s, picture);
        ASSERT_TRUE(test::waitUntil([&] { return !profile->avatarImage.get().isNull(); }));
        const std::optional<QString> stored = profile->avatarURL();
        ASSERT_TRUE(stored);
        ASSERT_TRUE(c.replace(*stored));
        profile->reloadAvatar();
        EXPECT_TRUE(test::waitUntil([&] { return profile->avatarImage.get().isNull(); }));
    }
}

TEST_F(MainWindowTest, HelpLinksOpenOnlyWebAddresses) {
    UserDefaults& defaults = UserDefaults::standard();
    const HelpLink help = helpLinks().at(0);
    const struct {
        std::optional<QString> setting;
        std::optional<QString> opened;
    } cases[] = {
        {u"https://example.org/feedback"_s, u"https://example.org/feedback"_s},
        {u" HTTP://example.org/help "_s, u"http://example.org/help"_s},
        {u"file:///etc/passwd"_s, std::nullopt},
        {u"javascript:alert(1)"_s, std::nullopt},
        {u"ostrel://settings"_s, std::nullopt},
        {u"https://"_s, std::nullopt},
        {u"not an address"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const auto& c : cases) {
        defaults.setString(help.addressKey, *c.setting);
        const std::optional<QUrl> url = helpLinkAddress(help, defaults);
        EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, c.opened) << c.setting->toStdString();
    }

    // A link row opens its address without touching the page.
    defaults.setString(helpLinks().at(0).addressKey, u"https://example.org/feedback"_s);
    defaults.setString(helpLinks().at(1).addressKey, u"file:///tmp/notes"_s);
    PageSelection selection;
    SidebarView sidebar(selection, sources);
    ASSERT_EQ(sidebar.linkRows().size(), 1); // the other one is left out
    EXPECT_EQ(sidebar.linkRows().at(0)->label(), u"Help Center"_s);
    sidebar.linkRows().at(0)->click();
    EXPECT_TRUE(simDesktop().effects().join(u'\n').contains(u"https://example.org/feedback"_s));
    EXPECT_EQ(selection.page.get(), SidebarPage::dashboard);
}

QColor pixel(QWidget& widget, QWidget* child, QPoint at) {
    const QImage image = widget.grab().toImage();
    const qreal scale = image.devicePixelRatio();
    const QPoint p = child->mapTo(&widget, at);
    return image.pixelColor(int(p.x() * scale), int(p.y() * scale));
}

TEST_F(MainWindowTest, TheSidebarDrawsTheSelectedAndTheHoveredRows) {
    signOutContext();
    PageSelection selection(SidebarPage::history);
    SidebarView sidebar(selection, sources);
    sidebar.resize(SidebarView::columnWidth, 700);
    sidebar.show();
    QApplication::processEvents();

    // The selected row: accent blue at 8 % over white, title in accent blue.
    const QPoint background(3, 3);
    const QColor selected = pixel(sidebar, sidebar.row(SidebarPage::history), background);
    EXPECT_NEAR(selected.red(), 238, 3);
    EXPECT_NEAR(selected.green(), 242, 3);
    EXPECT_NEAR(selected.blue(), 255, 3);
    // A row at rest is white.
    EXPECT_EQ(pixel(sidebar, sidebar.row(SidebarPage::memory), background), QColor(Qt::white));

    // Hovering a row tints it slate; moving on leaves only the next one hovered.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(sidebar.row(SidebarPage::memory), &enter);
    const QColor hovered = pixel(sidebar, sidebar.row(SidebarPage::memory), background);
    EXPECT_NEAR(hovered.red(), 240, 3);
    EXPECT_NEAR(hovered.green(), 241, 3);
    EXPECT_NEAR(hovered.blue(), 243, 3);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(sidebar.row(SidebarPage::memory), &leave);
    QApplication::sendEvent(sidebar.row(SidebarPage::dictionary), &enter);
    EXPECT_FALSE(sidebar.row(SidebarPage::memory)->isHovered());
    EXPECT_TRUE(sidebar.row(SidebarPage::dictionary)->isHovered());
    EXPECT_EQ(pixel(sidebar, sidebar.row(SidebarPage::memory), background), QColor(Qt::white));

    // Hovering the selected row keeps its look.
    QApplication::sendEvent(sidebar.row(SidebarPage::history), &enter);
    EXPECT_EQ(pixel(sidebar, sidebar.row(SidebarPage::history), background), selected);

    // The column keeps its width; the account area sits at its foot.
    EXPECT_EQ(sidebar.width(), SidebarView::columnWidth);
    const QWidget* signIn = sidebar.signInButton();
    EXPECT_GT(signIn->mapTo(&sidebar, QPoint(0, signIn->height())).y(), 700 - 30);
}

// ---- Controller ----

TEST_F(MainWindowTest, TheWindowOpensAtItsSizeAndComesBackAtItsSavedFrame) {
    signOutContext();
    UserDefaults::standard().removeObject(MainWindowController::frameAutosaveName);
    {
        MainWindowController controller(sources);
        EXPECT_EQ(controller.window()->size(), QSize(1060, 700));
        EXPECT_EQ(controller.window()->minimumSize(), QSize(880, 560));
        EXPECT_FALSE(controller.window()->isVisible());
        controller.show(SidebarPage::gettingStarted);
        EXPECT_EQ(controller.currentPage(), SidebarPage::gettingStarted);
        controller.window()->setGeometry(100, 120, 900, 600);
        controller.window()->close(); // hidden, and its frame saved
        EXPECT_EQ(UserDefaults::standard().stringForKey(MainWindowController::frameAutosaveName), u"100 120 900 600"_s);
        controller.show(SidebarPage::history);
        EXPECT_TRUE(controller.window()->isVisible());
        EXPECT_EQ(controller.currentPage(), SidebarPage::history);
        controller.window()->showMinimized();
        controller.show(SidebarPage::memory);
        EXPECT_FALSE(controller.window()->isMinimized());
        EXPECT_EQ(controller.currentPage(), SidebarPage::memory);
    }
    MainWindowController again(sources);
    EXPECT_EQ(again.window()->geometry(), QRect(100, 120, 900, 600));

    EXPECT_EQ(MainWindowController::frameFromText(u"1 2 3"_s), std::nullopt);
    EXPECT_EQ(MainWindowController::frameFromText(u"1 2 0 4"_s), std::nullopt);
    EXPECT_EQ(MainWindowController::frameFromText(u"a b c d"_s), std::nullopt);
    // A saved frame below the minimum grows to it.
    UserDefaults::standard().setString(MainWindowController::frameAutosaveName, u"10 10 300 200"_s);
    MainWindowController small(sources);
    EXPECT_EQ(small.window()->size(), QSize(880, 560));
}

TEST_F(MainWindowTest, TheFirstRequestTakesEffectBehindAShellAndTheStorageErrorCardActs) {
    setContext(std::make_shared<InternalErrorContext>(InternalErrorReason::diskFull, 3));
    MainWindowController controller(sources);
    controller.show(SidebarPage::gettingStarted);
    EXPECT_EQ(controller.currentPage(), SidebarPage::gettingStarted);

    auto* shell = qobject_cast<InternalErrorShellView*>(controller.rootView().contentView());
    ASSERT_TRUE(shell);
    shell->diagnosticsButton()->click();
    shell->relaunchButton()->click();
    const QString effects = simDesktop().effects().join(u'\n');
    EXPECT_TRUE(effects.contains(u"diagnostics"_s)) << effects.toStdString();
    EXPECT_TRUE(effects.contains(u"relaunch"_s)) << effects.toStdString();
}

} // namespace
} // namespace ostrel
