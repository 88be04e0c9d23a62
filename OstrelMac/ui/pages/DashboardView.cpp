#include "ui/pages/DashboardView.h"

#include "account/NamespaceCoordinator.h"
#include "account/RecoveryAvailabilityObserver.h"
#include "account/SupabaseManager.h"
#include "foundation/Loc.h"
#include "foundation/UpdateManager.h"
#include "history/HistoryStore.h"
#include "hotkeys/HotkeyLabels.h"
#include "hotkeys/HotkeyManager.h"
#include "runtime/Calendar.h"
#include "runtime/Clock.h"
#include "runtime/ContextGuard.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "ui/mainwindow/MainWindowView.h"
#include "ui/mainwindow/PageSelection.h"
#include "ui/mainwindow/SidebarPage.h"
#include "ui/pages/AccountRecoveryFocusCoordinator.h"
#include "ui/pages/DashboardCards.h"
#include "ui/pages/HistoryNotKeptBanner.h"
#include "ui/pages/HistoryView.h"
#include "ui/pages/LegacyRecoveryEmptyState.h"
#include "ui/parts/BuildBadges.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

QLabel* textLabel(double points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    return plainLabel(new QLabel(parent), points, weight, colour);
}

// A plain text button: no chrome, the text in its colour.
class PlainTextButton final : public QAbstractButton {
public:
    PlainTextButton(double points, QFont::Weight weight, QColor colour, QWidget* parent)
        : QAbstractButton(parent), colour_(std::move(colour)) {
        setFont(widgetFont(points, weight));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF m(font());
        return {int(std::ceil(m.horizontalAdvance(text()))) + 2, int(std::ceil(m.height())) + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        QColor c = colour_;
        if (!isEnabled() || isDown()) c.setAlphaF(0.6f);
        p.setPen(c);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QColor colour_;
};

// The recent list's white card: radius 14, a 1 pt slate100 outline and a faint shadow.
class RecentCard final : public QWidget {
public:
    static constexpr int shadowRoom = 6;
    explicit RecentCard(QWidget* parent) : QWidget(parent) { setMinimumHeight(2 * shadowRoom + 2); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0, 0, 0, -shadowRoom), 14);
        paintShadow(p, shape, QColor(0, 0, 0, qRound(255 * 0.04)), 4, {0, 2});
        paintShape(p, shape, Qt::white, Palette::slate100(), 1);
    }
};

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::slate50()); }
};

const QList<StatCardLook>& cardLooks() {
    static const QList<StatCardLook> looks = {
        {u"mic.fill"_s, QColor(0xEF, 0xF6, 0xFF), Palette::accentBlue()},
        {u"bubble.left.fill"_s, QColor(0xFF, 0xFB, 0xEB), Palette::accentAmber()},
        {u"chevron.left.forwardslash.chevron.right"_s, QColor(0xF5, 0xF3, 0xFF), QColor(0x8B, 0x5C, 0xF6)},
        {u"clock.fill"_s, QColor(0xEF, 0xF6, 0xFF), Palette::accentBlue()},
        {u"bolt.fill"_s, QColor(0xEC, 0xFD, 0xF5), Palette::accentGreen()},
    };
    return looks;
}

// An absent key reads as its default; a stored empty text is a cleared hotkey, which starts
// nothing. Shown with the keyboard's names.
QString hotkeyText(const UserDefaults& defaults, const QString& key, const QString& initial) {
    const QString value = defaults.stringForKey(key).value_or(initial);
    return value.isEmpty() ? Loc::shared().t(u"popover.notSet"_s) : hotkeyLabel(value);
}

// The store a callback was made with, while it is still the account's current one.
HistoryStore* stillCurrent(const QPointer<HistoryStore>& held, const std::function<HistoryStore*()>& current) {
    if (!held || !current || current() != held.data()) return nullptr;
    return held.data();
}

} // namespace

DashboardView::DashboardView(PageSelection& navigateTo, QWidget* parent)
    : DashboardView(navigateTo, Dependencies{}, parent) {}

DashboardView::DashboardView(PageSelection& navigateTo, Dependencies dependencies, QWidget* parent)
    : QWidget(parent), navigateTo_(navigateTo), deps_(std::move(dependencies)) {
    if (!deps_.coordinator && !deps_.store) deps_.coordinator = &NamespaceCoordinator::shared();
    if (!deps_.recoveryObserver) deps_.recoveryObserver = &RecoveryAvailabilityObserver::shared();
    if (!deps_.defaults) deps_.defaults = &UserDefaults::standard();
    if (!deps_.widgetManager) deps_.widgetManager = &WidgetWindowManager::shared();
    if (!deps_.updateManager) deps_.updateManager = &UpdateManager::shared();
    const bool sharedQuota = !deps_.hasQuota;
    if (sharedQuota) deps_.hasQuota = [] { return SupabaseManager::shared().quota.get().has_value(); };
    setObjectName(u"page.dashboard"_s);
    build();
    refresh();

    const auto redraw = [this] { refresh(); };
    connect(&Loc::shared(), &ObservableObject::changed, this, redraw);
    connect(deps_.recoveryObserver, &ObservableObject::changed, this, redraw);
    connect(deps_.updateManager, &ObservableObject::changed, this, redraw);
    if (deps_.coordinator) connect(deps_.coordinator, &ObservableObject::changed, this, redraw);
    // The two time cards wait for the quota.
    if (sharedQuota) connect(&SupabaseManager::shared(), &ObservableObject::changed, this, redraw);
    // Only the hotkey line reads the defaults.
    NotificationCenter::defaultCenter().addObserver(
        UserDefaults::didChangeNotification, this, [this](const Notification&) { updateHotkeys(); },
        NotificationCenter::DeliverOn::main);
}

DashboardView::~DashboardView() {
    if (appearTask_) appearTask_->cancel();
    if (historyTask_) historyTask_->cancel();
}

HistoryStore* DashboardView::historyStore() const {
    if (deps_.store) return deps_.store();
    if (!deps_.coordinator) return nullptr;
    const auto& context = deps_.coordinator->currentContext.get();
    if (!context) return nullptr;
    return dynamic_cast<HistoryStore*>(context->history().get());
}

std::function<HistoryStore*()> DashboardView::currentStoreFunction() const {
    if (deps_.store) return deps_.store;
    QPointer<NamespaceCoordinator> coordinator = deps_.coordinator;
    return [coordinator]() -> HistoryStore* {
        if (!coordinator) return nullptr;
        const auto& context = coordinator->currentContext.get();
        return context ? dynamic_cast<HistoryStore*>(context->history().get()) : nullptr;
    };
}

void DashboardView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Palette::pageBackground());
    page->setPalette(pal);
    scroll->setWidget(page);
    outer->addWidget(scroll);

    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);

    // Header.
    title_ = textLabel(28, QFont::Black, Palette::slate900(), page);
    QFont titleFont = title_->font();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    title_->setFont(titleFont);
    column->addWidget(title_);
    column->addSpacing(8);
    hotkeyLine_ = new QWidget(page);
    auto* hotkeys = new QHBoxLayout(hotkeyLine_);
    hotkeys->setContentsMargins(0, 0, 0, 0);
    hotkeys->setSpacing(4);
    for (int i = 0; i < 3; ++i) {
        auto* hint = new HotkeyHint({}, {}, hotkeyLine_);
        hints_.append(hint);
        hotkeys->addWidget(hint);
        QLabel* mark = textLabel(14, QFont::Normal, Palette::slate500(), hotkeyLine_);
        mark->setText(i < 2 ? u"\u2014"_s : u"."_s);
        hotkeys->addWidget(mark);
    }
    hotkeys->addStretch(1);
    column->addWidget(hotkeyLine_);
    column->addSpacing(32);

    // While the history is not kept, 24 above what follows.
    notKept_ = new HistoryNotKeptBanner(page);
    auto* notKeptBox = new QWidget(page);
    auto* notKeptColumn = new QVBoxLayout(notKeptBox);
    notKeptColumn->setContentsMargins(0, 0, 0, 24);
    notKeptColumn->addWidget(notKept_);
    column->addWidget(notKeptBox);
    notKeptBox->setVisible(false);
    connect(notKept_, &HistoryNotKeptBanner::shownChanged, notKeptBox, &QWidget::setVisible);

    // Restore banner, 24 below it while shown.
    banner_ = new LegacyRecoveryBanner([] { openAccountRecovery(); }, page);
    auto* bannerBox = new QWidget(page);
    auto* bannerColumn = new QVBoxLayout(bannerBox);
    bannerColumn->setContentsMargins(0, 0, 0, 24);
    bannerColumn->addWidget(banner_);
    bannerBox->setObjectName(u"bannerBox"_s);
    column->addWidget(bannerBox);

    // Cards. The cards keep room for their shadows, taken from the spacing between them.
    const int room = 6;
    auto* firstRow = new QHBoxLayout;
    firstRow->setContentsMargins(-room, -room, -room, -room);
    firstRow->setSpacing(16 - 2 * room);
    for (int i = 0; i < 3; ++i) {
        auto* card = new StatCard(cardLooks()[i], {}, {}, {}, Palette::accentGreen(), std::nullopt, page);
        statCards_.append(card);
        firstRow->addWidget(card);
    }
    column->addLayout(firstRow);
    column->addSpacing(16 - 2 * room);
    auto* secondRow = new QHBoxLayout;
    secondRow->setContentsMargins(-room, -room, -room, -room);
    secondRow->setSpacing(16 - 2 * room);
    for (int i = 3; i < 5; ++i) {
        auto* card = new WideStatCard(cardLooks()[i], {}, {}, page);
        wideCards_.append(card);
        secondRow->addWidget(card);
    }
    column->addLayout(secondRow);
    column->addSpacing(32 - room);

    // Recent heading.
    auto* heading = new QHBoxLayout;
    recentTitle_ = textLabel(17, QFont::Bold, Palette::slate900(), page);
    heading->addWidget(recentTitle_);
    heading->addStretch(1);
    viewAll_ = new PlainTextButton(13, QFont::DemiBold, Palette::accentBlue(), page);
    connect(viewAll_, &QAbstractButton::clicked, this, [this] { navigateTo_.page.set(SidebarPage::history); });
    heading->addWidget(viewAll_);
    column->addLayout(heading);
    column->addSpacing(12);

    // Recent list, or the recovery card in its place.
    recentCard_ = new RecentCard(page);
    recentColumn_ = new QVBoxLayout(recentCard_);
    recentColumn_->setContentsMargins(0, 0, 0, RecentCard::shadowRoom);
    recentColumn_->setSpacing(0);
    column->addWidget(recentCard_);
    emptyState_ = new LegacyRecoveryEmptyState([] { openAccountRecovery(); }, page);
    column->addWidget(emptyState_);
    column->addSpacing(24 - RecentCard::shadowRoom);

    // Footer.
    auto* footer = new QHBoxLayout;
    auto* buildLine = new QHBoxLayout;
    buildLine->setSpacing(8);
    build_ = textLabel(12, QFont::Normal, Palette::slate400(), page);
    buildLine->addWidget(build_);
    betaBadge_ = new BetaBuildBadge(true, page);
    betaBadge_->setVisible(UpdateManager::isBetaBuild());
    buildLine->addWidget(betaBadge_);
    footer->addLayout(buildLine);
    footer->addStretch(1);
    updateButton_ = new PlainTextButton(12, QFont::Normal, Palette::slate400(), page);
    connect(updateButton_, &QAbstractButton::clicked, this, &DashboardView::checkForUpdates);
    footer->addWidget(updateButton_);
    column->addLayout(footer);
    column->addStretch(1);
}

QStringList DashboardView::hotkeyTexts() const {
    QStringList out;
    for (const HotkeyHint* hint : hints_) out << hint->hotkey();
    return out;
}

bool DashboardView::showsBanner() const { return deps_.recoveryObserver->pendingRecoveryCount.get() >= 1; }

bool DashboardView::showsRecoveryEmptyState() const { return !emptyState_->isHidden(); }

QString DashboardView::buildLine() const { return build_->text(); }

void DashboardView::updateHotkeys() {
    const Loc& loc = Loc::shared();
    const UserDefaults& defaults = *deps_.defaults;
    const QString hotkeys[3] = {
        hotkeyText(defaults, hotkeyTranscriptKey, HotkeyManager::defaultTranscriptHotkey),
        hotkeyText(defaults, hotkeyQAKey, HotkeyManager::defaultQAHotkey),
        hotkeyText(defaults, hotkeyPromptKey, HotkeyManager::defaultPromptHotkey),
    };
    const QString labels[3] = {u"dashboard.transcript"_s, u"dashboard.askQuestion"_s, u"dashboard.composePrompt"_s};
    auto* hotkeyLayout = static_cast<QHBoxLayout*>(hotkeyLine_->layout());
    for (int i = 0; i < 3; ++i) {
        if (hints_[i]->hotkey() == hotkeys[i] && hints_[i]->label() == loc.t(labels[i])) continue;
        auto* replacement = new HotkeyHint(hotkeys[i], loc.t(labels[i]), hotkeyLine_);
        delete hotkeyLayout->replaceWidget(hints_[i], replacement); // the old widget's layout item
        delete hints_[i];
        hints_[i] = replacement;
    }
}

void DashboardView::refresh() {
    const Loc& loc = Loc::shared();
    title_->setText(loc.t(u"dashboard.title"_s));
    updateHotkeys();

    updateRecoveryViews();

    notKept_->follow(historyStore());

    recentTitle_->setText(loc.t(u"dashboard.recent"_s));
    viewAll_->setText(loc.t(u"dashboard.viewAll"_s));
    viewAll_->updateGeometry();
    reloadHistory();

    build_->setText(u"v"_s + UpdateManager::currentVersionString() + u" \u00B7 "_s +
                    loc.t(u"about.build"_s).replace(u"%@"_s, UpdateManager::currentBuildString()));
    const bool checking = deps_.updateManager->checkState.get().kind == UpdateCheckState::Kind::checking;
    updateButton_->setText(loc.t(checking ? u"about.checking"_s : u"dashboard.checkForUpdates"_s));
    updateButton_->setEnabled(!checking);
    updateButton_->updateGeometry();
}

void DashboardView::reloadHistory() {
    if (historyTask_) historyTask_->cancel();
    const HistoryStore* store = historyStore();
    if (!store) {
        loadingHistory_ = false;
        showHistory(DashboardStats{});
        return;
    }
    // The list is shared, not copied; the pool reads it while the store may go on changing its own.
    const QList<HistoryItem> snapshot = store->itemsSnapshot();
    const QDateTime cutoff = DashboardStats::trendCutoff(Clock::shared().now(), Calendar::current());
    loadingHistory_ = true;
    // The body starts on a later turn, possibly after the page is gone: it holds the page weakly.
    const QPointer<DashboardView> self(this);
    historyTask_ = spawn([self, snapshot, cutoff](CancellationToken token) -> QCoro::Task<void> {
        if (!self || token.isCancelled()) co_return;
        const ContextGuard alive(self.data());
        auto read = [snapshot, cutoff] { return DashboardStats::compute(snapshot, cutoff); };
        auto job = GlobalQueues::userInitiated().run(read);
        const DashboardStats stats = co_await alive(job);
        if (!self || token.isCancelled()) co_return;
        self->loadingHistory_ = false;
        self->showHistory(stats);
    });
}

void DashboardView::showHistory(const DashboardStats& stats) {
    const Loc& loc = Loc::shared();
    const DashboardFigures figures = DashboardFigures::make(stats, deps_.hasQuota(), loc);
    statCards_[0]->setTexts(figures.transcriptions, loc.t(u"dashboard.totalTranscriptions"_s), figures.transcriptTrend);
    statCards_[1]->setTexts(figures.questions, loc.t(u"dashboard.qaSessions"_s), figures.questionTrend);
    statCards_[2]->setTexts(figures.prompts, loc.t(u"dashboard.promptsGenerated"_s), figures.promptTrend);
    wideCards_[0]->setTexts(figures.totalUsage, loc.t(u"dashboard.totalUsage"_s));
    wideCards_[1]->setTexts(figures.timeSaved, loc.t(u"dashboard.timeSaved"_s));
    rebuildRecentList(stats.recent);
}

void DashboardView::rebuildRecentList(const QList<HistoryTimelineRow>& timeline) {
    const QList<DashboardRecentRow> recent = dashboardRecentRows(timeline, Loc::shared());
    recentIsEmpty_ = recent.isEmpty();
    updateRecoveryViews();
    // Later, not now: a row may be the sender of the click that led here.
    while (QLayoutItem* entry = recentColumn_->takeAt(0)) {
        if (QWidget* widget = entry->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete entry;
    }
    rows_.clear();
    if (recent.isEmpty()) {
        // As the other pages do: a word in the card instead of an empty card.
        auto* empty = new QWidget(recentCard_);
        empty->setObjectName(u"dashboard.recentEmpty"_s);
        auto* column = new QVBoxLayout(empty);
        column->setContentsMargins(24, 28, 24, 28);
        column->setSpacing(10);
        auto* symbol = new QLabel(empty);
        symbol->setAlignment(Qt::AlignCenter);
        SymbolTable::whenRead(symbol, [symbol] {
            symbol->setPixmap(
                QPixmap::fromImage(SymbolTable::image(u"clock.arrow.circlepath"_s, 56, Palette::slate300()))
                    .scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        });
        QLabel* text = textLabel(13, QFont::Normal, Palette::slate500(), empty);
        text->setObjectName(u"dashboard.recentEmptyText"_s);
        text->setText(Loc::shared().t(u"dashboard.recentEmpty"_s));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        column->addWidget(symbol);
        column->addWidget(text);
        recentColumn_->addWidget(empty);
    }
    for (qsizetype i = 0; i < recent.size(); ++i) {
        if (i > 0) recentColumn_->addWidget(new Divider(recentCard_));
        const DashboardRecentRow row = recent[i];
        auto* line = new RecentRow(
            row.item, row.title, row.detail, [this, row] { openRecentRow(row); }, recentCard_);
        rows_.append(line);
        recentColumn_->addWidget(line);
    }
}

void DashboardView::updateRecoveryViews() {
    findChild<QWidget*>(u"bannerBox"_s)->setVisible(showsBanner());
    const bool recovery = recentIsEmpty_ && deps_.recoveryObserver->pendingRecoveryCount.get() > 0;
    emptyState_->setVisible(recovery);
    recentCard_->setVisible(!recovery);
}

void DashboardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    if (appearTask_) appearTask_->cancel();
    QPointer<RecoveryAvailabilityObserver> observer = deps_.recoveryObserver;
    appearTask_ = spawn([observer](CancellationToken token) -> QCoro::Task<void> {
        if (!observer || token.isCancelled()) co_return;
        auto recount = observer->refresh();
        co_await std::move(recount);
    });
}

void DashboardView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (appearTask_) appearTask_->cancel();
}

void DashboardView::checkForUpdates() {
    if (deps_.updateManager->checkState.get().kind == UpdateCheckState::Kind::checking) return;
    deps_.updateManager->checkForUpdates();
}

void DashboardView::openAccountRecovery() {
    // The focus request goes first, so the account page finds it when it appears.
    AccountRecoveryFocusCoordinator::shared().pendingRequestID.set(QUuid::createUuid());
    postNavigateToPage(SidebarPage::account);
}

// MARK: - Replay

void DashboardView::openRecentRow(const DashboardRecentRow& row) {
    if (const QAConversationGroup* group = row.row.group(); group && row.opensConversation) {
        replayConversationGroup(*group);
        return;
    }
    replayHistoryItem(row.item);
}

void DashboardView::replayHistoryItem(const HistoryItem& item) {
    WidgetWindowManager& manager = *deps_.widgetManager;
    HistoryStore* store = historyStore();
    // Callbacks of the windows hold the store weakly and act only while it is still the current
    // account's; they never hold the page.
    const QPointer<HistoryStore> held(store);
    const std::function<HistoryStore*()> current = currentStoreFunction();
    const HistoryItem copy = item;
    const std::function<bool()> mayAct = [held, current] { return stillCurrent(held, current) != nullptr; };
    switch (item.type) {
    case HistoryItem::ItemType::transcript: {
        WidgetWindowManager* m = &manager;
        showHistoryTranscriptWindow(manager, item, store, [held, current, copy, m] {
            HistoryStore* live = stillCurrent(held, current);
            if (!live) return;
            std::optional<QString> recording;
            if (copy.audioFilePath) recording = historyItemFile(*live, copy, *copy.audioFilePath);
            if (!recording || !QFileInfo(*recording).isFile()) {
                m->showHint(Loc::shared().t(u"history.recordingGone"_s), 3.0);
                return;
            }
            if (const auto& retry = HistoryReopenActions::installed().retryTranscript) retry(copy);
        });
        return;
    }
    case HistoryItem::ItemType::qa: {
        // A question the history cannot make a conversation of opens nothing.
        if (const auto& open = HistoryReopenActions::installed().openConversation)
            open({item}, item, item.quickAnswerConversationKey(), store, mayAct);
        return;
    }
    case HistoryItem::ItemType::prompt:
        showHistoryPrompt(manager, store, item, mayAct);
        return;
    }
}

void DashboardView::replayConversationGroup(const QAConversationGroup& group) {
    if (group.turns.isEmpty()) return;
    const HistoryItem latest = group.latestTurn();
    if (group.turns.size() < 2) {
        replayHistoryItem(latest);
        return;
    }
    HistoryStore* store = historyStore();
    const QPointer<HistoryStore> held(store);
    const std::function<HistoryStore*()> current = currentStoreFunction();
    const std::function<bool()> mayAct = [held, current] { return stillCurrent(held, current) != nullptr; };
    // Turns the history cannot make a conversation of open nothing.
    if (const auto& open = HistoryReopenActions::installed().openConversation)
        open(group.turns, latest, group.id, store, mayAct);
}

} // namespace ostrel
