#include "ui/mainwindow/MainWindowView.h"

#include "ui/mainwindow/MainWindowStyle.h"

#include "foundation/Loc.h"
#include "runtime/NotificationCenter.h"
#include "runtime/UserDefaults.h"
#include "ui/guide/GettingStartedView.h"
#include "ui/mainwindow/PageSelection.h"
#include "ui/memory/MemoryView.h"
#include "ui/onboarding/MemoryLinkIntro.h"
#include "ui/pages/AboutSupportPage.h"
#include "ui/pages/AccountView.h"
#include "ui/pages/DashboardView.h"
#include "ui/pages/DictionaryView.h"
#include "ui/pages/HistoryView.h"
#include "ui/parts/Palette.h"
#include "ui/settings/SettingsView.h"
#include "ui/widgets/WidgetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

using mainwindow::fill;
using mainwindow::label;

} // namespace

QWidget* makeMainWindowPage(SidebarPage page, PageSelection& selection, QWidget* parent) {
    if (page == SidebarPage::dashboard) return new DashboardView(selection, parent);
    if (page == SidebarPage::about) return new AboutSupportPage(parent);
    if (page == SidebarPage::account) return new AccountView(parent);
    if (page == SidebarPage::history) return new HistoryView(parent);
    if (page == SidebarPage::dictionary) return new DictionaryView(nullptr, parent);
    if (page == SidebarPage::memory) return new MemoryView(parent);
    if (page == SidebarPage::settings) return new SettingsView(parent);
    if (page == SidebarPage::gettingStarted) return new GettingStartedView(parent);
    auto* view = new QWidget(parent);
    view->setObjectName(u"page."_s + toString(page));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(40, 52, 40, 40);
    layout->addWidget(label(sidebarPageTitle(page), 24, QFont::Bold, Palette::slate900(), view));
    layout->addStretch(1);
    return view;
}

MainWindowView::MainWindowView(PageSelection& selection, SidebarView::Sources sources, QWidget* parent)
    : QWidget(parent), selection_(selection), sources_(sources), shownPage_(selection.page.get()) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new SidebarView(selection_, sources_, this);
    row->addWidget(sidebar_);
    auto* divider = new QWidget(this);
    divider->setFixedWidth(1);
    fill(divider, Palette::slate200(0.8));
    row->addWidget(divider);
    detail_ = new QWidget(this);
    fill(detail_, Palette::pageBackground());
    auto* detailLayout = new QVBoxLayout(detail_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(detail_, 1);
    showPage(shownPage_);

    selectionFollow_ = selection_.page.subscribe(this, [this](SidebarPage page) { showPage(page); });
    navigation_ =
        NotificationCenter::defaultCenter().addObserver(OstrelNavigateToPage, this, [this](const Notification& n) {
            if (const std::optional<SidebarPage> page = requestedPage(n.userInfo)) selection_.page.set(*page);
        });
}

void MainWindowView::retire() {
    navigation_.remove();
    QObject::disconnect(selectionFollow_);
}

UserDefaults& MainWindowView::defaults() const {
    return sources_.defaults ? *sources_.defaults : UserDefaults::standard();
}

void MainWindowView::showPage(SidebarPage page) {
    if (page_ && page == shownPage_) return;
    shownPage_ = page;
    if (page_) {
        // The old page and its state go; the new one starts fresh.
        page_->hide();
        page_->deleteLater();
    }
    page_ = makeMainWindowPage(page, selection_, detail_);
    detail_->layout()->addWidget(page_);
    page_->show();
}

void MainWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    presentMemoryIntroIfDue();
}

void MainWindowView::presentMemoryIntroIfDue() {
    UserDefaults& d = defaults();
    if (!d.boolForKey(onboardingCompletedKey) || d.boolForKey(hasSeenMemoryIntroKey)) return;
    auto* sheet = new MemoryLinkIntroSheet(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // However it closes, it has been seen.
    connect(sheet, &QDialog::finished, this, [this] { defaults().setBool(hasSeenMemoryIntroKey, true); });
    intro_ = sheet;
    sheet->open();
}

} // namespace ostrel
