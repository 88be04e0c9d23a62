#pragma once
// How one delivery of a dictation's text and images is judged: its outcome, whether the
// transcript widget must show the text instead, the feedback label, and the session log of each
// way a delivery ends. Pure functions; the feedback reads the localisation tables.

#include "backend/DLMaterial.h"
#include "delivery/DictalinePreparedTurnResult.h"
#include "delivery/TextInjector.h"
#include "recording/TranscriptDeliveryFeedback.h"
#include "recording/TranscriptSessionLog.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

// A delivery counts as delivered only when the text went in: whenever text that is not empty
// did not, the outcome is the widget fallback, whatever the images did.
TranscriptDeliveryOutcome transcriptDeliveryOutcome(const TextInjector::DeliveryResult& r,
                                                    const std::optional<FocusSnapshot>& target, const QString& text);
bool transcriptFallbackWidgetNeeded(const TextInjector::DeliveryResult& r, const QString& text);
std::optional<TranscriptDeliveryFeedback> transcriptDeliveryFeedback(const TextInjector::DeliveryResult& r,
                                                                     const QString& text);

TranscriptDeliveryTrigger transcriptDeliveryTrigger(DictalineDeliveryReport::Trigger trigger);

// The fields every log shares, worked out by the manager.
struct TranscriptLogHeader {
    QString id;
    QDateTime startedAt;
    QDateTime finishedAt;
    bool isRetry = false;
};

// A settled dispatch.
TranscriptSessionLog makeSettledTranscriptLog(const TranscriptLogHeader& header, const QList<DLMaterial>& materials,
                                              const std::optional<FocusSnapshot>& snapshot,
                                              const TextInjector::DeliveryResult& r, TranscriptDeliveryOutcome outcome,
                                              bool fallbackWidgetShown, TranscriptDeliveryTrigger trigger);
// A held result given up without delivery.
TranscriptSessionLog makeReleasedTranscriptLog(const TranscriptLogHeader& header, const QList<DLMaterial>& materials);
// A target that drifted away or never existed, before anything was dispatched.
TranscriptSessionLog makeUndeliveredTranscriptLog(const TranscriptLogHeader& header, const QList<DLMaterial>& materials,
                                                  const std::optional<FocusSnapshot>& snapshot,
                                                  TranscriptDeliveryOutcome outcome);

} // namespace ostrel
