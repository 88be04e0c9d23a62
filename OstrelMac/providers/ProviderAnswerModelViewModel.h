#pragma once
// One local agent provider in the answer-model settings: whether it can be reached and used now,
// the models it offers that Quick Answer can use, and the model and model mode new conversations
// with it start from (kept in the user defaults). Main thread only; a probe never blocks it.

#include "providers/QuickAnswerModelSelection.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"
#include "runtime/Task.h"

#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class UserDefaults;

class ProviderAnswerModelViewModel : public ObservableObject {
public:
    // Without a bridge the provider's shared one (none while it is switched off); restores the
    // stored choice and does not probe.
    ProviderAnswerModelViewModel(QuickAnswerProviderID provider,
                                 std::optional<std::shared_ptr<QuickAnswerProviderBridging>> bridge = std::nullopt,
                                 UserDefaults* defaults = nullptr, QObject* parent = nullptr);
    ~ProviderAnswerModelViewModel() override;

    const QuickAnswerProviderID provider;
    QuickAnswerProviderID id() const { return provider; }

    Published<ProviderConnectionState> connection{
        this, ProviderConnectionState::of(ProviderConnectionState::Kind::detecting)};
    Published<QuickAnswerModelCatalog> catalog{this};
    Published<QuickAnswerModelSelection> selection{this, QuickAnswerModelSelection::placeholder()};
    // Never followProviderDefault: following the default is a conversation's choice.
    Published<QuickAnswerModelMode> mode{this, QuickAnswerModelMode::automatic};
    // Already localised.
    Published<std::optional<QString>> selectionNotice{this};

    bool isReady() const;
    // Checks the provider and reads its models, cancelling a check under way; returns at once.
    void refresh();
    // Makes the model the provider's fixed default; another provider's selection is ignored.
    void select(const QuickAnswerModelSelection& chosen);
    void setMode(QuickAnswerModelMode newMode);
    // Writes the mode, and the selection when none is stored yet.
    void persistAsProviderDefault();

private:
    void applyCatalog(const QuickAnswerModelCatalog& usable);

    const std::shared_ptr<QuickAnswerProviderBridging> bridge_;
    UserDefaults& defaults_;
    std::optional<TaskHandle<void>> probe_;
};

} // namespace ostrel
