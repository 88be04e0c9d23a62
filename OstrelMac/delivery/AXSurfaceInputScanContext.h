#pragma once
// The budget of one read of another application's accessibility tree, and the reads that spend
// it. Every message gets a time-out armed from the time left (at least 2 ms, at most the
// per-message limit); the first failure is kept and freezes the context, so every later read
// answers its empty result at once without a message. Used by one thread at a time.

#include "delivery/AXSurfaceInputModel.h"
#include "platform/Accessibility.h"
#include "runtime/Clock.h"

#include <QString>
#include <optional>
#include <vector>

namespace ostrel {

// Identity of an element for sets and tables: equal when the platform says the same element.
using AXElementIdentity = AXElement;

class ScanContext {
public:
    // The smallest time-out a message gets.
    static constexpr double messageTimeoutFloor = 0.002;

    ScanContext(Accessibility& accessibility, qint64 ancestryLimit, double perMessageTimeout, double scanTimeout);

    double startedAt() const { return startedAt_; }
    double deadline() const { return deadline_; }
    double perMessageTimeout() const { return perMessageTimeout_; }
    qint64 ancestryLimit() const { return ancestryLimit_; }
    const std::optional<AXSurfaceInputTreeReadFailure>& failure() const { return failure_; }
    AXSurfaceInputReadStage stage() const { return stage_; }
    // Only while no failure is recorded: a failure keeps the stage it happened in.
    void setStage(AXSurfaceInputReadStage stage);
    bool deadlinePassed() const;
    Accessibility& accessibility() const { return ax_; }

    // The time-out the next message may get, or none when the limit or the time left is not a
    // positive finite number.
    std::optional<float> messageTimeout() const;
    // Sets the element's time-out for the next message; false when nothing may be sent.
    bool armMessagingTimeout(const AXElement& element);
    void record(AXError code, bool tolerant);
    void recordMalformedValue();
    // Rounded half away from zero.
    qint64 elapsedMilliseconds() const;

    std::optional<QString> readString(const QString& attribute, const AXElement& element, bool tolerant);
    std::optional<bool> readBool(const QString& attribute, const AXElement& element);
    std::optional<bool> isSettable(const QString& attribute, const AXElement& element);
    std::optional<AXElement> readElement(const QString& attribute, const AXElement& element);
    std::optional<CGRect> readFrame(const AXElement& element);
    bool ownerMatches(const AXElement& element, qint64 pid);
    std::optional<quint32> windowNumber(const AXElement& element);
    qint64 childCount(const AXElement& element);
    std::vector<AXElement> children(const AXElement& element, qint64 count);
    // Switches a Boolean attribute on unless it already is; neither armed nor recorded.
    void enableBooleanAttribute(const QString& attribute, const AXElement& element);

private:
    // A copied value of the type `get` takes; another type is malformed.
    template <typename T, typename Get>
    std::optional<T> readValue(const QString& attribute, const AXElement& element, bool tolerant, Get get);
    void fail(AXSurfaceInputTreeReadFailure failure);

    Accessibility& ax_;
    Clock::Duration startedAtTicks_;
    double startedAt_;
    double deadline_;
    double perMessageTimeout_;
    qint64 ancestryLimit_;
    std::optional<AXSurfaceInputTreeReadFailure> failure_;
    AXSurfaceInputReadStage stage_ = AXSurfaceInputReadStage::prepare;
};

} // namespace ostrel
