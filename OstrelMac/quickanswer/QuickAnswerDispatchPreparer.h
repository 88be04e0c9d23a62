#pragma once
// Where a dispatched Quick Answer turn goes, for its delivery record. Main thread only.

#include "history/QuickAnswerDeliveryRecord.h"

#include <QString>
#include <optional>

namespace ostrel {

class QuickAnswerConversationViewModel;

// The destination a turn's record starts with and that dispatch sends in `prepared`: the
// selection's provider (the backend without one), the conversation, and from the conversation's
// stored binding its workspace path (verbatim) and thread, unless the view model knows a provider
// session.
QuickAnswerDeliveryRecord::Destination
makeDeliveryDestination(const QString& conversationID, const QuickAnswerConversationViewModel* viewModel,
                        const std::optional<QuickAnswerModelSelection>& selection);

} // namespace ostrel
