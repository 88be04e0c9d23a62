#include "providers/AnswerModelSettingsViewModel.h"

#include "runtime/UserDefaults.h"

namespace ostrel {

AnswerModelSettingsViewModel::AnswerModelSettingsViewModel(UserDefaults& defaults, QObject* parent)
    : ObservableObject(parent), defaults_(defaults) {
    for (const QuickAnswerProviderID provider : agentProviders) {
        if (!isEnabled(provider, defaults_)) continue;
        auto* model = new ProviderAnswerModelViewModel(provider, std::nullopt, &defaults_, this);
        // A provider's change redraws the section: the rows read its state.
        connect(model, &ObservableObject::changed, this, &ObservableObject::changed);
        providers_.append(model);
    }
    defaultProvider.set(QuickAnswerProviderChoice::preferredAgentProvider(defaults_));
}

AnswerModelSettingsViewModel::~AnswerModelSettingsViewModel() = default;

void AnswerModelSettingsViewModel::refreshAll() {
    for (ProviderAnswerModelViewModel* model : providers_) model->refresh();
}

ProviderAnswerModelViewModel*
AnswerModelSettingsViewModel::viewModel(std::optional<QuickAnswerProviderID> provider) const {
    if (!provider) return nullptr;
    for (ProviderAnswerModelViewModel* model : providers_)
        if (model->provider == *provider) return model;
    return nullptr;
}

bool AnswerModelSettingsViewModel::canSelect(QuickAnswerProviderID provider) const {
    const ProviderAnswerModelViewModel* model = viewModel(provider);
    return model && (model->isReady() || defaultProvider.get() == provider);
}

void AnswerModelSettingsViewModel::setDefaultProvider(std::optional<QuickAnswerProviderID> provider) {
    if (provider && !canSelect(*provider)) return;
    defaultProvider.set(provider);
    QuickAnswerProviderChoice::saveDefaultAnswerProvider(provider, defaults_);
    if (provider) viewModel(provider)->persistAsProviderDefault();
}

} // namespace ostrel
