#pragma once
// Puts the keyboard focus into a resolved input by escalating levels: the accessibility focus
// write, the element's declared press action, a click posted to the owning process only, and a
// real click through the shared pointer that is put back afterwards. Each level runs at most
// once; before each click the latched window must not have drifted; the shared pointer is left
// alone while the user holds the button and yielded as soon as the user takes it over. Every
// attempt is recorded; nothing is logged here and no state outlives one climb.

#include "delivery/SurfaceFocusActing.h"
#include "delivery/SurfaceFocusClickEnvironment.h"
#include "runtime/json/EnumText.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

enum class SurfaceFocusLadderLevel { axAttributeWrite, semanticAction, processTargetedClick, sharedPointerClick };
constexpr auto enumText(SurfaceFocusLadderLevel) {
    using enum SurfaceFocusLadderLevel;
    return std::to_array<EnumCase<SurfaceFocusLadderLevel>>({{axAttributeWrite, "l1_ax_attribute_write"},
                                                             {semanticAction, "l2_semantic_action"},
                                                             {processTargetedClick, "l3_process_targeted_click"},
                                                             {sharedPointerClick, "l4_shared_pointer_click"}});
}

struct SurfaceFocusLevelUnsupportedReason {
    enum class Kind {
        targetDrifted,
        executorUnavailable,
        actionNotDeclared,
        candidateRegionUnavailable,
        clickPointOutsideExactWindow,
        leftButtonHeld,
    };
    Kind kind = Kind::executorUnavailable;
    SurfaceFocusDriftReason drift = SurfaceFocusDriftReason::windowDisappeared; // targetDrifted only

    static SurfaceFocusLevelUnsupportedReason targetDrifted(SurfaceFocusDriftReason r) {
        return {Kind::targetDrifted, r};
    }
    friend bool operator==(const SurfaceFocusLevelUnsupportedReason& a, const SurfaceFocusLevelUnsupportedReason& b) {
        return a.kind == b.kind && (a.kind != Kind::targetDrifted || a.drift == b.drift);
    }
};

struct SurfaceFocusLevelOutcome {
    enum class Kind { unsupported, failed, clickFailed, focused, clickDispatched, yielded };
    Kind kind = Kind::focused;
    SurfaceFocusLevelUnsupportedReason unsupportedReason;                   // unsupported
    AXSurfaceInputFocusFailure failure;                                     // failed
    SurfaceFocusClickDispatch dispatch = SurfaceFocusClickDispatch::posted; // clickFailed

    static SurfaceFocusLevelOutcome unsupported(SurfaceFocusLevelUnsupportedReason r) {
        SurfaceFocusLevelOutcome o;
        o.kind = Kind::unsupported;
        o.unsupportedReason = r;
        return o;
    }
    static SurfaceFocusLevelOutcome unsupported(SurfaceFocusLevelUnsupportedReason::Kind k) {
        return unsupported(SurfaceFocusLevelUnsupportedReason{k, SurfaceFocusDriftReason::windowDisappeared});
    }
    static SurfaceFocusLevelOutcome failed(AXSurfaceInputFocusFailure f) {
        SurfaceFocusLevelOutcome o;
        o.kind = Kind::failed;
        o.failure = f;
        return o;
    }
    static SurfaceFocusLevelOutcome clickFailed(SurfaceFocusClickDispatch d) {
        SurfaceFocusLevelOutcome o;
        o.kind = Kind::clickFailed;
        o.dispatch = d;
        return o;
    }
    static SurfaceFocusLevelOutcome of(Kind k) {
        SurfaceFocusLevelOutcome o;
        o.kind = k;
        return o;
    }

    friend bool operator==(const SurfaceFocusLevelOutcome& a, const SurfaceFocusLevelOutcome& b) {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
        case Kind::unsupported:
            return a.unsupportedReason == b.unsupportedReason;
        case Kind::failed:
            return a.failure == b.failure;
        case Kind::clickFailed:
            return a.dispatch == b.dispatch;
        default:
            return true;
        }
    }
};

struct SurfaceFocusLadderStep {
    SurfaceFocusLadderLevel level = SurfaceFocusLadderLevel::axAttributeWrite;
    SurfaceFocusLevelOutcome outcome;
    std::optional<SurfaceFocusLadderDisplays> displays; // click levels, once sampled
    friend bool operator==(const SurfaceFocusLadderStep&, const SurfaceFocusLadderStep&) = default;
};

struct SurfaceProcessTargetedClickSpike {
    CGPoint clickPoint;
    SurfaceFocusClickDispatch dispatch = SurfaceFocusClickDispatch::posted;
    std::optional<CGPoint> pointerBefore;
    std::optional<CGPoint> pointerAfter; // a moved pointer means the process click was not private
    friend bool operator==(const SurfaceProcessTargetedClickSpike&, const SurfaceProcessTargetedClickSpike&) = default;
};

enum class SurfaceFocusLadderConclusion { focused, clickDispatched, yielded, failed };
constexpr auto enumText(SurfaceFocusLadderConclusion) {
    using enum SurfaceFocusLadderConclusion;
    return std::to_array<EnumCase<SurfaceFocusLadderConclusion>>(
        {{focused, "focused"}, {clickDispatched, "click_dispatched"}, {yielded, "yielded"}, {failed, "failed"}});
}

struct SurfaceFocusLadderRecord {
    std::vector<SurfaceFocusLadderStep> steps;
    SurfaceFocusLadderConclusion conclusion = SurfaceFocusLadderConclusion::failed;
    bool didYield = false;
    std::optional<SurfaceProcessTargetedClickSpike> spike; // the level-3 click was attempted

    bool focusedByAttributeWrite() const;
    qint64 clickDispatchCount() const;
    // The failure of the first failed step.
    std::optional<AXSurfaceInputFocusFailure> firstFailure() const;
    friend bool operator==(const SurfaceFocusLadderRecord&, const SurfaceFocusLadderRecord&) = default;
};

// The record's conclusion names the case; `failure` is set for failed only.
struct SurfaceFocusLadderResult {
    SurfaceFocusLadderRecord record;
    AXSurfaceInputFocusFailure failure;

    SurfaceFocusLadderConclusion conclusion() const { return record.conclusion; }
    friend bool operator==(const SurfaceFocusLadderResult& a, const SurfaceFocusLadderResult& b) {
        return a.record == b.record &&
               (a.conclusion() != SurfaceFocusLadderConclusion::failed || a.failure == b.failure);
    }
};

class SurfaceFocusLadder {
public:
    SurfaceFocusLadder(std::shared_ptr<SurfaceFocusAttributeWriting> attributeWriter,
                       std::shared_ptr<SurfaceSemanticFocusActing> semanticActor,
                       std::shared_ptr<SurfaceFocusClickEnvironment> clickEnvironment)
        : attributeWriter_(std::move(attributeWriter)), semanticActor_(std::move(semanticActor)),
          clickEnvironment_(std::move(clickEnvironment)) {}

    // Never throws. Calls into the click environment happen on the main thread.
    QCoro::Task<SurfaceFocusLadderResult> climb(AXSurfaceInputResolution resolution, quint64 lockGeneration,
                                                ShouldCancel shouldCancel) const;

    // The centre of a usable candidate frame.
    static std::optional<CGPoint> clickPoint(const CGRect& candidateFrame);

private:
    std::shared_ptr<SurfaceFocusAttributeWriting> attributeWriter_;
    std::shared_ptr<SurfaceSemanticFocusActing> semanticActor_;
    std::shared_ptr<SurfaceFocusClickEnvironment> clickEnvironment_;
};

} // namespace ostrel
