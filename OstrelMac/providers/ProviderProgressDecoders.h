#pragma once
// Turns each agent's own wire messages (already parsed JSON) into progress events. The Codex and
// Claude decoders remember, per turn, what reasoning text was already streamed so that a final
// message repeating it is not shown twice. Never fails: unexpected members give fewer events.

#include "providers/QuickAnswerProgressEvent.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

// The 64 most recent ids, oldest first.
struct ProgressSeenIDs {
    static constexpr qsizetype capacity = 64;
    QStringList values;

    // False, changing nothing, for an empty id, one over 256 UTF-8 bytes, or one already held.
    bool insert(const QString& id);
    bool contains(const QString& id) const { return values.contains(id); }
};

struct CodexQuickAnswerProgressDecoder {
    ProgressSeenIDs streamedSummaries;

    QList<QuickAnswerProgressEvent> decode(const QString& method, const QJsonObject& params);
};

struct ClaudeQuickAnswerProgressDecoder {
    std::optional<QString> currentMessageID;
    bool streamedCurrentThinking = false;
    ProgressSeenIDs streamedThinkingMessages;
    ProgressSeenIDs fullMessages;

    QList<QuickAnswerProgressEvent> decode(const QJsonObject& message);
    QList<QuickAnswerProgressEvent> thinkingEvents(const QString& text);

private:
    QList<QuickAnswerProgressEvent> decodeStreamEvent(const QJsonObject& event);
    QList<QuickAnswerProgressEvent> decodeFullMessage(const QJsonObject& message);
};

// The progress event of one ACP "session/update" of the Cursor agent, if it carries one.
std::optional<QuickAnswerProgressEvent> cursorProgressEvents(const QJsonObject& update);

} // namespace ostrel
