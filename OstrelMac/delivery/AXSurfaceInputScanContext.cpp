#include "delivery/AXSurfaceInputScanContext.h"

#include "runtime/Clock.h"

#include <cmath>
#include <limits>

namespace ostrel {

namespace {

double now() { return Clock::shared().uptimeSeconds(); }

using Failure = AXSurfaceInputTreeReadFailure;

} // namespace

ScanContext::ScanContext(Accessibility& accessibility, qint64 ancestryLimit, double perMessageTimeout,
                         double scanTimeout)
    : ax_(accessibility), startedAtTicks_(Clock::shared().uptime()),
      startedAt_(std::chrono::duration<double>(startedAtTicks_).count()), deadline_(startedAt_ + scanTimeout),
      perMessageTimeout_(perMessageTimeout), ancestryLimit_(ancestryLimit) {}

void ScanContext::setStage(AXSurfaceInputReadStage stage) {
    if (!failure_) stage_ = stage;
}

bool ScanContext::deadlinePassed() const { return now() >= deadline_; }

void ScanContext::fail(AXSurfaceInputTreeReadFailure failure) {
    if (!failure_) failure_ = std::move(failure);
}

std::optional<float> ScanContext::messageTimeout() const {
    const double remaining = deadline_ - now();
    if (!(std::isfinite(perMessageTimeout_) && perMessageTimeout_ > 0)) return std::nullopt;
    if (!(std::isfinite(remaining) && remaining > 0)) return std::nullopt;
    double t = std::min(remaining, perMessageTimeout_);
    t = std::min(t, double(std::numeric_limits<float>::max()));
    t = std::max(t, messageTimeoutFloor);
    // Never below the time left: a message that times out then ends at the deadline, not just
    // before it.
    float armed = float(t);
    if (double(armed) < t) armed = std::nextafter(armed, std::numeric_limits<float>::max());
    return armed;
}

bool ScanContext::armMessagingTimeout(const AXElement& element) {
    if (failure_) return false;
    const auto t = messageTimeout();
    if (!t) {
        fail(Failure(Failure::Kind::timedOut));
        return false;
    }
    record(ax_.setMessagingTimeout(element, *t), false);
    return !failure_;
}

void ScanContext::record(AXError code, bool tolerant) {
    if (failure_) return;
    // A call that came back after the deadline ends the read whatever it answered.
    if (deadlinePassed()) {
        fail(Failure(Failure::Kind::timedOut));
        return;
    }
    if (code == AXError::success) return;
    if (tolerant && (code == AXError::noValue || code == AXError::attributeUnsupported)) return;
    if (code == AXError::apiDisabled) {
        fail(Failure(Failure::Kind::accessibilityUnavailable));
        return;
    }
    fail(Failure::incompleteTraversal({stage_, axErrorCode(code)}));
}

void ScanContext::recordMalformedValue() {
    if (failure_) return;
    if (deadlinePassed())
        fail(Failure(Failure::Kind::timedOut));
    else
        fail(Failure::incompleteTraversal({stage_, std::nullopt}));
}

qint64 ScanContext::elapsedMilliseconds() const {
    // From whole clock ticks, so a half millisecond rounds the same way on every run.
    const auto elapsed = Clock::shared().uptime() - startedAtTicks_;
    return qint64(std::llround(std::chrono::duration<double, std::milli>(elapsed).count()));
}

template <typename T, typename Get>
std::optional<T> ScanContext::readValue(const QString& attribute, const AXElement& element, bool tolerant, Get get) {
    if (!armMessagingTimeout(element)) return std::nullopt;
    const auto result = ax_.copyAttributeValue(element, attribute);
    record(result.error, tolerant);
    if (!result.ok() || result.value.isNone()) return std::nullopt;
    if (std::optional<T> value = get(result.value)) return value;
    recordMalformedValue();
    return std::nullopt;
}

std::optional<QString> ScanContext::readString(const QString& attribute, const AXElement& element, bool tolerant) {
    return readValue<QString>(attribute, element, tolerant, [](const AXValue& v) { return v.string(); });
}

std::optional<bool> ScanContext::readBool(const QString& attribute, const AXElement& element) {
    return readValue<bool>(attribute, element, true, [](const AXValue& v) { return v.boolean(); });
}

std::optional<bool> ScanContext::isSettable(const QString& attribute, const AXElement& element) {
    if (!armMessagingTimeout(element)) return std::nullopt;
    const auto result = ax_.isAttributeSettable(element, attribute);
    record(result.error, true);
    if (!result.ok()) return std::nullopt;
    return result.value;
}

std::optional<AXElement> ScanContext::readElement(const QString& attribute, const AXElement& element) {
    if (!armMessagingTimeout(element)) return std::nullopt;
    const auto result = ax_.copyAttributeValue(element, attribute);
    record(result.error, true);
    if (!result.ok()) return std::nullopt;
    const auto found = result.value.element();
    if (!found || found->isNull()) {
        recordMalformedValue();
        return std::nullopt;
    }
    if (!armMessagingTimeout(*found)) return std::nullopt;
    return found;
}

std::optional<CGRect> ScanContext::readFrame(const AXElement& element) {
    if (!armMessagingTimeout(element)) return std::nullopt;
    const auto position = ax_.copyAttributeValue(element, AXNames::position);
    record(position.error, true);
    if (!position.ok()) return std::nullopt;
    if (!armMessagingTimeout(element)) return std::nullopt;
    const auto size = ax_.copyAttributeValue(element, AXNames::size);
    record(size.error, true);
    if (!size.ok()) return std::nullopt;
    const auto origin = position.value.point();
    const auto extent = size.value.size();
    if (!origin || !extent) {
        recordMalformedValue();
        return std::nullopt;
    }
    const CGRect frame(*origin, *extent);
    if (!isUsableRect(frame)) return std::nullopt;
    return frame;
}

bool ScanContext::ownerMatches(const AXElement& element, qint64 pid) {
    if (!armMessagingTimeout(element)) return false;
    const auto result = ax_.processIdentifier(element);
    record(result.error, false);
    return result.ok() && result.value == pid;
}

std::optional<quint32> ScanContext::windowNumber(const AXElement& element) {
    if (!armMessagingTimeout(element)) return std::nullopt;
    const auto result = ax_.windowNumber(element);
    record(result.error, false);
    if (!result.ok() || result.value == 0) return std::nullopt;
    return result.value;
}

qint64 ScanContext::childCount(const AXElement& element) {
    if (!armMessagingTimeout(element)) return 0;
    const auto result = ax_.attributeValueCount(element, AXNames::children);
    record(result.error, true);
    if (!result.ok()) return 0;
    if (result.value < 0) {
        recordMalformedValue();
        return 0;
    }
    return result.value;
}

std::vector<AXElement> ScanContext::children(const AXElement& element, qint64 count) {
    if (count < 1) return {};
    if (!armMessagingTimeout(element)) return {};
    const auto result = ax_.copyAttributeValues(element, AXNames::children, 0, count);
    record(result.error, true);
    if (!result.ok()) return {};
    std::vector<AXElement> out;
    out.reserve(result.value.size());
    for (const AXValue& value : result.value) {
        const auto child = value.element();
        if (!child || child->isNull()) break;
        out.push_back(*child);
    }
    if (qint64(out.size()) != count || out.size() != result.value.size()) {
        recordMalformedValue();
        return {};
    }
    return out;
}

void ScanContext::enableBooleanAttribute(const QString& attribute, const AXElement& element) {
    const auto current = ax_.copyAttributeValue(element, attribute);
    if (current.ok() && current.value.boolean() == true) return;
    (void)ax_.setAttributeValue(element, attribute, AXValue(true));
}

} // namespace ostrel
