#include "promptbuilder/DeliveryAdapter.h"

namespace ostrel {

QList<DeliveryItem> DeliverySummary::manualActionItems() const {
    QList<DeliveryItem> out;
    for (const DeliveryItem& item : items)
        if (item.status.kind == ItemDeliveryStatus::Kind::needsManualAction) out.append(item);
    return out;
}

const DeliverySummary* DeliveryResult::summary() const {
    if (const auto* s = std::get_if<Success>(&value)) return &s->summary;
    if (const auto* p = std::get_if<PartialSuccess>(&value)) return &p->summary;
    return nullptr;
}

std::optional<QString> DeliveryResult::failureReason() const {
    if (const auto* f = std::get_if<Failure>(&value)) return f->reason;
    return std::nullopt;
}

} // namespace ostrel
