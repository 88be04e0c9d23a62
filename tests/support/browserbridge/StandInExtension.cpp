#include "support/browserbridge/StandInExtension.h"

#include "browserbridge/NativeBridgeManager.h"
#include "runtime/Clock.h"
#include "support/runtime/TestSupport.h"

#include <QJsonDocument>
#include <chrono>

namespace ostrel::test {

StandInExtension::StandInExtension(NativeBridgeManager& bridge, Script script)
    : acceptedBefore_(bridge.clientsAccepted()), client_(bridge.socketPath()), script_(std::move(script)) {
    // Taken as the current client (a connection closed just before may still be counted as it).
    waitUntil([&] { return bridge.clientsAccepted() > acceptedBefore_ && bridge.connectedNow(); },
              std::chrono::seconds(5));
    drainMain();
}

bool StandInExtension::pump(ManualClock& clock, const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        drainMain();
        if (done()) return true;
        if (auto line = client_.readLine(20)) {
            const BrowserCommand command = BrowserCommand::fromJson(QJsonDocument::fromJson(*line).object());
            received.append(command);
            if (auto reply = script_(command)) {
                reply->insert(QStringLiteral("id"), command.id);
                if (!reply->contains(QStringLiteral("ok"))) reply->insert(QStringLiteral("ok"), true);
                client_.write(QJsonDocument(*reply).toJson(QJsonDocument::Compact) + "\n");
                waitUntil([&] { return false; }, std::chrono::milliseconds(5)); // let the reply arrive
            }
            continue;
        }
        // Nothing to answer: the delivery waits on a pause (or on a reply that never comes).
        clock.advance(std::chrono::milliseconds(250));
    }
    return done();
}

QList<BrowserCommand::Action> StandInExtension::actions() const {
    QList<BrowserCommand::Action> out;
    for (const BrowserCommand& c : received) out.append(c.action);
    return out;
}

} // namespace ostrel::test
