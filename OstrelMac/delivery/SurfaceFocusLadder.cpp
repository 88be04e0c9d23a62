#include "delivery/SurfaceFocusLadder.h"

#include "delivery/SurfaceMainActorHop.h"

#include <cmath>
#include <exception>
#include <type_traits>

namespace ostrel {

bool SurfaceFocusLadderRecord::focusedByAttributeWrite() const {
    for (const auto& s : steps)
        if (s.level == SurfaceFocusLadderLevel::axAttributeWrite &&
            s.outcome.kind == SurfaceFocusLevelOutcome::Kind::focused)
            return true;
    return false;
}

qint64 SurfaceFocusLadderRecord::clickDispatchCount() const {
    qint64 n = 0;
    for (const auto& s : steps) n += s.outcome.kind == SurfaceFocusLevelOutcome::Kind::clickDispatched;
    return n;
}

std::optional<AXSurfaceInputFocusFailure> SurfaceFocusLadderRecord::firstFailure() const {
    for (const auto& s : steps)
        if (s.outcome.kind == SurfaceFocusLevelOutcome::Kind::failed) return s.outcome.failure;
    return std::nullopt;
}

std::optional<CGPoint> SurfaceFocusLadder::clickPoint(const CGRect& f) {
    if (!(std::isfinite(f.origin.x) && std::isfinite(f.origin.y) && std::isfinite(f.size.width) &&
          std::isfinite(f.size.height)))
        return std::nullopt;
    if (!(f.size.width > 0 && f.size.height > 0)) return std::nullopt;
    const CGPoint centre{f.midX(), f.midY()};
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return std::nullopt;
    return centre;
}

namespace {

using Kind = SurfaceFocusLevelOutcome::Kind;
using Level = SurfaceFocusLadderLevel;
using Unsupported = SurfaceFocusLevelUnsupportedReason::Kind;

struct Climb {
    SurfaceFocusLadderRecord record;
    std::optional<SurfaceFocusLadderDisplays> displays;

    void step(Level level, SurfaceFocusLevelOutcome outcome, bool withDisplays = false) {
        record.steps.push_back({level, std::move(outcome), withDisplays ? displays : std::nullopt});
    }
    SurfaceFocusLadderResult finish(SurfaceFocusLadderConclusion conclusion, bool didYield = false) {
        record.conclusion = conclusion;
        record.didYield = didYield;
        SurfaceFocusLadderResult result{std::move(record), {}};
        if (conclusion == SurfaceFocusLadderConclusion::failed)
            result.failure = result.record.firstFailure().value_or(
                AXSurfaceInputFocusFailure{AXSurfaceInputFocusFailure::Kind::notFocusable, std::nullopt});
        return result;
    }
    SurfaceFocusLadderResult cancelled() {
        record.conclusion = SurfaceFocusLadderConclusion::failed;
        record.didYield = false;
        return {std::move(record), {AXSurfaceInputFocusFailure::Kind::cancelled, std::nullopt}};
    }
};

// The drift check before a click, as the step it becomes when it fails.
std::optional<SurfaceFocusLevelOutcome> driftOutcome(const SurfaceFocusDriftCheck& check, CGPoint point) {
    if (const auto* reason = std::get_if<SurfaceFocusDriftReason>(&check))
        return SurfaceFocusLevelOutcome::unsupported(SurfaceFocusLevelUnsupportedReason::targetDrifted(*reason));
    if (!std::get<CGRect>(check).contains(point))
        return SurfaceFocusLevelOutcome::unsupported(Unsupported::clickPointOutsideExactWindow);
    return std::nullopt;
}

} // namespace

QCoro::Task<SurfaceFocusLadderResult> SurfaceFocusLadder::climb(AXSurfaceInputResolution resolution,
                                                                quint64 lockGeneration,
                                                                ShouldCancel shouldCancel) const {
    Climb c;
    std::optional<CGPoint> savedPointer;
    try {
        if (shouldCancel()) co_return c.cancelled();

        // Level 1: the focus attribute.
        auto write = attributeWriter_->writeFocusAttribute(resolution, shouldCancel);
        const AXSurfaceInputFocusResult written = co_await write;
        if (written.isFocused()) {
            c.step(Level::axAttributeWrite, SurfaceFocusLevelOutcome::of(Kind::focused));
            co_return c.finish(SurfaceFocusLadderConclusion::focused);
        }
        c.step(Level::axAttributeWrite, SurfaceFocusLevelOutcome::failed(*written.failed));
        if (written.failed->kind == AXSurfaceInputFocusFailure::Kind::cancelled || shouldCancel())
            co_return c.cancelled();

        // Level 2: the declared press.
        if (!semanticActor_) {
            c.step(Level::semanticAction, SurfaceFocusLevelOutcome::unsupported(Unsupported::executorUnavailable));
        } else {
            auto ask = semanticActor_->declaredFocusAction(resolution);
            const SurfaceSemanticFocusActionAvailability declared = co_await ask;
            switch (declared.kind) {
            case SurfaceSemanticFocusActionAvailability::Kind::declared: {
                if (shouldCancel()) co_return c.cancelled();
                auto perform = semanticActor_->performFocusAction(*declared.action, resolution);
                const SurfaceSemanticFocusActionResult performed = co_await perform;
                if (!performed.failed) {
                    c.step(Level::semanticAction, SurfaceFocusLevelOutcome::of(Kind::focused));
                    co_return c.finish(SurfaceFocusLadderConclusion::focused);
                }
                c.step(Level::semanticAction, SurfaceFocusLevelOutcome::failed(*performed.failed));
                break;
            }
            case SurfaceSemanticFocusActionAvailability::Kind::unavailable:
                c.step(Level::semanticAction, SurfaceFocusLevelOutcome::failed(*declared.failure));
                break;
            case SurfaceSemanticFocusActionAvailability::Kind::notDeclared:
                c.step(Level::semanticAction, SurfaceFocusLevelOutcome::unsupported(Unsupported::actionNotDeclared));
                break;
            }
        }

        // Preparing the clicks.
        const std::optional<CGPoint> point = clickPoint(resolution.candidate.frame);
        if (!clickEnvironment_ || !point) {
            const auto why =
                !clickEnvironment_ ? Unsupported::executorUnavailable : Unsupported::candidateRegionUnavailable;
            c.step(Level::processTargetedClick, SurfaceFocusLevelOutcome::unsupported(why));
            c.step(Level::sharedPointerClick, SurfaceFocusLevelOutcome::unsupported(why));
            co_return c.finish(SurfaceFocusLadderConclusion::failed);
        }
        SurfaceFocusClickEnvironment& env = *clickEnvironment_;
        const CGPoint at = *point;
        const AXSurfaceInputTarget target = resolution.target;
        auto sampleDisplays = onMainActor([&env, at] { return env.ladderDisplays(at); });
        c.displays = co_await sampleDisplays;
        if (shouldCancel()) co_return c.cancelled();

        // Level 3: a click for the owning process only.
        auto before = onMainActor([&env] { return env.pointerLocation(); });
        const std::optional<CGPoint> pointerBefore = co_await before;
        if (shouldCancel()) co_return c.cancelled();
        auto drift3 = onMainActor([&env, &target, lockGeneration] { return env.checkDrift(target, lockGeneration); });
        if (const auto drifted = driftOutcome(co_await drift3, at)) {
            c.step(Level::processTargetedClick, *drifted, true);
            c.step(Level::sharedPointerClick, *drifted, true);
            co_return c.finish(SurfaceFocusLadderConclusion::failed);
        }
        if (shouldCancel()) co_return c.cancelled();
        auto click3 = onMainActor([&env, &target, at] {
            const SurfaceFocusClickDispatch dispatch = env.postProcessTargetedClick(target.pid, at);
            return std::make_pair(dispatch, env.pointerLocation());
        });
        const auto [dispatch3, pointerAfter] = co_await click3;
        c.record.spike = SurfaceProcessTargetedClickSpike{at, dispatch3, pointerBefore, pointerAfter};
        if (dispatch3 == SurfaceFocusClickDispatch::posted) {
            c.step(Level::processTargetedClick, SurfaceFocusLevelOutcome::of(Kind::clickDispatched), true);
            co_return c.finish(SurfaceFocusLadderConclusion::clickDispatched, false);
        }
        c.step(Level::processTargetedClick, SurfaceFocusLevelOutcome::clickFailed(dispatch3), true);
        if (shouldCancel()) co_return c.cancelled();

        // Level 4: the shared pointer, put back afterwards.
        auto held = onMainActor([&env] { return env.isLeftButtonHeld(); });
        if (co_await held) {
            c.step(Level::sharedPointerClick, SurfaceFocusLevelOutcome::unsupported(Unsupported::leftButtonHeld), true);
            co_return c.finish(SurfaceFocusLadderConclusion::failed);
        }
        auto drift4 = onMainActor([&env, &target, lockGeneration] { return env.checkDrift(target, lockGeneration); });
        if (const auto drifted = driftOutcome(co_await drift4, at)) {
            c.step(Level::sharedPointerClick, *drifted, true);
            co_return c.finish(SurfaceFocusLadderConclusion::failed);
        }
        auto save = onMainActor([&env] { return env.pointerLocation(); });
        savedPointer = co_await save;
        auto warp = onMainActor([&env, at] { return env.warpPointer(at); });
        if (!co_await warp) {
            savedPointer.reset(); // the pointer never moved
            c.step(Level::sharedPointerClick, SurfaceFocusLevelOutcome::clickFailed(SurfaceFocusClickDispatch::refused),
                   true);
            co_return c.finish(SurfaceFocusLadderConclusion::failed);
        }
        auto restore = [&]() -> QCoro::Task<void> {
            if (!savedPointer) co_return;
            const CGPoint back = *savedPointer;
            savedPointer.reset();
            auto warpBack = onMainActor([&env, back] { return env.warpPointer(back); });
            co_await warpBack;
        };
        auto takenAfterWarp = env.pointerWasTakenOver(at);
        if (co_await takenAfterWarp) {
            savedPointer.reset(); // the user has it now
            c.step(Level::sharedPointerClick, SurfaceFocusLevelOutcome::of(Kind::yielded), true);
            co_return c.finish(SurfaceFocusLadderConclusion::yielded, true);
        }
        if (shouldCancel()) {
            auto r = restore();
            co_await r;
            co_return c.cancelled();
        }
        auto drift4b = onMainActor([&env, &target, lockGeneration] { return env.checkDrift(target, lockGeneration); });
        if (const auto drifted = driftOutcome(co_await drift4b, at)) {
            auto r = restore();
            co_await r;
            c.step(Level::sharedPointerClick, *drifted, true);
            co_return c.finish(SurfaceFocusLadderConclusion::failed);
        }
        if (shouldCancel()) {
            auto r = restore();
            co_await r;
            co_return c.cancelled();
        }
        auto click4 = onMainActor([&env, at] { return env.postSharedPointerClick(at); });
        const SurfaceFocusClickDispatch dispatch4 = co_await click4;
        auto takenAfterClick = env.pointerWasTakenOver(at);
        if (dispatch4 == SurfaceFocusClickDispatch::posted) {
            c.step(Level::sharedPointerClick, SurfaceFocusLevelOutcome::of(Kind::clickDispatched), true);
            if (co_await takenAfterClick) {
                savedPointer.reset();
                co_return c.finish(SurfaceFocusLadderConclusion::clickDispatched, true);
            }
            auto r = restore();
            co_await r;
            co_return c.finish(SurfaceFocusLadderConclusion::clickDispatched, false);
        }
        if (co_await takenAfterClick) {
            savedPointer.reset();
            c.step(Level::sharedPointerClick, SurfaceFocusLevelOutcome::clickFailed(dispatch4), true);
            co_return c.finish(SurfaceFocusLadderConclusion::yielded, true);
        }
        auto r = restore();
        co_await r;
        c.step(Level::sharedPointerClick, SurfaceFocusLevelOutcome::clickFailed(dispatch4), true);
        co_return c.finish(SurfaceFocusLadderConclusion::failed);
    } catch (const std::exception&) {
        // Only the hop to the main thread throws, when the application is going away.
    }
    co_return c.cancelled();
}

} // namespace ostrel
