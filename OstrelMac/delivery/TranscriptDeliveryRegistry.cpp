#include "delivery/TranscriptDeliveryRegistry.h"

namespace ostrel {

TranscriptDeliveryRegistry::TranscriptDeliveryRegistry() {
    using M = TranscriptDeliveryProfile::ImagePasteMethod;
    using O = TranscriptDeliveryProfile::DeliveryOrder;
    struct Row {
        const char* bundleID;
        M method;
        qint64 pasteDelayMs, confirmDelayMs, maxImages;
    };
    static constexpr Row rows[] = {
        {"com.apple.Notes", M::cmdV, 100, 0, 20},
        {"com.apple.mail", M::cmdV, 100, 0, 20},
        {"com.apple.MobileSMS", M::batchThenEnter, 200, 200, 9},
        {"com.tencent.xinWeChat", M::batchThenEnter, 300, 200, 9},
        {"net.whatsapp.WhatsApp", M::batchThenEnter, 300, 200, 9},
        {"com.alibaba.DingTalkMac", M::batchThenEnter, 200, 200, 9},
        {"com.bytedance.macos.feishu", M::batchThenEnter, 200, 200, 9},
        {"com.microsoft.Word", M::cmdV, 200, 0, 20},
        {"com.microsoft.Excel", M::cmdV, 200, 0, 20},
        {"com.microsoft.Powerpoint", M::cmdV, 200, 0, 20},
    };
    for (const Row& r : rows) {
        const QString id = QString::fromLatin1(r.bundleID);
        profiles_.insert(id, {id, r.method, O::textThenImage, r.pasteDelayMs, r.confirmDelayMs, r.maxImages});
    }
}

const TranscriptDeliveryRegistry& TranscriptDeliveryRegistry::shared() {
    static const TranscriptDeliveryRegistry registry;
    return registry;
}

std::optional<TranscriptDeliveryProfile> TranscriptDeliveryRegistry::profile(const QString& bundleID) const {
    const auto it = profiles_.constFind(bundleID);
    if (it == profiles_.constEnd()) return std::nullopt;
    return *it;
}

} // namespace ostrel
