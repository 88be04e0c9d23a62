#include "quickanswer/AgentStreamJSONParser.h"

#include "runtime/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>
#include <cstdio>

namespace ostrel {

namespace {

// One decoded record; a listed key of the wrong type makes the whole line undecodable.
struct Record {
    QString type;
    std::optional<QString> subtype;
    std::optional<QString> sessionID;
    std::optional<QJsonObject> event;
    QJsonValue message; // undefined when absent
    std::optional<bool> isError;
    std::optional<QString> result;
    std::optional<qint64> durationMS;
    std::optional<double> totalCostUSD;
    std::optional<QString> error;    // an assistant record's own error word
    std::optional<QString> apiError; // "api_error"
};

struct Undecodable {};

bool absent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

std::optional<QString> optionalString(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v)) return std::nullopt;
    if (!v.isString()) throw Undecodable();
    return v.toString();
}

std::optional<QJsonObject> optionalObject(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v)) return std::nullopt;
    if (!v.isObject()) throw Undecodable();
    return v.toObject();
}

// An id, type and content list of text blocks, checked as the record decoding requires.
void checkAssistantMessage(const QJsonObject& message) {
    optionalString(message, "id");
    const QJsonValue content = message.value(QLatin1String("content"));
    if (!content.isArray()) throw Undecodable();
    for (const QJsonValue& block : content.toArray()) {
        if (!block.isObject()) throw Undecodable();
        const QJsonObject b = block.toObject();
        if (!b.value(QLatin1String("type")).isString()) throw Undecodable();
        optionalString(b, "text");
    }
}

void checkStreamEvent(const QJsonObject& event) {
    if (!event.value(QLatin1String("type")).isString()) throw Undecodable();
    if (const std::optional<QJsonObject> delta = optionalObject(event, "delta")) {
        optionalString(*delta, "type");
        optionalString(*delta, "text");
    }
    if (const std::optional<QJsonObject> message = optionalObject(event, "message")) optionalString(*message, "id");
}

Record decode(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) throw Undecodable();
    const QJsonObject o = document.object();
    Record r;
    const QJsonValue type = o.value(QLatin1String("type"));
    if (!type.isString()) throw Undecodable();
    r.type = type.toString();
    r.subtype = optionalString(o, "subtype");
    r.sessionID = optionalString(o, "session_id");
    r.event = optionalObject(o, "event");
    if (r.event) checkStreamEvent(*r.event);
    if (const std::optional<QJsonObject> message = optionalObject(o, "message")) {
        checkAssistantMessage(*message);
        r.message = *message;
    }
    const QJsonValue isError = o.value(QLatin1String("is_error"));
    if (!absent(isError)) {
        if (!isError.isBool()) throw Undecodable();
        r.isError = isError.toBool();
    }
    r.result = optionalString(o, "result");
    // Read leniently: other records use these names for other shapes.
    if (const QJsonValue e = o.value(QLatin1String("error")); e.isString() && !e.toString().isEmpty())
        r.error = e.toString();
    if (const QJsonValue e = o.value(QLatin1String("api_error")); e.isString() && !e.toString().isEmpty())
        r.apiError = e.toString();
    const QJsonValue duration = o.value(QLatin1String("duration_ms"));
    if (!absent(duration)) {
        const double d = duration.toDouble(std::nan(""));
        if (!duration.isDouble() || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15)
            throw Undecodable();
        r.durationMS = qint64(d);
    }
    const QJsonValue cost = o.value(QLatin1String("total_cost_usd"));
    if (!absent(cost)) {
        if (!cost.isDouble()) throw Undecodable();
        r.totalCostUSD = cost.toDouble();
    }
    return r;
}

bool isBlank(const QByteArray& line) {
    for (const char c : line)
        if (c != ' ' && c != '\t' && c != '\r') return false;
    return true;
}

bool isCredentialError(const std::optional<QString>& word) {
    if (!word) return false;
    const QString w = word->toLower();
    return w == u"authentication_failed" || w.contains(u"credential") || w.contains(u"oauth") ||
           w.contains(u"api_key") || w.contains(u"unauthorized");
}

} // namespace

ParserFailure::ParserFailure(std::optional<QString> subtype, std::optional<QString> apiError, bool authenticationFailed)
    : Error(QStringLiteral("The agent's result reported an error") +
            (subtype ? QStringLiteral(" (") + *subtype + u')' : QString())),
      subtype_(std::move(subtype)), apiError_(std::move(apiError)), authenticationFailed_(authenticationFailed) {}

QList<AgentEvent> AgentStreamJSONParser::consume(const QByteArray& chunk) {
    QList<AgentEvent> events;
    pending.append(chunk);
    while (true) {
        const qsizetype end = pending.indexOf('\n');
        if (end < 0) {
            if (pending.size() > maximumLineBytes) {
                // Over the cap: the rest of this line is dropped as it comes.
                pending.clear();
                if (!droppingLine) ++skippedLineCount;
                droppingLine = true;
            }
            return events;
        }
        QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        if (droppingLine || line.size() > maximumLineBytes) {
            if (!droppingLine) ++skippedLineCount;
            droppingLine = false;
            continue;
        }
        if (line.endsWith('\r')) line.chop(1);
        events.append(parseLine(line));
    }
}

QList<AgentEvent> AgentStreamJSONParser::parseLine(const QByteArray& line) {
    QList<AgentEvent> out;
    if (reachedTerminal || isBlank(line)) return out;
    Record r;
    try {
        r = decode(line);
    } catch (const Undecodable&) {
        ++skippedLineCount;
        return out;
    }
    if (r.sessionID && !r.sessionID->isEmpty() && !emittedSessionIDs.contains(*r.sessionID)) {
        emittedSessionIDs.insert(*r.sessionID);
        out.append(AgentEvent::sessionStarted(*r.sessionID));
    }
    if (r.type == u"stream_event") {
        if (r.event) streamEvent(*r.event, out);
    } else if (r.type == u"assistant") {
        if (r.error) {
            // The agent's own error put as a message ("Not logged in · Please run /login").
            agentError = r.error;
            if (r.message.isObject()) {
                const QJsonValue id = r.message.toObject().value(QLatin1String("id"));
                if (id.isString()) completedAssistantMessageIDs.insert(id.toString());
            }
        } else {
            assistantMessage(r.message, out);
        }
    } else if (r.type == u"result") {
        reachedTerminal = true;
        const bool authentication = isCredentialError(agentError) || isCredentialError(r.apiError);
        if (r.isError.value_or(false) || authentication) throw ParserFailure(r.subtype, r.apiError, authentication);
        const QString resultText = r.result.value_or(QString());
        if (emittedText.isEmpty() && !resultText.isEmpty()) {
            emittedText = resultText;
            out.append(AgentEvent::delta(resultText));
        } else if (!resultText.isEmpty() && resultText != emittedText) {
            const QByteArray note = "[AgentBridge] result alignment mismatch streamed_chars=" +
                                    QByteArray::number(graphemeCount(emittedText)) +
                                    " result_chars=" + QByteArray::number(graphemeCount(resultText)) + '\n';
            std::fwrite(note.constData(), 1, size_t(note.size()), stdout);
            std::fflush(stdout);
        }
        out.append(AgentEvent::done({emittedText, r.sessionID, r.durationMS, r.totalCostUSD}));
    }
    return out;
}

void AgentStreamJSONParser::handOut(const QString& text, QList<AgentEvent>& out) {
    emittedText += text;
    out.append(AgentEvent::delta(text));
}

void AgentStreamJSONParser::streamEvent(const QJsonObject& event, QList<AgentEvent>& out) {
    const QString type = event.value(QLatin1String("type")).toString();
    if (type == u"message_start") {
        const QJsonValue id = event.value(QLatin1String("message")).toObject().value(QLatin1String("id"));
        currentStreamMessageID = id.isString() ? std::optional<QString>(id.toString()) : std::nullopt;
        currentMessageHasPartialText = false;
        return;
    }
    if (type != u"content_block_delta") return;
    const QJsonObject delta = event.value(QLatin1String("delta")).toObject();
    const QString text = delta.value(QLatin1String("text")).toString();
    if (delta.value(QLatin1String("type")).toString() != u"text_delta" || text.isEmpty()) return;
    // The whole message was handled already: a late delta is not the answer's any more.
    if (currentStreamMessageID && completedAssistantMessageIDs.contains(*currentStreamMessageID)) return;
    handOut(text, out);
    currentMessageHasPartialText = true;
}

void AgentStreamJSONParser::assistantMessage(const QJsonValue& messageValue, QList<AgentEvent>& out) {
    QString text;
    std::optional<QString> id;
    if (messageValue.isObject()) {
        const QJsonObject message = messageValue.toObject();
        if (message.value(QLatin1String("id")).isString()) {
            id = message.value(QLatin1String("id")).toString();
            if (completedAssistantMessageIDs.contains(*id)) return;
            completedAssistantMessageIDs.insert(*id);
        }
        for (const QJsonValue& block : message.value(QLatin1String("content")).toArray()) {
            const QJsonObject b = block.toObject();
            if (b.value(QLatin1String("type")).toString() == u"text" && b.value(QLatin1String("text")).isString())
                text += b.value(QLatin1String("text")).toString();
        }
        if (id && currentStreamMessageID && *id != *currentStreamMessageID) {
            // Another message than the one streaming: its whole text, the streaming one untouched.
            if (!text.isEmpty()) handOut(text, out);
            return;
        }
    }
    if (!currentMessageHasPartialText && !text.isEmpty()) handOut(text, out);
    // The handled message's id stays current, so a delta of it arriving late is recognised and
    // dropped; clearing it here would let that delta through again.
    if (!id) currentStreamMessageID.reset();
    currentMessageHasPartialText = false;
}

std::optional<QString> controlRequestID(const QJsonValue& value) {
    if (value.isString() && !value.toString().isEmpty()) return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return QString::number(qint64(d));
        return QString::number(d);
    }
    return std::nullopt;
}

std::optional<AgentControlMessage> AgentControlMessage::parse(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject o = document.object();
    const QJsonValue type = o.value(QLatin1String("type"));
    if (!type.isString()) return std::nullopt;
    AgentControlMessage m;
    if (type.toString() == u"control_request") {
        const std::optional<QString> id = controlRequestID(o.value(QLatin1String("request_id")));
        const QJsonValue request = o.value(QLatin1String("request"));
        if (!id || !request.isObject()) return std::nullopt;
        const QJsonValue subtype = request.toObject().value(QLatin1String("subtype"));
        if (!subtype.isString() || subtype.toString().isEmpty()) return std::nullopt;
        m.kind = Kind::request;
        m.requestID = *id;
        m.subtype = subtype.toString();
        m.payload = request.toObject();
        return m;
    }
    if (type.toString() == u"control_response") {
        const QJsonValue responseValue = o.value(QLatin1String("response"));
        if (!responseValue.isObject()) return std::nullopt;
        const QJsonObject response = responseValue.toObject();
        const std::optional<QString> id = controlRequestID(response.value(QLatin1String("request_id")));
        if (!id) return std::nullopt;
        m.kind = Kind::response;
        m.requestID = *id;
        const QJsonValue subtype = response.value(QLatin1String("subtype"));
        m.subtype = subtype.isString() ? subtype.toString() : QStringLiteral("success");
        m.payload = response.value(QLatin1String("response")).toObject();
        const QJsonValue errorValue = response.value(QLatin1String("error"));
        if (errorValue.isString())
            m.error = errorValue.toString();
        else if (errorValue.isObject() && errorValue.toObject().value(QLatin1String("message")).isString())
            m.error = errorValue.toObject().value(QLatin1String("message")).toString();
        if (m.subtype == u"error" && !m.error) m.error = QStringLiteral("control request failed");
        return m;
    }
    if (type.toString() == u"control_cancel_request") {
        const std::optional<QString> id = controlRequestID(o.value(QLatin1String("request_id")));
        if (!id) return std::nullopt;
        m.kind = Kind::cancelRequest;
        m.requestID = *id;
        return m;
    }
    return std::nullopt;
}

} // namespace ostrel
