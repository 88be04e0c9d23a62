#pragma once
// Where a transcribed Quick Answer turn goes: to a local agent provider with a definite model,
// nowhere because its route is blocked, to the hosted backend, or nowhere because it was
// cancelled meanwhile; and where a dispatched turn goes for its delivery record. Stateless;
// main thread only.

#include "history/QuickAnswerDeliveryRecord.h"
#include "quickanswer/QuickAnswerRouteBlockedError.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

class QuickAnswerConversationViewModel;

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
// selection's provider (the backend without one), the conversation, and from the conversation's
// stored binding its workspace path (verbatim) and thread, unless the view model knows a provider
// session.
QuickAnswerDeliveryRecord::Destination
makeDeliveryDestination(const QString& conversationID, const QuickAnswerConversationViewModel* viewModel,
                        const std::optional<QuickAnswerModelSelection>& selection);

} // namespace ostrel
