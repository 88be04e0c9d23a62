#include "providers/ProviderAnswerModelViewModel.h"

#include "foundation/Loc.h"
#include "runtime/UserDefaults.h"

#include <QPointer>

namespace ostrel {

namespace {

QuickAnswerModelMode providerLevel(QuickAnswerModelMode mode) {
    return mode == QuickAnswerModelMode::followProviderDefault ? QuickAnswerModelMode::manual : mode;
}

} // namespace

ProviderAnswerModelViewModel::ProviderAnswerModelViewModel(
    QuickAnswerProviderID providerID, std::optional<std::shared_ptr<QuickAnswerProviderBridging>> bridge,
    UserDefaults* defaults, QObject* parent)
    : ObservableObject(parent), provider(providerID),
      bridge_(bridge ? std::move(*bridge) : QuickAnswerProviderBridges::sharedBridge(providerID)),
      defaults_(defaults ? *defaults : UserDefaults::standard()) {
    catalog.set(QuickAnswerModelCatalog{provider, {}});
    mode.set(QuickAnswerModelModes::load(provider, defaults_));
    if (const std::optional<QuickAnswerModelSelection> stored = QuickAnswerModelSelection::load(provider, defaults_))
        selection.set(*stored);
}

ProviderAnswerModelViewModel::~ProviderAnswerModelViewModel() {
    if (probe_) probe_->cancel();
}

bool ProviderAnswerModelViewModel::isReady() const {
    return connection.get().kind == ProviderConnectionState::Kind::connected && !catalog.get().options.isEmpty();
}

void ProviderAnswerModelViewModel::refresh() {
    if (probe_) probe_->cancel();
    connection.set(ProviderConnectionState::of(ProviderConnectionState::Kind::detecting));
    probe_ = spawn([self = QPointer(this), bridge = bridge_](CancellationToken token) -> QCoro::Task<void> {
        if (!self) co_return;
        if (!bridge) {
            self->connection.set(ProviderConnectionState::failed(QStringLiteral("provider_disabled")));
            co_return;
        }
        const QuickAnswerProviderID provider = self->provider;
        std::exception_ptr failure;
        QList<QuickAnswerModelOption> options;
        try {
            auto status = bridge->connectionStatus();
            co_await std::move(status);
            auto models = bridge->modelOptions();
            options = co_await std::move(models);
        } catch (...) {
            failure = std::current_exception();
        }
        // A newer probe owns the fields now.
        if (!self || token.isCancelled()) co_return;
        if (failure) {
            self->catalog.set(QuickAnswerModelCatalog{provider, {}});
            self->connection.set(ProviderConnectionState::fromError(failure));
            co_return;
        }
        const QuickAnswerModelCatalog usable = QuickAnswerModelCatalog::usable(options, provider);
        self->applyCatalog(usable);
        self->connection.set(ProviderConnectionState::of(usable.options.isEmpty()
                                                             ? ProviderConnectionState::Kind::noCompatibleModels
                                                             : ProviderConnectionState::Kind::connected));
    });
}

void ProviderAnswerModelViewModel::applyCatalog(const QuickAnswerModelCatalog& usable) {
    catalog.set(usable);
    const std::optional<QuickAnswerModelSelection> stored = QuickAnswerModelSelection::load(provider, defaults_);
    selectionNotice.set(std::nullopt);
    if (!stored) {
        const std::optional<QuickAnswerModelSelection> resolved = usable.resolvedSelection(std::nullopt, std::nullopt);
        selection.set(resolved.value_or(QuickAnswerModelSelection::placeholder()));
        if (!resolved) return;
        resolved->save(defaults_);
        QuickAnswerModelModes::save(mode.get(), provider, defaults_);
        return;
    }
    const std::optional<QuickAnswerModelOption> option = usable.option(stored->modelID);
    selection.set(*stored);
    if (!option) {
        // The stored choice stays in effect and in the defaults: the model may come back.
        selectionNotice.set(Loc::shared().t(QStringLiteral("provider.model.fixedUnavailable")));
        return;
    }
    if (const QString requested = option->requestModelID(); requested != stored->modelID) {
        const QuickAnswerModelSelection rewritten{provider, requested, option->displayName, stored->effort};
        selection.set(rewritten);
        rewritten.save(defaults_);
        QuickAnswerModelModes::save(mode.get(), provider, defaults_);
    }
}

void ProviderAnswerModelViewModel::select(const QuickAnswerModelSelection& chosen) {
    if (chosen.providerID != provider) return;
    selection.set(chosen);
    selectionNotice.set(std::nullopt);
    mode.set(QuickAnswerModelMode::manual);
    chosen.save(defaults_);
    QuickAnswerModelModes::save(QuickAnswerModelMode::manual, provider, defaults_);
}

void ProviderAnswerModelViewModel::setMode(QuickAnswerModelMode newMode) {
    mode.set(providerLevel(newMode));
    selectionNotice.set(std::nullopt);
    selection.get().save(defaults_);
    QuickAnswerModelModes::save(mode.get(), provider, defaults_);
}

void ProviderAnswerModelViewModel::persistAsProviderDefault() {
    QuickAnswerModelModes::save(mode.get(), provider, defaults_);
    if (selection.get().providerID != QuickAnswerProviderID::ostrelBackend &&
        !QuickAnswerModelSelection::load(provider, defaults_))
        selection.get().save(defaults_);
}

} // namespace ostrel
