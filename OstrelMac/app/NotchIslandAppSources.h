#pragma once
// What the island reads and drives in the running program: the one recording manager with its
// turn delivery session, the dictation activity session, the destination coordinator and the
// hotkey manager. GUI thread.

#include "ui/island/NotchIslandSources.h"

namespace ostrel {

class DictalineActivitySession;
class HotkeyManager;
class NotchIslandController;
class QuickAnswerDestinationCoordinator;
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

    QuickAnswerDestinationSelection destinationState() const override;
    QString destinationQuery() const override { return {}; }
    bool showsOtherSessions() const override { return false; }
    int visibleLimit() const override { return limit_; }
    void setVisibleLimit(int limit) override { limit_ = limit; }
    MenuToggle toggleMenu() override { return MenuToggle::ignored; }
    void openMenu() override {}
    void closeMenu() override {}
    void highlight(const std::optional<QuickAnswerDestination>&) override {}
    void commit(const QuickAnswerDestination&) override {}
    void setQuery(const QString&) override {}
    void setPage(int) override {}
    void toggleOtherSessions() override {}
    QList<QuickAnswerDestinationEntry> filteredEntries() const override { return {}; }
    std::optional<QuickAnswerDestinationEntry> entry(const QString&) const override { return std::nullopt; }
    QList<QuickAnswerProviderID> newConversationProviders() const override;
    std::optional<QString> directoryStatusText() const override { return std::nullopt; }
    void openSource(const QString&) override {}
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
    int limit_ = 24;
};

// Installs the sources on the island and lets Escape and the destination hotkey reach it.
void wireIsland(NotchIslandController& island, RecordingStateManager& recording, DictalineActivitySession& activity,
                QuickAnswerDestinationCoordinator& destinations, HotkeyManager& hotkeys, UserDefaults& defaults);

} // namespace ostrel
