#include "app/NotchIslandAppSources.h"

#include "hotkeys/HotkeyManager.h"
#include "providers/QuickAnswerProviderChoice.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "recording/DictalineActivitySession.h"
#include "recording/RecordingStateManager.h"
#include "runtime/UserDefaults.h"
#include "ui/island/NotchIslandController.h"

#include <QPointer>

namespace ostrel {

NotchIslandAppSources::NotchIslandAppSources(RecordingStateManager& recording, DictalineActivitySession& activity,
                                             QuickAnswerDestinationCoordinator& destinations, HotkeyManager& hotkeys,
                                             UserDefaults& defaults)
    : recording_(recording), activity_(activity), destinations_(destinations), hotkeys_(hotkeys), defaults_(defaults) {
    connect(&recording_, &ObservableObject::changed, this, &ObservableObject::changed);
    connect(&activity_, &ObservableObject::changed, this, &ObservableObject::changed);
}

NotchIslandTurnActivity NotchIslandAppSources::activity() const {
    const DictalineActivitySession::Snapshot& s = activity_.snapshot.get();
    NotchIslandTurnActivity a;
    using In = DictalineActivitySession::Phase;
    using Out = NotchIslandTurnActivity::Phase;
    switch (s.phase) {
    case In::idle:
        a.phase = Out::idle;
        break;
    case In::recording:
        a.phase = Out::recording;
        break;
    case In::processing:
        a.phase = Out::processing;
        break;
    case In::delivered:
        a.phase = Out::delivered;
        break;
    case In::resultReady:
        a.phase = Out::resultReady;
        break;
    case In::cancelled:
        a.phase = Out::cancelled;
        break;
    }
    a.progress = s.progress;
    a.isOverEstimate = s.isOverEstimate;
    if (s.target) {
        a.target =
            NotchIslandTurnActivity::Target{s.target->focusSnapshot.targetAppName, s.target->shortName, std::nullopt};
        if (!s.target->icon.isNull()) a.target->icon = s.target->icon;
    }
    a.attachmentCount = s.attachmentCount;
    a.validationHint = s.validationHint;
    a.remainingRecordingSeconds = s.remainingRecordingSeconds;
    return a;
}

bool NotchIslandAppSources::isRecording() const { return recording_.isRecording.get(); }
int NotchIslandAppSources::elapsedMs() const { return recording_.elapsedMs.get(); }
std::optional<QString> NotchIslandAppSources::imageValidationHint() const {
    return recording_.imageValidationHint.get();
}
QList<DLMaterial> NotchIslandAppSources::materials() const { return recording_.dictalineMaterials.get(); }
int NotchIslandAppSources::visibleMaterialCount() const {
    return recording_.materialSession.dictalineSessionCoordinator.materialCount();
}
void NotchIslandAppSources::cancelRecording() { recording_.cancelRecording(); }
void NotchIslandAppSources::cancelProcessing() { recording_.cancelProcessing(); }

void NotchIslandAppSources::expireRetainedResultIfNeeded() {
    recording_.turnDeliverySession().expireRetainedResultIfNeeded();
}
std::optional<DictalinePreparedTurnResult> NotchIslandAppSources::retainedResult() const {
    return recording_.turnDeliverySession().retainedResult();
}
DictalineTurnDeliverySession::State NotchIslandAppSources::makeTurnState() const {
    return recording_.turnDeliverySession().makeState();
}
void NotchIslandAppSources::acceptCurrentInput(const DictalineActionToken& token) {
    runDeliveryToEnd(recording_.turnDeliverySession().acceptCurrentInput(token));
}
void NotchIslandAppSources::retryDelivery(const DictalineActionToken& token) {
    runDeliveryToEnd(recording_.turnDeliverySession().retryDelivery(token));
}

QuickAnswerDestinationSelectionState NotchIslandAppSources::destinationState() const {
    return destinations_.state.get();
}

NotchIslandSources::MenuToggle NotchIslandAppSources::toggleMenu() {
    using Kind = QuickAnswerDestinationCoordinator::MenuToggleResult::Kind;
    switch (destinations_.toggleMenu().kind) {
    case Kind::opened:
        return MenuToggle::opened;
    case Kind::closed:
        return MenuToggle::closed;
    case Kind::committed:
        return MenuToggle::committed;
    case Kind::unchanged:
        break;
    }
    return MenuToggle::ignored;
}

std::optional<QString> NotchIslandAppSources::directoryStatusText() const {
    const QString text = destinations_.directoryStatusText();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

std::optional<QString> NotchIslandAppSources::destinationHotkey() const {
    return defaults_.stringForKey(QStringLiteral("hotkey.qaDestination"));
}

std::optional<std::pair<QString, bool>> NotchIslandAppSources::readHotkeyName(const QString& text) const {
    const auto name = HotkeyManager::modifierKeyCode(text);
    if (!name) return std::nullopt;
    return std::pair{name->first, name->second.has_value()};
}

void NotchIslandAppSources::publishPanelState(bool isOpen, quint64 presentationGeneration) {
    hotkeys_.updateIslandPanelState(isOpen, presentationGeneration);
}

void wireIsland(NotchIslandController& island, RecordingStateManager& recording, DictalineActivitySession& activity,
                QuickAnswerDestinationCoordinator& destinations, HotkeyManager& hotkeys, UserDefaults& defaults) {
    island.setSources(std::make_shared<NotchIslandAppSources>(recording, activity, destinations, hotkeys, defaults));
    QPointer<NotchIslandController> target(&island);
    // Escape decided on the tap thread for a presentation that may since have gone.
    hotkeys.setIslandPanelCloser([target](quint64 generation) {
        if (target) target->closeExpansionFor(generation);
    });
    hotkeys.setDestinationMenuToggler([target] {
        if (target) target->toggleDestinationMenu();
    });
}

} // namespace ostrel
