#pragma once
// The main window's home page: the product line with the three hotkeys, a warning while the
// history is not being kept on disk, the restore banner for history kept from before the current
// account, five statistic cards, the five newest history
// rows (each reopens its item in the floating window that suits it) and the build line with the
// update check. The page computes nothing of its own (DashboardFigures does) and stores nothing.

#include "history/HistoryTimeline.h"
#include "runtime/Task.h"
#include "ui/pages/DashboardFigures.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace ostrel {

class HistoryNotKeptBanner;
class HistoryStore;
class HotkeyHint;
class LegacyRecoveryBanner;
class LegacyRecoveryEmptyState;
class NamespaceCoordinator;
class PageSelection;
class RecentRow;
class RecoveryAvailabilityObserver;
class StatCard;
class UpdateManager;
class UserDefaults;
class WideStatCard;
class WidgetWindowManager;

class DashboardView : public QWidget {
    Q_OBJECT
public:
    // Unset members are the shared services.
    struct Dependencies {
        NamespaceCoordinator* coordinator = nullptr;
        RecoveryAvailabilityObserver* recoveryObserver = nullptr;
        UserDefaults* defaults = nullptr;
        WidgetWindowManager* widgetManager = nullptr;
        UpdateManager* updateManager = nullptr;
        // The current history store; by default the coordinator's current context's.
        std::function<HistoryStore*()> store;
        // Whether the signed-in session's quota is known; by default the sign-in manager's.
        std::function<bool()> hasQuota;
    };

    static inline const QString hotkeyTranscriptKey = QStringLiteral("hotkey.transcript");
    static inline const QString hotkeyQAKey = QStringLiteral("hotkey.qa");
    static inline const QString hotkeyPromptKey = QStringLiteral("hotkey.prompt");

    explicit DashboardView(PageSelection& navigateTo, QWidget* parent = nullptr);
    DashboardView(PageSelection& navigateTo, Dependencies dependencies, QWidget* parent = nullptr);
    ~DashboardView() override;

    HistoryStore* historyStore() const;

    // What the page shows now.
    QStringList hotkeyTexts() const;
    const QList<StatCard*>& statCards() const { return statCards_; }
    const QList<WideStatCard*>& wideCards() const { return wideCards_; }
    const QList<RecentRow*>& recentRows() const { return rows_; }
    bool showsBanner() const;
    bool showsRecoveryEmptyState() const;
    QString buildLine() const;
    QAbstractButton* updateButton() const { return updateButton_; }
    QAbstractButton* viewAllButton() const { return viewAll_; }
    LegacyRecoveryBanner* banner() const { return banner_; }
    // Shown while the history is not being kept on disk.
    HistoryNotKeptBanner* notKeptBanner() const { return notKept_; }

    // The actions.
    void checkForUpdates();
    void openRecentRow(const DashboardRecentRow& row);
    void replayHistoryItem(const HistoryItem& item);
    void replayConversationGroup(const QAConversationGroup& group);
    static void openAccountRecovery();

    // Reads the history, the hotkeys, the recovery count and the update state again. The figures
    // and the recent rows are computed from a snapshot of the history off the GUI thread and shown
    // when they arrive; until then the page keeps what it showed.
    void refresh();
    bool isLoadingHistory() const { return loadingHistory_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void reloadHistory();
    void showHistory(const DashboardStats& stats);
    void rebuildRecentList(const QList<HistoryTimelineRow>& timeline);
    void updateRecoveryViews();
    void updateHotkeys();
    // The current store, held weakly, for callbacks that outlive the page.
    std::function<HistoryStore*()> currentStoreFunction() const;

    PageSelection& navigateTo_;
    Dependencies deps_;
    QLabel* title_ = nullptr;
    QList<HotkeyHint*> hints_;
    QWidget* hotkeyLine_ = nullptr;
    LegacyRecoveryBanner* banner_ = nullptr;
    HistoryNotKeptBanner* notKept_ = nullptr;
    QList<StatCard*> statCards_;
    QList<WideStatCard*> wideCards_;
    QLabel* recentTitle_ = nullptr;
    QAbstractButton* viewAll_ = nullptr;
    QWidget* recentCard_ = nullptr;
    QVBoxLayout* recentColumn_ = nullptr;
    LegacyRecoveryEmptyState* emptyState_ = nullptr;
    QList<RecentRow*> rows_;
    QLabel* build_ = nullptr;
    QWidget* betaBadge_ = nullptr;
    QAbstractButton* updateButton_ = nullptr;
    std::optional<TaskHandle<void>> appearTask_;
    std::optional<TaskHandle<void>> historyTask_;
    bool loadingHistory_ = false;
    // Whether the recent list shown now has no row (the recovery card may then take its place).
    bool recentIsEmpty_ = true;
};

} // namespace ostrel
