#pragma once
// The one owner of every floating panel of a turn: the recording widget, the processing widget
// that takes its panel over, the error hint card, hint toasts and the memory notices. It picks
// the screen the user works on, places each panel at the bottom of it, hands the recording and
// processing surfaces to the notch island when that is on, and closes what it showed. Every
// operation runs on the GUI thread.

#include "foundation/RecordingMode.h"
#include "foundation/UserFacingError.h"
#include "history/PromptMaterial.h"
#include "platform/WindowServer.h"
#include "runtime/Clock.h"
#include "runtime/ObservableObject.h"
#include "ui/widgets/WidgetPanel.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class NotchIslandController;
class QAStreamViewModel;
class QuickAnswerConversationViewModel;

class WidgetWindowManager : public ObservableObject {
    Q_OBJECT
public:
    enum class TransientWidgetKind { wave = 0, processing = 1 };

    // A transient panel's centre sits this far above the bottom of the visible frame; memory
    // notices sit higher by the lift.
    static constexpr double bottomCentreOffset = 96;
    static constexpr double memoryNoticeLift = 44;
    static constexpr double memoryAwarenessNoticeSeconds = 7.0;
    static constexpr double memoryUpdatedNoticeSeconds = 4.0;

    // How a hosted result view closes its own panel without keeping it alive: made empty
    // before the view, filled with the panel right after the panel is made.
    struct WeakPanelRef {
        QPointer<WidgetPanel> value;
    };

    // `island` defaults to the shared one.
    explicit WidgetWindowManager(QObject* parent = nullptr, NotchIslandController* island = nullptr);
    ~WidgetWindowManager() override;
    static WidgetWindowManager& shared();

    // The recording widget, or the island's recording row for dictation and Quick Answer turns
    // while "settings.beta.notchIsland" is on.
    void showWaveWidget(RecordingMode mode);
    // The processing widget (taking over the recording widget's panel when it is up), or the
    // island's processing row; `ownerSessionID` is the turn that may hide it.
    void showProcessingWidget(RecordingMode mode, std::optional<QString> ownerSessionID = std::nullopt,
                              std::optional<Screen> screen = std::nullopt);
    // Hides the processing surface (island and processing panel) and clears its owner; a
    // recording widget stays up.
    void hideTransientWidget();
    void closeTransientWindow();
    WidgetPanel* transientWindow() const { return transientWindow_; }
    std::optional<TransientWidgetKind> transientWidgetKind() const { return transientKind_; }
    const std::optional<QString>& processingWindowOwnerSessionID() const { return processingOwnerSessionID_; }
    // The turn whose result may hide the processing surface.
    const std::optional<QString>& transientSessionID() const { return processingOwnerSessionID_; }

    // Replaces any error hint shown; a card that stays until closed gets a Dismiss button when
    // it has no second action. `onUp` runs once the card is up on the screen (its window shown
    // and drawn), or once it goes without having been; at the latest a second after this call.
    void showErrorHint(ErrorPresentation presentation, std::function<void()> onUp = nullptr);
    void hideErrorHint();
    WidgetPanel* errorHintWindow() const { return errorHintWindow_; }
    const std::optional<ErrorPresentation>& errorHint() const { return errorHint_; }

    // A toast that closes itself after `duration` seconds; toasts are not tracked or replaced.
    void showHint(const QString& text, double duration);
    // The text of the newest toast still up.
    std::optional<QString> hintText() const;
    QList<WidgetPanel*> hintToasts() const;

    void showMemoryAwarenessNotice();
    // Does nothing while "settings.memoryLink.updatedNoticeEnabled" is off.
    void showMemoryUpdatedNotice(std::optional<QString> memoryID);
    void hideMemoryNotice();
    WidgetPanel* memoryNoticeWindow() const { return memoryNoticeWindow_; }

    // The screen the user works on: the focused window's, the pointer's, the main one, the last
    // used, the first; none without screens.
    std::optional<Screen> preferredWidgetScreen() const;
    // Bottom centre of the screen (else the pointer's, the main, the first) and ordered front;
    // with no screen at all the panel stays where it is.
    void placeAtBottom(WidgetPanel* panel, std::optional<Screen> screen) const;
    // The screen of the last transient widget, while it is still attached.
    std::optional<Screen> lastBottomScreen() const;

    // An account or namespace switch: everything the manager shows closes, but toasts.
    void handleActiveContextChange();
    // What a switch must also end in the layers above (the Quick Answer conversation, the
    // destination menu's turn); installed by the application.
    void setActiveContextChangeHandler(std::function<void()> handler) {
        activeContextChangeHandler_ = std::move(handler);
    }
    bool hasActiveContextChangeHandler() const { return bool(activeContextChangeHandler_); }

    // ---- Result windows ----
    // Registered result windows, oldest first: the last is the front-most.
    const QList<QPointer<WidgetPanel>>& resultWindows() const { return resultWindows_; }
    std::optional<QString> resultKey(const WidgetPanel* window) const;
    WidgetPanel* resultWindow(const QString& key) const;
    // Brings an open window forward (nothing else happens), or opens a new one cascaded 30 pt
    // right and down per registered window. `makeView` gets the box its close action reads; the
    // panel kind gives the size; no screen means the main one.
    WidgetPanel* showResultWindow(const QString& key, WidgetPanelKind kind, std::optional<Screen> screen,
                                  const std::function<QWidget*(std::shared_ptr<WeakPanelRef>)>& makeView);
    void bringResultWindowToFront(WidgetPanel* window);
    // Centred on the screen's visible frame (else the main, else the first screen) plus the
    // offset, kept inside it, and ordered front; with no screen nothing happens.
    void placeResultWindow(WidgetPanel* window, std::optional<Screen> screen, QPointF offset) const;
    // The visible registered windows front in list order, `front` (shown again if hidden) last.
    void orderVisibleResultWindows(WidgetPanel* front) const;
    // Unregisters and closes; a conversation window ends its conversation.
    void closeResultWindow(WidgetPanel* window, bool endRemoteSession);
    // Orders out; the window stays registered.
    void hideResultWindow(WidgetPanel* window);
    void closeAllResultWindows();

    // The result windows the manager opens itself. Each returns the window shown (an open one of
    // the same key comes forward and keeps its content).
    // A finished answer, keyed by the question.
    WidgetPanel* showQAResultWidget(const QString& question, const QString& answer,
                                    std::optional<QString> roiImageBase64 = std::nullopt,
                                    std::optional<QUuid> itemId = std::nullopt,
                                    std::function<void(const QString&)> onRetry = {});
    // A live answer, keyed by the question: a second stream for an open question is not shown.
    WidgetPanel* showQAStreamWidget(const QString& question, std::shared_ptr<QAStreamViewModel> streamVM,
                                    std::optional<QString> roiImageBase64 = std::nullopt,
                                    std::optional<QUuid> itemId = std::nullopt,
                                    std::function<void(const QString&)> onRetry = {});
    // A prompt item; its own close only hides it. An open window comes back when no materials are
    // given, and is replaced when they are.
    WidgetPanel* showPromptWidget(const QString& promptText, const QList<PromptMaterial>& materials,
                                  const QUuid& itemId);
    // The conversation's window on the screen the user works on; closing it ends the conversation.
    WidgetPanel* showQuickAnswerConversationWindow(std::shared_ptr<QuickAnswerConversationViewModel> viewModel,
                                                   std::function<void()> onDownloadAudio = {},
                                                   std::function<void()> onReask = {});

    // What ending a Quick Answer conversation takes from the layers above, installed by the
    // application: the open conversation's id (empty when none), what ends it here (materials,
    // pending selection, attention session, agent bridges), and its end at the backend (by
    // default the backend client's session end, not awaited).
    struct QuickAnswerSessionEnding {
        std::function<QString()> currentConversationID;
        std::function<void(const QString&)> endLocally;
        std::function<void(const QString&)> endRemotely;
    };
    void setQuickAnswerSessionEnding(QuickAnswerSessionEnding ending);
    // Whether the conversation's id and its local end are installed (the backend end has a
    // default).
    bool hasQuickAnswerSessionEnding() const {
        return sessionEnding_.currentConversationID && sessionEnding_.endLocally;
    }
    // Ends the open conversation when it is `conversationID` (or any, with none), here and,
    // with the flag, at the backend. Any thread.
    void endQuickAnswerSession(std::optional<QString> conversationID, bool endRemoteSession);
    // The id of the conversation ended, or none.
    std::optional<QString> endQuickAnswerSessionLocally(const std::optional<QString>& conversationID);

    static inline const QString sessionKeyPrefix = QStringLiteral("quickanswer-session:");
    static inline const QString questionKeyPrefix = QStringLiteral("qa:");
    static inline const QString promptKeyPrefix = QStringLiteral("prompt:");

    // Runs fn at once on the GUI thread, else posts it there.
    static void runOnMainActor(std::function<void()> fn);

private:
    NotchIslandController& island() const;
    std::optional<Screen> focusedWindowScreen() const;
    std::optional<Screen> screenOf(const QWidget* window) const;
    WidgetPanel* showQAWindow(const QString& question, std::shared_ptr<QAStreamViewModel> streamVM,
                              std::optional<QString> roiImageBase64, std::optional<QUuid> itemId,
                              std::function<void(const QString&)> onRetry);
    void setLastBottomScreen(const std::optional<Screen>& screen);
    WidgetPanel* makePanel(QWidget* view, const WidgetPanelSpec& spec) const;
    void showMemoryNotice(QWidget* view, WidgetPanelKind kind, double seconds);
    // Shows a hidden panel (which puts it in front) or raises a shown one.
    static void orderFront(WidgetPanel* panel);
    // Cancels the panel's pending auto-dismiss, closes the panel and forgets it.
    static void dismissPanel(QPointer<WidgetPanel>& panel, TimerHandle* dismissWorkItem = nullptr);

    NotchIslandController* island_ = nullptr;
    QPointer<WidgetPanel> transientWindow_;
    std::optional<TransientWidgetKind> transientKind_;
    std::optional<QString> processingOwnerSessionID_;
    QPointer<WidgetPanel> errorHintWindow_;
    std::optional<ErrorPresentation> errorHint_;
    TimerHandle errorHintDismissWorkItem_;
    QPointer<WidgetPanel> memoryNoticeWindow_;
    TimerHandle memoryNoticeDismissWorkItem_;
    QList<QPointer<WidgetPanel>> hintToasts_;
    // Held by number: a screen can be unplugged.
    std::optional<quint32> lastBottomScreenNumber_;
    std::function<void()> activeContextChangeHandler_;
    QMetaObject::Connection activeContextObserver_;
    QMetaObject::Connection windowDidBecomeKeyObserver_;
    QList<QPointer<WidgetPanel>> resultWindows_;
    QHash<const WidgetPanel*, QString> resultKeys_;
    QuickAnswerSessionEnding sessionEnding_;
};

} // namespace ostrel
