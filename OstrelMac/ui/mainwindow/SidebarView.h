#pragma once
// The main window's navigation column, 240 wide on white: the application's icon, name and beta
// mark; the page rows in two groups; the help links; and at its foot the account area (the
// signed-in card with its menu, or the sign-in button) with the sign-out confirmation. It owns
// no page state: its rows and account controls write the selection it is given.

#include "account/AuthModels.h"
#include "ui/mainwindow/SidebarPage.h"

#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QMenu;
class QVBoxLayout;
class QAbstractButton;

namespace ostrel {

class ActiveContext;
class ExternalLinkRow;
class NamespaceCoordinator;
class PageSelection;
class SidebarRow;
class SupabaseManager;
class UserDefaults;

// What the main window's views read of the account layer and the settings; the shared services
// where null.
struct MainWindowSources {
    SupabaseManager* supabase = nullptr;
    NamespaceCoordinator* coordinator = nullptr;
    UserDefaults* defaults = nullptr;
};

class SidebarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int columnWidth = 240;
    static QList<SidebarPage> primaryNav();
    static QList<SidebarPage> secondaryNav();

    using Sources = MainWindowSources;
    explicit SidebarView(PageSelection& selection, Sources sources = {}, QWidget* parent = nullptr);
    ~SidebarView() override;

    // The name the account card shows: the profile's name, else the signed-in user's "full_name"
    // or "name" (as stored, when not only spaces and tabs), else the e-mail before its first "@".
    static QString displayName(const ActiveContext* context, const std::optional<AuthUser>& user);
    // The upper-cased first character of the name; "?" for an empty one.
    static QString initial(const QString& displayName);
    // The profile's picture, read from its file now; null when there is none or it is no image.
    static QImage avatarImage(const ActiveContext* context);

    // ---- What the column shows (for tests and the gallery) ----
    QList<SidebarRow*> rows() const { return rows_; }
    SidebarRow* row(SidebarPage page) const;
    QList<ExternalLinkRow*> linkRows() const { return links_; }
    bool showsAccountCard() const;
    bool showsBetaMark() const { return betaMark_ != nullptr; }
    QString shownName() const;
    QAbstractButton* avatarButton() const { return avatar_; }
    QAbstractButton* nameButton() const { return name_; }
    QAbstractButton* signInButton() const { return signIn_; }
    QMenu* accountMenu() const { return menu_; }
    bool showSignOutAlert() const { return signOutAlert_ != nullptr; }
    QMessageBox* signOutAlert() const { return signOutAlert_; }

    // Presents the sign-out confirmation (the account menu's "Sign Out").
    void confirmSignOut();

private:
    SupabaseManager& supabase() const;
    NamespaceCoordinator& coordinator() const;
    void buildHeader(QVBoxLayout* column);
    void addGroup(QVBoxLayout* column, const QList<SidebarPage>& pages);
    void addSeparator(QVBoxLayout* column);
    void buildAccountArea(QVBoxLayout* column);
    void followContext();
    void refresh();
    void select(SidebarPage page);

    PageSelection& selection_;
    Sources sources_;
    QList<SidebarRow*> rows_;
    QList<ExternalLinkRow*> links_;
    QWidget* betaMark_ = nullptr;
    QWidget* accountCard_ = nullptr;
    QAbstractButton* avatar_ = nullptr;
    QAbstractButton* name_ = nullptr;
    QAbstractButton* menuButton_ = nullptr;
    QAbstractButton* signIn_ = nullptr;
    QWidget* signInArea_ = nullptr;
    QMenu* menu_ = nullptr;
    QPointer<QMessageBox> signOutAlert_;
    QMetaObject::Connection profileObservation_;
    std::shared_ptr<ActiveContext> observedContext_;
};

} // namespace ostrel
