#pragma once
// The answerer the paper lane streams a prepared question through, and the boxes a provider
// answer shares between its stream, its attribution reader and its cancel. Its members may be
// called from the lane's tasks on any thread.

#include "providers/QuickAnswerProviderBridging.h"

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

// One provider turn running on a bridge; its cancellation is asked for under its own lock.
class ProviderAgentStreamAdapter {
public:
    struct Cancellation {
        std::mutex mutex;
        bool requested = false;
    };
    // The answer's attribution: the model selection that answered.
    struct AttributionBox {
        std::mutex mutex;
        std::optional<QuickAnswerModelSelection> attribution;
    };

    ProviderAgentStreamAdapter(std::shared_ptr<QuickAnswerProviderBridging> bridge, QString conversationID)
        : bridge(std::move(bridge)), conversationID(std::move(conversationID)) {}

    const std::shared_ptr<QuickAnswerProviderBridging> bridge;
    const QString conversationID;
    Cancellation cancellation;
};

struct ProviderAgentStreamAdapterBox {
    std::mutex mutex;
    std::shared_ptr<ProviderAgentStreamAdapter> adapter;
};

using QuickAnswerTurnEventSink = std::function<void(const QuickAnswerTurnEvent&)>;

struct QAZoteroLaneAnswerer {
    // Streams the answer's events into the sink; throws when the answer fails.
    std::function<QCoro::Task<void>(QString question, QuickAnswerTurnEventSink onEvent)> stream;
    std::function<std::optional<QuickAnswerModelSelection>()> resolvedAttribution;
    std::function<bool(std::exception_ptr error)> ownsFailure;
    std::function<void()> cancel;
};

} // namespace ostrel
