#include "promptbuilder/CLIAdapter.h"

namespace ostrel {

QString CLIAdapter::command(const PromptTarget& target) {
    const QString label = target.label.toLower();
    if (label.contains(QStringLiteral("opencode"))) return QStringLiteral("opencode");
    if (label.contains(QStringLiteral("claude"))) return QStringLiteral("claude");
    return QStringLiteral("opencode");
}

QCoro::Task<DeliveryResult> CLIAdapter::deliver(DeliveryPayload payload) {
    const QString prompt = payload.textToSend();
    auto run = T4DeliveryManager::deliverViaCLI(prompt, command(payload.target), options_);
    const T4DeliveryResult result = co_await std::move(run);
    if (!result.success) co_return DeliveryResult::failure(result.message);
    DeliverySummary summary{payload.target.label, {}, result.message};
    summary.items << DeliveryItem{QStringLiteral("Prompt text"), ItemDeliveryStatus::of(ItemDeliveryStatus::Kind::sent),
                                  std::nullopt};
    for (const PromptMaterial& m : std::as_const(payload.materials))
        summary.items << DeliveryItem{m.name, ItemDeliveryStatus::of(ItemDeliveryStatus::Kind::needsManualAction),
                                      QStringLiteral("Reference file path in prompt or use @file syntax")};
    if (payload.materials.isEmpty()) co_return DeliveryResult::success(summary);
    co_return DeliveryResult::partialSuccess(summary);
}

QCoro::Task<QList<TargetInstance>> CLIAdapter::availableInstances(PromptTarget) { co_return {}; }

} // namespace ostrel
