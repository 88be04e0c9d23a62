#pragma once
// The answer of one Quick Answer turn as it streams in: the text so far and whether more is
// coming. The backend's streams drive it; views observe it. Main thread only.

#include "backend/QAStreamReceiving.h"
#include "history/QuickAnswerDeliveryRecord.h"
#include "providers/QuickAnswerProgress.h"
#include "runtime/Published.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class QuickAnswerDeliverySession;

class QAStreamViewModel : public QAStreamReceiving {
public:
    explicit QAStreamViewModel(QObject* parent = nullptr);

    Published<QString> answer{this};
    Published<bool> isStreaming{this, true};
    // Stops the preparation of the answer while it has not begun streaming.
    std::function<void()> preparationCanceller;
    std::optional<QuickAnswerProgress> providerProgress;
    std::shared_ptr<QuickAnswerDeliverySession> deliverySession;

    // Runs once, when the first chunk of the answer arrives.
    std::function<void()> onFirstChunk;

    void appendChunk(const QString& text) override;
    void endStreaming() override;

    // Closes a provider run that has not ended with `outcome`.
    void finishProviderProgress(QuickAnswerProgress::Outcome outcome);
    void clearPendingApprovals();
    // The answer failed: without a provider run the message becomes the answer; a run that has
    // not ended fails with (the first 600 characters of) it.
    void failStreaming(const QString& message);

    // The delivery record of the question as it moves through its stages.
    Published<std::optional<QuickAnswerDeliveryRecord>> deliveryRecord{this};
    // The final answer: shown whole, streaming over.
    void complete(const QString& finalAnswer);
};

} // namespace ostrel
