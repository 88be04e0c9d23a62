#pragma once
// Who answers a Quick Answer conversation: the backend or a local agent provider, with the model
// chosen for it; and the shared bridge of each enabled agent provider.

#include "runtime/Task.h"
#include "runtime/json/EnumText.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

enum class QuickAnswerProviderID { ostrelBackend, codex, claudeCode, cursor };
constexpr auto enumText(QuickAnswerProviderID) {
    using enum QuickAnswerProviderID;
    return std::to_array<EnumCase<QuickAnswerProviderID>>(
        {{ostrelBackend, "ostrel_backend"}, {codex, "codex"}, {claudeCode, "claude_code"}, {cursor, "cursor"}});
}

struct QuickAnswerModelSelection {
    QuickAnswerProviderID providerID = QuickAnswerProviderID::ostrelBackend;
    QString modelID;
    QString modelDisplayName;
    std::optional<QString> effort;

    friend bool operator==(const QuickAnswerModelSelection&, const QuickAnswerModelSelection&) = default;
};

// One event of a Quick Answer turn's answer stream: a piece of answer text.
struct QuickAnswerTurnEvent {
    QString answerChunk;
};
using QuickAnswerTurnEventSink = std::function<void(const QuickAnswerTurnEvent&)>;

// One earlier exchange of a conversation, replayed to a provider that lost its session.
struct QuickAnswerRecoveryMessage {
    QString role; // "user" or "assistant"
    QString content;
};

// A local agent provider's bridge: runs one conversation turn, streaming its events, and
// cancels the running turn of a conversation.
class QuickAnswerProviderBridging {
public:
    virtual ~QuickAnswerProviderBridging() = default;
    // Returns the model selection that answered.
    virtual QCoro::Task<QuickAnswerModelSelection> runTurn(QString conversationID, QString turnID,
                                                           QuickAnswerModelSelection selection,
                                                           QList<QuickAnswerRecoveryMessage> recoveryHistory,
                                                           QuickAnswerTurnEventSink onEvent,
                                                           CancellationToken token) = 0;
    virtual void cancel(const QString& conversationID) = 0;
};

// The shared bridge of an enabled agent provider; none for the backend or a provider switched
// off. Installed by the provider controls (and tests). Any thread.
class QuickAnswerProviderBridges {
public:
    static std::shared_ptr<QuickAnswerProviderBridging> sharedBridge(QuickAnswerProviderID provider);
    static void install(QuickAnswerProviderID provider, std::shared_ptr<QuickAnswerProviderBridging> bridge);
};

// Marks the errors a provider path raises itself (the provider controls explain them).
class QuickAnswerProviderErrorDescribing {
public:
    virtual ~QuickAnswerProviderErrorDescribing() = default;
};

} // namespace ostrel
