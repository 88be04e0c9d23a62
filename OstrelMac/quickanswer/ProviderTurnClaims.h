#pragma once
// Which turn of a conversation on a bridge is the newest. A turn abandoned before its provider
// stream ended tells the bridge it was abandoned, so the agent stops running
// tools for nobody, but only while no newer turn of the same conversation on the same bridge
// has started: cancelling then would stop the newer one. Any thread.

#include <QString>
#include <cstdint>

namespace ostrel {

class QuickAnswerProviderBridging;

class ProviderTurnClaims {
public:
    // Makes a new turn the conversation's newest on the bridge; call it before the turn starts.
    static std::uint64_t claim(const QuickAnswerProviderBridging* bridge, const QString& conversationID);
    // Abandons the conversation's turn on the bridge unless a newer turn has claimed it.
    static void cancelUnlessSuperseded(QuickAnswerProviderBridging& bridge, const QString& conversationID,
                                       std::uint64_t claim);
    // The turn has ended; a newer claim stays.
    static void release(const QuickAnswerProviderBridging* bridge, const QString& conversationID, std::uint64_t claim);
};

} // namespace ostrel
