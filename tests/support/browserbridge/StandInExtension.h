#pragma once
// A stand-in for the browser extension behind the bridge program: connected to the bridge
// socket, it answers each command line through a script and records what it was sent. pump()
// runs a delivery to its end on the manual clock: it answers what arrives and, while the
// delivery waits on a pause, moves the clock on.

#include "browserbridge/BrowserCommand.h"
#include "support/browserbridge/BridgeSocketClient.h"

#include <QJsonObject>
#include <QtGlobal>
#include <functional>
#include <optional>

namespace ostrel {
class ManualClock;
class NativeBridgeManager;
} // namespace ostrel

namespace ostrel::test {

class StandInExtension {
public:
    // The reply members besides "id" (nullopt: no reply at all).
    using Script = std::function<std::optional<QJsonObject>(const BrowserCommand&)>;

    StandInExtension(NativeBridgeManager& bridge, Script script);
    // Until done() holds (or a real-time limit passes); false on the limit.
    bool pump(ManualClock& clock, const std::function<bool()>& done);

    QList<BrowserCommand> received;
    QList<BrowserCommand::Action> actions() const;

private:
    quint64 acceptedBefore_;
    BridgeSocketClient client_;
    Script script_;
};

} // namespace ostrel::test
