#include "providers/ProviderProgressDecoders.h"

#include "runtime/Text.h"
#include "runtime/json/Json.h"

#include <QJsonArray>

namespace ostrel {

namespace {

constexpr qsizetype maxIDBytes = 256;
constexpr qsizetype maxBlocks = 128;
constexpr qsizetype maxSummaryEntries = 16;
constexpr qsizetype maxSummaryCharacters = 4000;

std::optional<QString> str(const QJsonObject& o, QStringView key) {
    const QJsonValue v = o.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<QJsonObject> obj(const QJsonObject& o, QStringView key) {
    const QJsonValue v = o.value(key);
    if (!v.isObject()) return std::nullopt;
    return v.toObject();
}

// A list whose elements are all objects; nullopt for anything else.
std::optional<QList<QJsonObject>> objects(const QJsonObject& o, QStringView key) {
    const QJsonValue v = o.value(key);
    if (!v.isArray()) return std::nullopt;
    QList<QJsonObject> out;
    for (const QJsonValue& element : v.toArray()) {
        if (!element.isObject()) return std::nullopt;
        out.append(element.toObject());
    }
    return out;
}

std::optional<QStringList> strings(const QJsonObject& o, QStringView key) {
    const QJsonValue v = o.value(key);
    if (!v.isArray()) return std::nullopt;
    QStringList out;
    for (const QJsonValue& element : v.toArray()) {
        if (!element.isString()) return std::nullopt;
        out.append(element.toString());
    }
    return out;
}

using Event = QuickAnswerProgressEvent;
using Phase = QuickAnswerProgressPhase;

} // namespace

bool ProgressSeenIDs::insert(const QString& id) {
    if (id.isEmpty() || id.toUtf8().size() > maxIDBytes || values.contains(id)) return false;
    if (values.size() >= capacity) values.removeFirst();
    values.append(id);
    return true;
}

QList<QuickAnswerProgressEvent> CodexQuickAnswerProgressDecoder::decode(const QString& method,
                                                                        const QJsonObject& params) {
    if (method == u"item/reasoning/summaryTextDelta") {
        const std::optional<QString> delta = str(params, u"delta");
        if (!delta || delta->isEmpty()) return {};
        if (const std::optional<QString> item = str(params, u"itemId")) streamedSummaries.insert(*item);
        return {Event::thinkingDelta(*delta)};
    }
    if (method == u"item/reasoning/summaryPartAdded") {
        const std::optional<qint64> index = json::optInt64Lenient(params, u"summaryIndex");
        if (index && *index >= 1) return {Event::thinkingDelta(QStringLiteral("\n\n"))};
        return {};
    }
    if (method == u"item/reasoning/textDelta") return {Event::phase(Phase::thinking)};
    if (method == u"error" && params.value(u"willRetry").toBool(false)) {
        const std::optional<QJsonObject> error = obj(params, u"error");
        return {Event::reconnecting(error ? str(*error, u"message").value_or(QString()) : QString())};
    }
    if (method == u"item/mcpToolCall/progress" || method == u"item/commandExecution/outputDelta" ||
        method == u"item/fileChange/outputDelta")
        return {Event::heartbeat()};
    const bool started = method == u"item/started";
    if (!started && method != u"item/completed") return {};

    const std::optional<QJsonObject> item = obj(params, u"item");
    if (!item) return {};
    const std::optional<QString> type = str(*item, u"type");
    const std::optional<QString> id = str(*item, u"id");
    if (!type || !id) return {};

    const auto toolEvent = [&](QuickAnswerToolKind kind) {
        std::optional<QuickAnswerToolStatus> status;
        if (const std::optional<QString> word = str(*item, u"status")) status = toolStatusFromWire(*word);
        if (!status) status = started ? QuickAnswerToolStatus::inProgress : QuickAnswerToolStatus::completed;
        return QList<Event>{Event::tool(*id, kind, status)};
    };

    if (*type == u"reasoning") {
        if (started) return {Event::phase(Phase::thinking)};
        const QStringList summary = strings(*item, u"summary").value_or(QStringList());
        QStringList entries;
        for (qsizetype i = 0; i < summary.size() && i < maxSummaryEntries; ++i)
            entries.append(graphemePrefix(summary[i], maxSummaryCharacters));
        const QString joined = entries.join(QStringLiteral("\n\n"));
        if (!joined.isEmpty() && streamedSummaries.insert(*id))
            return {Event::thinkingDelta(joined), Event::phase(Phase::processing)};
        return {Event::phase(Phase::processing)};
    }
    if (*type == u"agentMessage") return started ? QList<Event>{Event::phase(Phase::writing)} : QList<Event>{};
    if (*type == u"commandExecution") return toolEvent(QuickAnswerToolKind::execute);
    if (*type == u"fileChange") return toolEvent(QuickAnswerToolKind::edit);
    if (*type == u"webSearch") return toolEvent(QuickAnswerToolKind::search);
    if (*type == u"imageView") return toolEvent(QuickAnswerToolKind::read);
    if (*type == u"mcpToolCall" || *type == u"dynamicToolCall")
        return toolEvent(classifyToolKind(str(*item, u"tool").value_or(QString())));
    if (*type == u"collabAgentToolCall" || *type == u"collabToolCall" || *type == u"contextCompaction")
        return toolEvent(QuickAnswerToolKind::other);
    return {};
}

QList<QuickAnswerProgressEvent> ClaudeQuickAnswerProgressDecoder::thinkingEvents(const QString& text) {
    if (text.isEmpty()) return {Event::phase(Phase::thinking)};
    streamedCurrentThinking = true;
    if (currentMessageID) streamedThinkingMessages.insert(*currentMessageID);
    return {Event::thinkingDelta(text)};
}

QList<QuickAnswerProgressEvent> ClaudeQuickAnswerProgressDecoder::decode(const QJsonObject& message) {
    const std::optional<QString> type = str(message, u"type");
    if (!type) return {};
    if (*type == u"stream_event") {
        const std::optional<QJsonObject> event = obj(message, u"event");
        return event ? decodeStreamEvent(*event) : QList<Event>{};
    }
    if (*type == u"assistant") return decodeFullMessage(message);
    if (*type == u"user") {
        const std::optional<QJsonObject> body = obj(message, u"message");
        if (!body) return {};
        const std::optional<QList<QJsonObject>> content = objects(*body, u"content");
        if (!content) return {};
        QList<Event> out;
        for (qsizetype i = 0; i < content->size() && i < maxBlocks; ++i) {
            const QJsonObject& block = content->at(i);
            const std::optional<QString> toolUseID = str(block, u"tool_use_id");
            if (str(block, u"type") != u"tool_result" || !toolUseID) continue;
            const QJsonValue isError = block.value(u"is_error");
            const bool failed = isError.isBool() && isError.toBool();
            out.append(Event::tool(*toolUseID, std::nullopt,
                                   failed ? QuickAnswerToolStatus::failed : QuickAnswerToolStatus::completed));
        }
        return out;
    }
    if (*type == u"tool_progress") {
        const std::optional<QString> id = str(message, u"tool_use_id");
        if (!id) return {};
        std::optional<QuickAnswerToolKind> kind;
        if (const std::optional<QString> name = str(message, u"tool_name")) kind = classifyToolKind(*name);
        return {Event::tool(*id, kind, QuickAnswerToolStatus::inProgress)};
    }
    return {};
}

QList<QuickAnswerProgressEvent> ClaudeQuickAnswerProgressDecoder::decodeStreamEvent(const QJsonObject& event) {
    const std::optional<QString> type = str(event, u"type");
    if (type == u"message_start") {
        currentMessageID.reset();
        if (const std::optional<QJsonObject> m = obj(event, u"message")) currentMessageID = str(*m, u"id");
        streamedCurrentThinking = false;
        return {Event::phase(Phase::processing)};
    }
    if (type == u"content_block_start") {
        const std::optional<QJsonObject> block = obj(event, u"content_block");
        if (!block) return {};
        const std::optional<QString> blockType = str(*block, u"type");
        if (blockType == u"tool_use") {
            const std::optional<QString> id = str(*block, u"id");
            if (!id) return {};
            return {Event::tool(*id, classifyToolKind(str(*block, u"name").value_or(QString())),
                                QuickAnswerToolStatus::pending)};
        }
        if (blockType == u"thinking") return thinkingEvents(str(*block, u"thinking").value_or(QString()));
        return {};
    }
    if (type == u"content_block_delta") {
        const std::optional<QJsonObject> delta = obj(event, u"delta");
        if (!delta) return {};
        const std::optional<QString> deltaType = str(*delta, u"type");
        if (deltaType == u"thinking_delta") return thinkingEvents(str(*delta, u"thinking").value_or(QString()));
        if (deltaType == u"input_json_delta") return {Event::heartbeat()};
        return {};
    }
    if (type == u"content_block_stop") return {Event::heartbeat()};
    return {};
}

QList<QuickAnswerProgressEvent> ClaudeQuickAnswerProgressDecoder::decodeFullMessage(const QJsonObject& message) {
    const std::optional<QJsonObject> body = obj(message, u"message");
    if (!body) return {};
    bool skipThinking = false;
    if (const std::optional<QString> id = str(*body, u"id")) {
        if (!fullMessages.insert(*id)) return {};
        skipThinking = streamedThinkingMessages.contains(*id);
    } else {
        skipThinking = streamedCurrentThinking;
    }
    const std::optional<QList<QJsonObject>> content = objects(*body, u"content");
    if (!content || content->isEmpty()) return {};
    QList<Event> out;
    for (qsizetype i = 0; i < content->size() && i < maxBlocks; ++i) {
        const QJsonObject& block = content->at(i);
        const std::optional<QString> blockType = str(block, u"type");
        if (blockType == u"tool_use") {
            if (const std::optional<QString> id = str(block, u"id"))
                out.append(Event::tool(*id, classifyToolKind(str(block, u"name").value_or(QString())),
                                       QuickAnswerToolStatus::pending));
        } else if (blockType == u"thinking" && !skipThinking) {
            const QString thinking = str(block, u"thinking").value_or(QString());
            if (!thinking.isEmpty()) out.append(Event::thinkingDelta(thinking));
        }
    }
    return out;
}

std::optional<QuickAnswerProgressEvent> cursorProgressEvents(const QJsonObject& update) {
    const std::optional<QString> kind = str(update, u"sessionUpdate");
    if (kind == u"agent_thought_chunk") {
        const std::optional<QJsonObject> content = obj(update, u"content");
        if (!content || str(*content, u"type") != u"text") return std::nullopt;
        const std::optional<QString> text = str(*content, u"text");
        if (!text || text->isEmpty()) return std::nullopt;
        return Event::thinkingDelta(*text);
    }
    if (kind == u"tool_call" || kind == u"tool_call_update") {
        const std::optional<QString> id = str(update, u"toolCallId");
        if (!id || id->isEmpty()) return std::nullopt;
        std::optional<QuickAnswerToolKind> toolKind;
        if (const std::optional<QString> word = str(update, u"kind")) toolKind = classifyToolKind(*word);
        std::optional<QuickAnswerToolStatus> status;
        if (const std::optional<QString> word = str(update, u"status")) status = toolStatusFromWire(*word);
        return Event::tool(*id, toolKind, status);
    }
    return std::nullopt;
}

} // namespace ostrel
