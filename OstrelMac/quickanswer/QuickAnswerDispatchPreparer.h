#pragma once
// Where a transcribed Quick Answer turn goes: to a local agent provider with a definite model,
// nowhere because its route is blocked, to the hosted backend, or nowhere because it was
// cancelled meanwhile; and where a dispatched turn goes for its delivery record. Stateless;
// main thread only.

#include "history/QuickAnswerDeliveryRecord.h"
#include "providers/QuickAnswerRouteBlockedError.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

class QuickAnswerConversationViewModel;
struct QuickAnswerConversationBinding;

struct QuickAnswerDispatchPreparer {
    struct Inputs {
        QString conversationID;
        QString turnID;
        QString question;
        int attachmentCount = 0;
        bool hasSelectedText = false;
        std::optional<QuickAnswerModelSelection> providerSelection; // none: the backend
    };

    struct Outcome {
        enum class Kind { provider, blocked, backend, cancelled };
        Kind kind = Kind::backend;
        QuickAnswerModelSelection selection; // provider
        QuickAnswerRouteBlock block;         // blocked

        static Outcome provider(QuickAnswerModelSelection s) { return {Kind::provider, std::move(s), {}}; }
        static Outcome blocked(QuickAnswerRouteBlock b) { return {Kind::blocked, {}, b}; }
        static Outcome backend() { return {}; }
        static Outcome cancelled() { return {Kind::cancelled, {}, {}}; }

        friend bool operator==(const Outcome& a, const Outcome& b) {
            if (a.kind != b.kind) return false;
            if (a.kind == Kind::provider) return a.selection == b.selection;
            if (a.kind == Kind::blocked) return a.block == b.block;
            return true;
        }
    };

    using RouteBlockLookup = std::function<std::optional<QuickAnswerRouteBlock>(const QString& conversationID)>;
    using ViewModelLookup = std::function<QuickAnswerConversationViewModel*(const QString& conversationID)>;

    // A block recorded for the conversation wins over everything; the block and cancellation are
    // checked again after the view model has prepared the turn's model, the only wait.
    static QCoro::Task<Outcome> prepare(
        Inputs inputs, RouteBlockLookup routeBlock = liveRouteBlock,
        ViewModelLookup conversationViewModel = liveConversationViewModel,
        std::function<bool()> isCancelled = [] { return false; });

    // The destination routing's last block when it was recorded for exactly this conversation.
    static std::optional<QuickAnswerRouteBlock> liveRouteBlock(const QString& conversationID);
    static QuickAnswerConversationViewModel* liveConversationViewModel(const QString& conversationID);
};

// The destination a turn's record starts with and that dispatch sends in `prepared`: the
// selection's provider (the backend without one), the conversation with the group of its open
// session and the view model's title, the stored binding's workspace path (verbatim; else, with a
// selection, the provider's folder for the conversation) and the provider session the view model
// knows, else the binding's thread.
QuickAnswerDeliveryRecord::Destination
makeDeliveryDestination(const QString& conversationID, const QuickAnswerConversationViewModel* viewModel,
                        const std::optional<QuickAnswerModelSelection>& selection);

// The folder an agent conversation works in: its binding's workspace of that provider, normalised
// (none when that is no existing folder), else the provider's own folder for the conversation;
// none for the backend or an empty conversation id.
std::optional<QString> quickAnswerWorkspaceURL(QuickAnswerProviderID providerID, const QString& conversationID);
// The same with the conversation's binding already read.
std::optional<QString> quickAnswerWorkspaceURL(QuickAnswerProviderID providerID, const QString& conversationID,
                                               const std::optional<QuickAnswerConversationBinding>& binding);

} // namespace ostrel
