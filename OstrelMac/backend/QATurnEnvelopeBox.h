#pragma once
// The envelope a Quick Answer turn gathers while its answer streams: the answer meta data and
// the reference previews. Owned by the turn's caller (the recording session names it
// RecordingStateManager::QATurnEnvelopeBox) and shared with the stream; main thread only.
// The attention streams replace `previews` and touch nothing else.

#include "backend/QuickAnswerStreamRecords.h"

#include <QList>
#include <optional>

namespace ostrel {

struct QATurnEnvelopeBox {
    std::optional<QuickAnswerAttentionMeta> meta;
    QList<QuickAnswerReferencePreview> previews;
};

} // namespace ostrel
