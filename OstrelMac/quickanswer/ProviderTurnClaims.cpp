#include "quickanswer/ProviderTurnClaims.h"

#include "providers/QuickAnswerProviderBridging.h"

#include <QHash>
#include <QPair>
#include <mutex>

namespace ostrel {

namespace {

using Key = QPair<quintptr, QString>;

struct Claims {
    std::mutex mutex;
    QHash<Key, std::uint64_t> newest;
    std::uint64_t next = 0;
};

Claims& claims() {
    static Claims shared;
    return shared;
}

Key keyOf(const QuickAnswerProviderBridging* bridge, const QString& conversationID) {
    return {reinterpret_cast<quintptr>(bridge), conversationID};
}

} // namespace

std::uint64_t ProviderTurnClaims::claim(const QuickAnswerProviderBridging* bridge, const QString& conversationID) {
    Claims& c = claims();
    std::lock_guard lock(c.mutex);
    const std::uint64_t id = ++c.next;
    c.newest.insert(keyOf(bridge, conversationID), id);
    return id;
}

void ProviderTurnClaims::cancelUnlessSuperseded(QuickAnswerProviderBridging& bridge, const QString& conversationID,
                                                std::uint64_t claim) {
    Claims& c = claims();
    // Held across the call, so a newer turn cannot claim and start between the check and the
    // cancel. Cancelling never waits for a turn.
    std::lock_guard lock(c.mutex);
    if (c.newest.value(keyOf(&bridge, conversationID)) != claim) return;
    bridge.abandonTurn(conversationID);
}

void ProviderTurnClaims::release(const QuickAnswerProviderBridging* bridge, const QString& conversationID,
                                 std::uint64_t claim) {
    Claims& c = claims();
    std::lock_guard lock(c.mutex);
    const Key key = keyOf(bridge, conversationID);
    if (c.newest.value(key) == claim) c.newest.remove(key);
}

} // namespace ostrel
