#include "platform/Accessibility.h"

namespace ostrel {

Accessibility::~Accessibility() { trustPoll_.cancel(); }

void Accessibility::startTrustPolling(Clock::Duration interval) {
    trustPoll_.cancel();
    lastTrust_ = isProcessTrusted();
    trustPoll_ = Clock::shared().every(interval, this, [this] {
        const bool trusted = isProcessTrusted();
        if (lastTrust_ == trusted) return;
        lastTrust_ = trusted;
        emit trustChanged(trusted);
    });
}

void Accessibility::stopTrustPolling() {
    trustPoll_.cancel();
    trustPoll_ = {};
}

AXResult<qint64> Accessibility::arrayCount(const AXResult<AXValue>& v) {
    if (!v.ok()) return {v.error, 0};
    const auto* array = v.value.array();
    if (!array) return {AXError::illegalArgument, 0};
    return {AXError::success, qint64(array->size())};
}

AXResult<std::vector<AXValue>> Accessibility::arraySlice(const AXResult<AXValue>& v, qint64 index, qint64 maxValues) {
    if (!v.ok()) return {v.error, {}};
    const auto* array = v.value.array();
    if (!array || index < 0 || maxValues < 0) return {AXError::illegalArgument, {}};
    std::vector<AXValue> out;
    for (qint64 i = index; i < qint64(array->size()) && qint64(out.size()) < maxValues; ++i) out.push_back((*array)[i]);
    return {AXError::success, out};
}

AXResult<AXValue> Accessibility::copyParameterizedAttributeValue(const AXElement&, const QString&, const AXValue&) {
    return {AXError::parameterizedAttributeUnsupported, {}};
}

} // namespace ostrel
