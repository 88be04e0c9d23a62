#pragma once
// The answer-model settings: who answers new Quick Answer conversations (the built-in service or
// one agent provider), and one provider model per agent provider that is switched on. Main
// thread only.

#include "providers/ProviderAnswerModelViewModel.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QList>
#include <memory>
#include <optional>

namespace ostrel {

class UserDefaults;

class AnswerModelSettingsViewModel : public ObservableObject {
public:
    // Lists the providers and reads the default one; probes nothing.
    explicit AnswerModelSettingsViewModel(UserDefaults& defaults, QObject* parent = nullptr);
    ~AnswerModelSettingsViewModel() override;

    // None is the built-in answer service. May name a provider that is not listed.
    Published<std::optional<QuickAnswerProviderID>> defaultProvider{this};
    // Codex, then Claude Code while switched on; Cursor is never listed.
    const QList<ProviderAnswerModelViewModel*>& providers() const { return providers_; }

    void refreshAll();
    ProviderAnswerModelViewModel* viewModel(std::optional<QuickAnswerProviderID> provider) const;
    // A listed provider that is ready, or already the default.
    bool canSelect(QuickAnswerProviderID provider) const;
    void setDefaultProvider(std::optional<QuickAnswerProviderID> provider);

private:
    UserDefaults& defaults_;
    QList<ProviderAnswerModelViewModel*> providers_; // children
};

} // namespace ostrel
