#pragma once
// Delivers a built prompt onto the pasteboard with the materials' addresses and selected texts
// written into it; files are left for the user to drag in. Always a partial success: the user
// still has to paste.

#include "promptbuilder/DeliveryAdapter.h"

namespace ostrel {

class ClipboardAdapter final : public DeliveryAdapter {
public:
    QCoro::Task<DeliveryResult> deliver(DeliveryPayload payload) override;
    QCoro::Task<QList<TargetInstance>> availableInstances(PromptTarget target) override;

    static QString composeClipboardText(const DeliveryPayload& payload);
};

} // namespace ostrel
