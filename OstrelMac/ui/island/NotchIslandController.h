#pragma once
// The one object behind the island at the top of the screen. The widget window manager shows it
// when a dictation or Quick Answer recording starts, presents it again while the turn is
// processed and dismisses it; the hotkey manager closes its open expansion on Escape and toggles
// the destination menu. In between it rebuilds the whole state from its sources at every change,
// lays it out for its screen and keeps the island's window in step. GUI thread only.

#include "platform/WindowServer.h"
#include "runtime/ObservableObject.h"
#include "ui/island/NotchIslandSources.h"
#include "ui/island/NotchIslandState.h"

#include <QPointer>
#include <memory>
#include <optional>

namespace ostrel {

class NotchIslandPanel;

class NotchIslandController : public ObservableObject {
    Q_OBJECT
public:
    enum class Mode { dictaline, quickAnswer };
    enum class Expansion { none, attachments, destination, retainedResult };

    explicit NotchIslandController(QObject* parent = nullptr);
    ~NotchIslandController() override;
    static NotchIslandController& shared();

    // Installed by the composition root (tests install a fake). Without sources the island
    // never shows.
    void setSources(std::shared_ptr<NotchIslandSources> sources);
    NotchIslandSources* sources() const { return sources_.get(); }

    // Whether the island can draw a turn; the widget window manager keeps its own recording and
    // processing widgets otherwise.
    bool surfaceAttached() const { return sources_ != nullptr; }

    // ---- Presentation ----
    // A turn that records; with no screen the island stays on the screen it had.
    void show(Mode mode, std::optional<Screen> screen);
    // A turn being processed, for the processing session `owner`.
    void present(Mode mode, std::optional<QString> owner, std::optional<Screen> screen);
    // Without force, a kept result that is open holds the island until it is closed.
    void dismiss(bool force);
    void closeExpansion();
    // The destination hotkey: the coordinator's own toggle, which may commit the highlight.
    void toggleDestinationMenu();
    void handle(const NotchIslandAction& action);
    void refresh();

    // Escape queued by the hotkey thread for presentation `generation`: closes the open
    // expansion only while that presentation still stands. True when it closed one.
    bool closeExpansionFor(quint64 generation);

    // ---- Derivation (see refresh) ----
    NotchIslandState makeDictalineState();
    NotchIslandState makeQuickAnswerState();
    NotchIslandAttachmentsPanel makeAttachmentsPanel() const;
    NotchIslandDestinationPanel makeDestinationPanel() const;
    std::optional<NotchIslandRetainedResultPanel> makeRetainedResultPanel() const;
    NotchIslandDestinationControl makeDestinationControl() const;
    static NotchIslandAttachmentItem attachmentItem(const DLMaterial& material);

    // ---- Observable state ----
    const std::optional<NotchIslandState>& state() const { return state_; }
    const std::optional<NotchIslandLayout>& layout() const { return layout_; }
    NotchIslandPanel* panel() const;
    bool hasPanel() const;
    const std::optional<Mode>& mode() const { return mode_; }
    Expansion expansion() const { return expansion_; }
    int attachmentsPageIndex() const { return attachmentsPageIndex_; }
    const std::optional<Screen>& anchorScreen() const { return anchorScreen_; }
    const std::optional<QString>& ownerSessionID() const { return ownerSessionID_; }
    bool isProcessing() const { return isProcessingPhase_; }
    quint64 presentationGeneration() const { return presentationGeneration_; }
    bool isDismissPending() const { return pendingDismissAfterRetainedResult_; }
    // Refreshes carried out, for observing that an idle island does no work.
    quint64 refreshCount() const { return refreshCount_; }

    // The screen the pointer is on, else the main screen, else the first; none without screens.
    static std::optional<Screen> screenUnderPointer();

private:
    void subscribe();
    void unsubscribe();
    // Coalesces a burst of source changes into one refresh on the GUI thread's next turn.
    void scheduleRefresh();
    void apply(const NotchIslandState& state);
    // The anchor screen as the window server lists it now; when it is gone, the screen under the
    // pointer. None without screens.
    std::optional<Screen> resolveScreen() const;
    NotchIslandState makeState();
    NotchIslandExpansion makeExpansion() const;
    // Whether a delivery of the kept result put it in (the session's last dispatch of its turn).
    bool keptResultWentIn(const DictalinePreparedTurnResult& retained) const;
    std::optional<QString> destinationShortcut() const;
    void hidePanel();

    std::shared_ptr<NotchIslandSources> sources_;
    std::optional<NotchIslandState> state_;
    std::optional<NotchIslandLayout> layout_;
    QPointer<NotchIslandPanel> panel_;
    std::optional<Mode> mode_;
    Expansion expansion_ = Expansion::none;
    int attachmentsPageIndex_ = 0;
    std::optional<Screen> anchorScreen_;
    std::optional<QString> ownerSessionID_;
    QList<QMetaObject::Connection> observers_;
    bool isProcessingPhase_ = false;
    std::optional<DictalineTurnID> presentedRetainedTurn_;
    // The kept result shown went in and the turn's presentation of it has ended.
    bool keptResultSettled_ = false;
    quint64 presentationGeneration_ = 0;
    bool pendingDismissAfterRetainedResult_ = false;
    bool refreshScheduled_ = false;
    quint64 refreshCount_ = 0;
};

} // namespace ostrel
