#pragma once
// The main window's working interface: the sidebar, a thin divider and the selected page on the
// page background. Only the selected page's view exists; a new selection builds its page afresh.
// A navigation request ("OstrelNavigateToPage" with a SidebarPage under "page") switches the page
// while this view exists. Users who completed onboarding see the memory introduction once.

#include "runtime/NotificationCenter.h"
#include "ui/mainwindow/SidebarPage.h"
#include "ui/mainwindow/SidebarView.h"
#include "ui/onboarding/MemoryLinkIntro.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace ostrel {

class PageSelection;
class UserDefaults;

// The least form of a page: its title on the page background, until its own view is built.
QWidget* makeMainWindowPage(SidebarPage page, PageSelection& selection, QWidget* parent);

class MainWindowView : public QWidget {
    Q_OBJECT
public:
    static inline const QString onboardingCompletedKey = QStringLiteral("onboarding.completed");
    static inline const QString hasSeenMemoryIntroKey = QStringLiteral("settings.memoryLink.hasSeenIntro");

    explicit MainWindowView(PageSelection& selection, SidebarView::Sources sources = {}, QWidget* parent = nullptr);

    SidebarView* sidebar() const { return sidebar_; }
    QWidget* pageView() const { return page_; }
    SidebarPage shownPage() const { return shownPage_; }
    bool showMemoryIntro() const { return intro_ != nullptr; }
    MemoryLinkIntroSheet* memoryIntroSheet() const { return intro_; }
    // Stops following requests and the selection: the view is on its way out.
    void retire();

protected:
    void showEvent(QShowEvent* event) override;

private:
    UserDefaults& defaults() const;
    void showPage(SidebarPage page);
    void presentMemoryIntroIfDue();

    PageSelection& selection_;
    SidebarView::Sources sources_;
    SidebarView* sidebar_ = nullptr;
    QWidget* detail_ = nullptr;
    QWidget* page_ = nullptr;
    SidebarPage shownPage_;
    bool appeared_ = false;
    QPointer<MemoryLinkIntroSheet> intro_;
    NotificationToken navigation_;
    QMetaObject::Connection selectionFollow_;
};

} // namespace ostrel
