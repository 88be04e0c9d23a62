#pragma once
// A paper-lane question answered by a local agent provider: the AgentTurn becomes the bridge's
// turn request (a summary of the paper materials ahead of the question, the crops as images, the
// conversation's model, approval mode and thread), and the bridge's turn events come back as
// AgentEvents. Also the earlier evidence composition of Quick Answer turns, kept while the newer
// context message is switched off. Copies of an adapter share its cancel flag and attribution.

#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "history/QuickAnswerContextEnvelope.h"
#include "providers/QuickAnswerApprovalCatalog.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/AgentTurn.h"
#include "runtime/Executor.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class ProviderAgentStreamAdapter {
public:
    // Set once, by the owner's cancel; from then on the answer ends as cancelled.
    struct Cancellation {
        std::mutex mutex;
        bool requested = false;

        bool isRequested() {
            std::lock_guard lock(mutex);
            return requested;
        }
        void request() {
            std::lock_guard lock(mutex);
            requested = true;
        }
    };
    // Which model answered, shared with the owner; readable after the stream has ended.
    struct AttributionBox {
        std::mutex mutex;
        std::optional<QuickAnswerAnswerAttribution> stored;

        std::optional<QuickAnswerAnswerAttribution> load() {
            std::lock_guard lock(mutex);
            return stored;
        }
        void store(QuickAnswerAnswerAttribution attribution) {
            std::lock_guard lock(mutex);
            stored = std::move(attribution);
        }
    };
    // Evidence lines and image bytes, in order.
    struct Evidence {
        QStringList lines;
        QList<QByteArray> images;
    };
    // Reads a stored image by its bare file name; none when it cannot be read.
    using ImageLoader = std::function<std::optional<QByteArray>(const QString& fileName)>;

    ProviderAgentStreamAdapter(QString conversationID, QuickAnswerModelSelection selection,
                               std::shared_ptr<AttributionBox> attribution,
                               std::shared_ptr<QuickAnswerProviderBridging> bridge);

    QString conversationID;
    QuickAnswerModelSelection selection;
    std::shared_ptr<AttributionBox> attribution;
    std::optional<QuickAnswerApprovalMode> approvalMode;
    std::optional<QString> resumeThreadID;
    // Called on the turn's task: both must be thread-safe.
    std::function<void(const QString& threadID)> onThreadAvailable;
    std::function<void(const QuickAnswerApprovalRequest& request)> onApprovalRequested;
    // Replayed when the provider lost the thread; when empty the turn's recent history is sent.
    QList<AgentHistoryEntry> recoveryHistory;
    std::shared_ptr<QuickAnswerProviderBridging> bridge;
    std::shared_ptr<Cancellation> cancellation;
    // Where the turn runs: the user-initiated pool unless set.
    std::shared_ptr<Executor> executor;

    // Any thread. The turn runs on its own task; a consumer that stops reading cancels it, and a
    // turn abandoned while the provider still works is cancelled on the bridge.
    AgentEventStream stream(const AgentTurn& turn) const;
    // The owner's stop: the answer ends as cancelled and the bridge is asked to cancel the turn.
    void cancel() const;

    // The paper materials as evidence lines and their crops as images.
    static Evidence materialSummary(const AgentTurn& turn);
    // The request sent for `turn`.
    QuickAnswerProviderTurnRequest request(const AgentTurn& turn) const;

    // The earlier evidence of a live question: each active material's text, and its frame, a
    // gaze frame as a crop around the gaze point with a line saying so; every frame once.
    static Evidence gazeFocusedImages(const QuickAnswerAttentionBundle& bundle);
    // The earlier evidence of a stored question: each item's text preview and image, then the
    // reference previews; every file once, and only bare file names are loaded.
    static Evidence storedEvidence(const QuickAnswerContextEnvelope& envelope, const ImageLoader& loadImage);
};

// Keeps the running adapter of a paper-lane answerer, so its cancel can reach it.
struct ProviderAgentStreamAdapterBox {
    std::mutex mutex;
    std::optional<ProviderAgentStreamAdapter> stored;

    std::optional<ProviderAgentStreamAdapter> load() {
        std::lock_guard lock(mutex);
        return stored;
    }
    void store(ProviderAgentStreamAdapter adapter) {
        std::lock_guard lock(mutex);
        stored = std::move(adapter);
    }
};

} // namespace ostrel
