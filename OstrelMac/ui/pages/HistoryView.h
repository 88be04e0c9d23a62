#pragma once
// The main window's history page: every transcript, Quick Answer conversation and prompt of the
// signed-in account, newest first, searchable and narrowed by kind, with the retention setting,
// Clear All, and the reopening and retrying of a line. The page owns no stored data: it reads and
// changes the current account's HistoryStore and follows its announcements. The list is a lazy
// list view, so a long history draws only the lines on screen. Main thread only.

#include "history/HistoryStore.h"
#include "history/HistoryTimeline.h"
#include "runtime/Task.h"
#include "runtime/json/EnumText.h"

#include <QAbstractListModel>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;

class QStackedWidget;

namespace ostrel {

class HistoryListRowDelegate;
class HistoryNotKeptBanner;
class Loc;
class NamespaceCoordinator;
class RecoveryAvailabilityObserver;
class UserDefaults;
class WidgetPanel;
class WidgetWindowManager;

enum class HistoryFilter { all, transcript, qa, prompt };
constexpr auto enumText(HistoryFilter) {
    using enum HistoryFilter;
    return std::to_array<EnumCase<HistoryFilter>>(
        {{all, "all"}, {transcript, "transcript"}, {qa, "qa"}, {prompt, "prompt"}});
}
inline constexpr std::array<HistoryFilter, 4> allHistoryFilters{HistoryFilter::all, HistoryFilter::transcript,
                                                                HistoryFilter::qa, HistoryFilter::prompt};
QString historyFilterLabel(HistoryFilter filter, const Loc& loc);
std::optional<HistoryItem::ItemType> historyFilterItemType(HistoryFilter filter);

inline const QString historyRetentionKey = QStringLiteral("settings.historyRetention");

// A file an item keeps by name in its own folder; none for a name that is not a bare file name
// (a path, "." or ".."), so a stored name can never reach outside the folder.
std::optional<QString> historyItemFile(const HistoryStore& store, const HistoryItem& item, const QString& name);

// Opens the transcript window of a history item, or brings the one open for it to the front;
// `onRetry` is its retry button's action; `coordinator`, which the window follows the account
// from, is the application's when none is given.
WidgetPanel* showHistoryTranscriptWindow(WidgetWindowManager& manager, const HistoryItem& item,
                                         const HistoryStore* store, std::function<void()> onRetry,
                                         NamespaceCoordinator* coordinator = nullptr);

// Opens the prompt widget of a prompt item with the materials its folder keeps, read off the GUI
// thread: once they are in, and only while `mayShow` still says so (another account's history
// opens nothing). `loaded` runs with their number just before.
void showHistoryPrompt(WidgetWindowManager& manager, HistoryStore* store, const HistoryItem& item,
                       std::function<bool()> mayShow, std::function<void(qsizetype)> loaded = nullptr);

// What reopening and retrying hand to the recording manager and the conversation window, which
// live above this layer; installed by the application.
struct HistoryReopenActions {
    std::function<void(const HistoryItem&)> retryTranscript;
    // The item, the question to ask, the region screenshot as Base64.
    std::function<void(const HistoryItem&, const QString&, const std::optional<QString>&)> reanswerQuickAnswer;
    // Opens the conversation window for `turns` (`item` the reopened turn, `groupKey` the
    // conversation's key); false when the turns make no conversation. The window's re-run,
    // re-ask and audio download do nothing while `mayAct` (when given) answers false.
    std::function<bool(const QList<HistoryItem>& turns, const HistoryItem& item, const QString& groupKey,
                       HistoryStore* store, const std::function<bool()>& mayAct)>
        openConversation;
    // The full draft a reopened dictation's window offers to copy: its text with its materials.
    std::function<QString(const HistoryItem&)> fullDraftText;

    static HistoryReopenActions& installed();
};

// How a line reopens.
enum class HistoryReopenCase {
    retryTranscript,
    transcriptWindow,
    conversationWindow,
    singleAnswerWindow,
    promptBuilder
};
// Without a conversation the Quick Answer goes to the single-answer window.
HistoryReopenCase historyReopenCase(const HistoryItem& item);
// The answer the single-answer window shows for a Quick Answer kept without a conversation.
QString historySingleAnswerText(const HistoryItem& item, const Loc& loc);

class HistoryTimelineModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit HistoryTimelineModel(QObject* parent = nullptr);

    void setRows(QList<HistoryTimelineRow> rows);
    const QList<HistoryTimelineRow>& rows() const { return rows_; }
    void setStarred(const QSet<QString>* starred) { starred_ = starred; }
    void refreshRow(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<HistoryTimelineRow> rows_;
    const QSet<QString>* starred_ = nullptr;
};

class HistoryView : public QWidget {
    Q_OBJECT
public:
    // Unset members are the shared services.
    struct Dependencies {
        NamespaceCoordinator* coordinator = nullptr;
        RecoveryAvailabilityObserver* recoveryObserver = nullptr;
        UserDefaults* defaults = nullptr;
        WidgetWindowManager* widgetManager = nullptr;
        // The current history store; by default the coordinator's current context's.
        std::function<HistoryStore*()> store;
        // The bytes below the history's folder, run off the GUI thread; by default
        // HistoryStore::storageSizeBytes.
        std::function<qint64(const QString& folder)> storageSize;
    };

    explicit HistoryView(QWidget* parent = nullptr);
    explicit HistoryView(Dependencies dependencies, QWidget* parent = nullptr);
    ~HistoryView() override;

    HistoryStore* historyStore() const;
    const QList<HistoryTimelineRow>& timelineRows() const { return model_->rows(); }
    int storedItemCount() const;
    bool showsLegacyRecoveryEmptyState() const;

    QString searchText() const;
    void setSearchText(const QString& text);
    HistoryFilter filter() const { return filter_; }
    void setFilter(HistoryFilter filter);
    const QSet<QString>& starredIds() const { return starredIds_; }
    qint64 storageBytes() const { return storageBytes_; }
    QString retention() const;
    void setRetention(const QString& value);
    const std::optional<QString>& memoryClearError() const { return memoryClearError_; }

    // The row actions.
    void openTimelineRow(const HistoryTimelineRow& row);
    void toggleStar(const HistoryTimelineRow& row);
    void retryItem(const HistoryItem& item);
    void deleteRow(const HistoryTimelineRow& row);
    void reopenItem(const HistoryItem& item);
    void openQuickAnswerGroup(const QAConversationGroup& group);
    void openAccountRecovery();

    // Retention and clearing.
    void normalizeRetention();
    void applyRetention();
    void requestClearAll(); // the "Clear All" button: shows the confirmation
    QCoro::Task<void> clearAllHistory();
    // The figure is walked off the GUI thread and shown when ready; only the latest walk's shows.
    void refreshStorageBytes();
    void refreshStorageBytesOnceWritten();

    // Parts the tests and the gallery read.
    QLabel* countLabel() const { return countLine_; }
    QLabel* itemCountPill() const { return itemCount_; }
    QLabel* storagePill() const { return storage_; }
    QListView* listView() const { return list_; }
    QWidget* listArea() const;
    QWidget* recoveryBanner() const { return banner_; }
    // Shown while the history is not being kept on disk.
    HistoryNotKeptBanner* notKeptBanner() const { return notKept_; }
    QComboBox* retentionPicker() const { return retentionPicker_; }
    QMessageBox* clearConfirmation() const { return clearConfirm_; }
    QMessageBox* memoryClearAlert() const { return memoryAlert_; }
    HistoryListRowDelegate* rowDelegate() const { return delegate_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void retranslate();
    void reload();
    void observeStore();
    void showTranscriptWindow(const HistoryItem& item);
    void showSingleAnswer(const HistoryItem& item);
    void showPrompt(const HistoryItem& item);
    void retryTranscriptIfKept(const HistoryItem& item);
    // Calls `use` with the item's picture (Base64), none when it has none or it cannot be read;
    // dropped when the page goes first.
    void withScreenshot(const HistoryItem& item, std::function<void(const std::optional<QString>&)> use);
    void onRowControl(int row, int control);

    Dependencies deps_;
    HistoryFilter filter_ = HistoryFilter::all;
    QSet<QString> starredIds_;
    qint64 storageBytes_ = 0;
    quint64 storageWalk_ = 0; // the latest walk asked for
    std::optional<QString> memoryClearError_;
    int lastItemCount_ = -1;

    HistoryTimelineModel* model_ = nullptr;
    HistoryListRowDelegate* delegate_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* itemCount_ = nullptr;
    QLabel* storage_ = nullptr;
    QAbstractButton* clearButton_ = nullptr;
    HistoryNotKeptBanner* notKept_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QAbstractButton* bannerButton_ = nullptr;
    QLabel* keepTitle_ = nullptr;
    QLabel* keepDesc_ = nullptr;
    QLabel* privacy_ = nullptr;
    QComboBox* retentionPicker_ = nullptr;
    QLineEdit* search_ = nullptr;
    QList<QAbstractButton*> chips_;
    QStackedWidget* listStack_ = nullptr;
    QWidget* recoveryCard_ = nullptr;
    QLabel* noRecords_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* countLine_ = nullptr;
    QPointer<QMessageBox> clearConfirm_;
    QPointer<QMessageBox> memoryAlert_;
    QMetaObject::Connection storeObservation_;
    QPointer<HistoryStore> observedStore_;
    std::optional<TaskHandle<void>> appearTask_;
};

} // namespace ostrel
