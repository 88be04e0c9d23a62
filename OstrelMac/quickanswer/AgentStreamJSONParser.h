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
// "error_max_budget_usd".
class ParserFailure : public Error {
public:
    explicit ParserFailure(std::optional<QString> subtype);
    const std::optional<QString>& subtype() const { return subtype_; }

private:
    std::optional<QString> subtype_;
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
