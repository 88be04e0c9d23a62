#include "quickanswer/QuickAnswerDispatchPreparer.h"

#include "providers/QuickAnswerConversationBindingStore.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/UserDefaults.h"

namespace ostrel {

QuickAnswerDeliveryRecord::Destination
makeDeliveryDestination(const QString& conversationID, const QuickAnswerConversationViewModel* viewModel,
                        const std::optional<QuickAnswerModelSelection>& selection) {
    const std::optional<QuickAnswerConversationBinding> binding =
        QuickAnswerConversationBindingStore::binding(conversationID, UserDefaults::standard());
    QuickAnswerDeliveryRecord::Destination d;
    d.providerID = selection ? selection->providerID : QuickAnswerProviderID::ostrelBackend;
    d.selection = selection;
    d.conversationID = conversationID;
    if (binding && binding->workspacePath) d.workspacePath = binding->workspacePath;
    if (viewModel && viewModel->providerSessionID)
        d.existingSessionID = viewModel->providerSessionID;
    else if (binding)
        d.existingSessionID = binding->threadID;
    return d;
}

} // namespace ostrel
