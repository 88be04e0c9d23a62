#pragma once
// The reader of an agent's stream-json output, one JSON object a line: the session id once per
// id, the answer text as deltas (each piece once, whether it came as partial deltas or only as a
// whole assistant message), and the result. And the recogniser of control-channel lines.
// A value changed in place by one owner; no threads, no I/O apart from one diagnostic line.

#include "quickanswer/AgentTurn.h"
#include "runtime/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace ostrel {

// A result record that reported an error; the callers single out the subtype
// "error_max_budget_usd" and a failed sign-in.
class ParserFailure : public Error {
public:
    explicit ParserFailure(std::optional<QString> subtype, std::optional<QString> apiError = std::nullopt,
                           bool authenticationFailed = false);
    const std::optional<QString>& subtype() const { return subtype_; }
    // The result's "api_error" ("no_credential", …), when it named one.
    const std::optional<QString>& apiError() const { return apiError_; }
    // The agent could not sign in: an assistant record's "error" "authentication_failed", or
    // an "api_error" about the credential. The result's subtype may still say "success".
    bool isAuthenticationFailure() const { return authenticationFailed_; }

private:
    std::optional<QString> subtype_;
    std::optional<QString> apiError_;
    bool authenticationFailed_ = false;
};

struct AgentStreamJSONParser {
    // Lines longer than this are dropped as undecodable, so a child that never ends its line
    // cannot grow the buffer without bound.
    static constexpr qsizetype maximumLineBytes = 16 * 1024 * 1024;

    QByteArray pending;
    qint64 skippedLineCount = 0;
    QString emittedText;
    QSet<QString> emittedSessionIDs;
    std::optional<QString> currentStreamMessageID;
    bool currentMessageHasPartialText = false;
    QSet<QString> completedAssistantMessageIDs;
    bool reachedTerminal = false;
    // An assistant record of the agent's own error (its "error" member, e.g. a sign-in that
    // failed) was seen: its text is no answer and is never handed out.
    std::optional<QString> agentError;

    // The events of every line this chunk completes, in order. Throws ParserFailure; the lines
    // after the failing one stay in `pending`.
    QList<AgentEvent> consume(const QByteArray& chunk);
    // The events of one line without its line feed. Throws ParserFailure.
    QList<AgentEvent> parseLine(const QByteArray& line);

private:
    void streamEvent(const QJsonObject& event, QList<AgentEvent>& out);
    void assistantMessage(const QJsonValue& message, QList<AgentEvent>& out);
    void handOut(const QString& text, QList<AgentEvent>& out);
    bool droppingLine = false; // inside a line over the cap
};

struct AgentControlMessage {
    enum class Kind { request, response, cancelRequest };
    Kind kind = Kind::request;
    QString requestID;
    QString subtype;              // request, response
    QJsonObject payload;          // request: the whole "request"; response: its inner "response"
    std::optional<QString> error; // response

    // Nothing when the line is not a well-formed control message.
    static std::optional<AgentControlMessage> parse(const QByteArray& line);

    friend bool operator==(const AgentControlMessage&, const AgentControlMessage&) = default;
};

// A non-empty string as it is, a number as its decimal text; nothing otherwise.
std::optional<QString> controlRequestID(const QJsonValue& value);

} // namespace ostrel
