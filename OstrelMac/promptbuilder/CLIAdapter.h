#pragma once
// Delivers a built prompt to a command-line agent run once as a child; the materials stay for
// the user to reference by path.

#include "promptbuilder/DeliveryAdapter.h"
#include "promptbuilder/T4DeliveryManager.h"

namespace ostrel {

class CLIAdapter final : public DeliveryAdapter {
public:
    explicit CLIAdapter(T4DeliveryOptions options = T4DeliveryOptions()) : options_(std::move(options)) {}
    QCoro::Task<DeliveryResult> deliver(DeliveryPayload payload) override;
    QCoro::Task<QList<TargetInstance>> availableInstances(PromptTarget target) override;

    // "opencode" unless the label names Claude (and not OpenCode).
    static QString command(const PromptTarget& target);

private:
    T4DeliveryOptions options_;
};

} // namespace ostrel
