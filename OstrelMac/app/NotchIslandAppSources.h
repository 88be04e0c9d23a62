#pragma once
// What the island reads and drives in the running program: the one recording manager with its
// turn delivery session, the dictation activity session, the destination coordinator and the
// hotkey manager. GUI thread.

#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "ui/island/NotchIslandSources.h"

namespace ostrel {

class DictalineActivitySession;
class HotkeyManager;
class NotchIslandController;
class RecordingStateManager;
class UserDefaults;

class NotchIslandAppSources final : public NotchIslandSources {
    Q_OBJECT
public:
    NotchIslandAppSources(RecordingStateManager& recording, DictalineActivitySession& activity,
                          QuickAnswerDestinationCoordinator& destinations, HotkeyManager& hotkeys,
                          UserDefaults& defaults);

    NotchIslandTurnActivity activity() const override;
    bool isRecording() const override;
    int elapsedMs() const override;
    std::optional<QString> imageValidationHint() const override;
    QList<DLMaterial> materials() const override;
    int visibleMaterialCount() const override;
    void cancelRecording() override;
    void cancelProcessing() override;

    void expireRetainedResultIfNeeded() override;
    std::optional<DictalinePreparedTurnResult> retainedResult() const override;
    DictalineTurnDeliverySession::State makeTurnState() const override;
    void acceptCurrentInput(const DictalineActionToken& token) override;
    void retryDelivery(const DictalineActionToken& token) override;

    QuickAnswerDestinationSelectionState destinationState() const override;
    QString destinationQuery() const override { return destinations_.query.get(); }
    bool showsOtherSessions() const override { return destinations_.showsOtherSessions.get(); }
    int visibleLimit() const override { return destinations_.visibleLimit.get(); }
    void setVisibleLimit(int limit) override { destinations_.visibleLimit.set(limit); }
    MenuToggle toggleMenu() override;
    void openMenu() override { destinations_.openMenu(); }
    void closeMenu() override { destinations_.closeMenu(); }
    void highlight(const std::optional<QuickAnswerDestination>& destination) override {
        destinations_.highlight(destination);
    }
    void commit(const QuickAnswerDestination& destination) override { destinations_.commit(destination); }
    void setQuery(const QString& query) override { destinations_.setQuery(query); }
    void setPage(int page) override { destinations_.setPage(page); }
    void toggleOtherSessions() override { destinations_.toggleOtherSessions(); }
    QList<QuickAnswerDestinationEntry> filteredEntries() const override { return destinations_.filteredEntries(); }
    std::optional<QuickAnswerDestinationEntry> entry(const QString& conversationGroupID) const override {
        return destinations_.entry(conversationGroupID);
    }
    QList<QuickAnswerProviderID> newConversationProviders() const override {
        return destinations_.newConversationProviders();
    }
    std::optional<QString> directoryStatusText() const override;
    void openSource(const QString& conversationGroupID) override { destinations_.openSource(conversationGroupID); }
    std::optional<QString> defaultWorkingDirectory(QuickAnswerProviderID) const override { return std::nullopt; }

    std::optional<QString> destinationHotkey() const override;
    std::optional<std::pair<QString, bool>> readHotkeyName(const QString& text) const override;
    void publishPanelState(bool isOpen, quint64 presentationGeneration) override;

private:
    RecordingStateManager& recording_;
    DictalineActivitySession& activity_;
    QuickAnswerDestinationCoordinator& destinations_;
    HotkeyManager& hotkeys_;
    UserDefaults& defaults_;
};

// Installs the sources on the island and lets Escape and the destination hotkey reach it.
void wireIsland(NotchIslandController& island, RecordingStateManager& recording, DictalineActivitySession& activity,
                QuickAnswerDestinationCoordinator& destinations, HotkeyManager& hotkeys, UserDefaults& defaults);

} // namespace ostrel
