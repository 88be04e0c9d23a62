#pragma once
// What the island controller reads and drives outside itself: the running dictation turn and its
// kept result (the recording manager and the activity session), the Quick Answer destination
// menu (the destination coordinator) and the hotkey manager's view of the island. The composition
// root installs the program's implementation; tests install a fake. GUI thread.

#include "backend/DLMaterial.h"
#include "delivery/DictalinePreparedTurnResult.h"
#include "delivery/DictalineTurnDeliverySession.h"
#include "quickanswer/QuickAnswerDestination.h"
#include "runtime/ObservableObject.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace ostrel {

// The progress of the dictation turn as the island reads it.
struct NotchIslandTurnActivity {
    enum class Phase { idle, recording, processing, delivered, resultReady, cancelled };
    struct Target {
        QString targetAppName;
        QString shortName;
        std::optional<QIcon> icon;
    };

    Phase phase = Phase::idle;
    double progress = 0;
    bool isOverEstimate = false;
    std::optional<Target> target;
    int attachmentCount = 0;
    std::optional<QString> validationHint;
    std::optional<int> remainingRecordingSeconds;
};

// Emits changed() whenever the recording manager, the activity session or the destination
// coordinator changed.
class NotchIslandSources : public ObservableObject {
    Q_OBJECT
public:
    using ObservableObject::ObservableObject;

    // ---- The dictation turn ----
    virtual NotchIslandTurnActivity activity() const = 0;
    virtual bool isRecording() const = 0;
    virtual int elapsedMs() const = 0;
    virtual std::optional<QString> imageValidationHint() const = 0;
    virtual QList<DLMaterial> materials() const = 0;
    // The turn's materials that are not recognised text.
    virtual int visibleMaterialCount() const = 0;
    virtual void cancelRecording() = 0;
    virtual void cancelProcessing() = 0;

    // ---- The kept result (the recording manager's turn delivery session) ----
    virtual void expireRetainedResultIfNeeded() = 0;
    virtual std::optional<DictalinePreparedTurnResult> retainedResult() const = 0;
    // The session's state built now, neither published nor adopted.
    virtual DictalineTurnDeliverySession::State makeTurnState() const = 0;
    virtual void acceptCurrentInput(const DictalineActionToken& token) = 0;
    virtual void retryDelivery(const DictalineActionToken& token) = 0;

    // ---- The destination menu ----
    enum class MenuToggle { opened, closed, committed, ignored };
    virtual QuickAnswerDestinationSelectionState destinationState() const = 0;
    virtual QString destinationQuery() const = 0;
    virtual bool showsOtherSessions() const = 0;
    virtual int visibleLimit() const = 0;
    virtual void setVisibleLimit(int limit) = 0;
    virtual MenuToggle toggleMenu() = 0;
    virtual void openMenu() = 0;
    virtual void closeMenu() = 0;
    virtual void highlight(const std::optional<QuickAnswerDestination>& destination) = 0;
    virtual void commit(const QuickAnswerDestination& destination) = 0;
    virtual void setQuery(const QString& query) = 0;
    virtual void setPage(int page) = 0;
    virtual void toggleOtherSessions() = 0;
    virtual QList<QuickAnswerDestinationEntry> filteredEntries() const = 0;
    virtual std::optional<QuickAnswerDestinationEntry> entry(const QString& conversationGroupID) const = 0;
    virtual QList<QuickAnswerProviderID> newConversationProviders() const = 0;
    virtual std::optional<QString> directoryStatusText() const = 0;
    virtual void openSource(const QString& conversationGroupID) = 0;
    // The folder an agent provider's bridge runs in; none for the backend or when unknown.
    virtual std::optional<QString> defaultWorkingDirectory(QuickAnswerProviderID provider) const = 0;

    // ---- The hotkey manager ----
    // The destination hotkey's text as stored ("hotkey.qaDestination"), none when absent.
    virtual std::optional<QString> destinationHotkey() const = 0;
    // The trimmed name and whether it names a modifier key; none for a blank text.
    virtual std::optional<std::pair<QString, bool>> readHotkeyName(const QString& text) const = 0;
    // Whether an expansion is open and the presentation it belongs to, under the manager's lock.
    virtual void publishPanelState(bool isOpen, quint64 presentationGeneration) = 0;
};

} // namespace ostrel
