#pragma once
// The answerer the paper lane streams a prepared question through. Its members may be called
// from the lane's tasks on any thread.

#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/AgentTurn.h"

#include <exception>
#include <functional>
#include <optional>

namespace ostrel {

struct QAZoteroLaneAnswerer {
    // The answer's events; the stream ends with an error when the answer fails.
    std::function<AgentEventStream(AgentTurn turn)> stream;
    std::function<std::optional<QuickAnswerAnswerAttribution>()> resolvedAttribution;
    std::function<bool(std::exception_ptr error)> ownsFailure;
    std::function<void()> cancel;
};

} // namespace ostrel
