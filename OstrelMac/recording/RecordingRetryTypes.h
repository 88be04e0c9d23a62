#pragma once
// What a retry from history carries: the item as the current account's history holds it, and a
// transcript retry's state on its way to the outcome.

#include "history/HistoryItem.h"

#include <QImage>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class HistoryStore;

// The item in the history of the account signed in now, with that history and its generation.
struct CurrentHistoryItem {
    std::shared_ptr<HistoryStore> store;
    HistoryItem item;
    quint64 contextGeneration = 0;
};

// What the history retry of a transcript carries to its outcome.
struct HistoryTranscriptRetry {
    QString sessionID;
    HistoryItem item; // as it was when the retry started
    std::shared_ptr<HistoryStore> store;
    quint64 contextGeneration = 0;
    QList<QImage> images;
    QList<TranscriptImageAttachment> attachments;
    std::optional<QString> exportDraft;
};

} // namespace ostrel
