#pragma once
// What an agent reports while it works on a turn: a phase, a tool call, reasoning text, a sign of
// life, or a notice that it is trying to reach its service again (no progress). Bridges make these from their agents'
// wire messages; a progress run folds them.

#include "runtime/json/EnumText.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace ostrel {

enum class QuickAnswerProgressPhase { connecting, processing, thinking, writing, working, cancelling };
constexpr auto enumText(QuickAnswerProgressPhase) {
    using enum QuickAnswerProgressPhase;
    return std::to_array<EnumCase<QuickAnswerProgressPhase>>({{connecting, "connecting"},
                                                              {processing, "processing"},
                                                              {thinking, "thinking"},
                                                              {writing, "writing"},
                                                              {working, "working"},
                                                              {cancelling, "cancelling"}});
}

enum class QuickAnswerToolKind { read, search, fetch, execute, edit, other };
constexpr auto enumText(QuickAnswerToolKind) {
    using enum QuickAnswerToolKind;
    return std::to_array<EnumCase<QuickAnswerToolKind>>(
        {{read, "read"}, {search, "search"}, {fetch, "fetch"}, {execute, "execute"}, {edit, "edit"}, {other, "other"}});
}
// A tool name or kind word of any agent, compared without letter case; unknown words are `other`.
QuickAnswerToolKind classifyToolKind(const QString& word);

enum class QuickAnswerToolStatus { pending, inProgress, completed, failed };
constexpr auto enumText(QuickAnswerToolStatus) {
    using enum QuickAnswerToolStatus;
    return std::to_array<EnumCase<QuickAnswerToolStatus>>(
        {{pending, "pending"}, {inProgress, "inProgress"}, {completed, "completed"}, {failed, "failed"}});
}
inline bool isTerminal(QuickAnswerToolStatus status) {
    return status == QuickAnswerToolStatus::completed || status == QuickAnswerToolStatus::failed;
}
// An agent's status word (exact); nullopt when it is not one of them.
std::optional<QuickAnswerToolStatus> toolStatusFromWire(const QString& word);

struct QuickAnswerProgressEvent {
    enum class Kind { phase, tool, thinkingDelta, heartbeat, reconnecting };
    Kind kind = Kind::heartbeat;
    QuickAnswerProgressPhase phaseValue = QuickAnswerProgressPhase::connecting; // phase
    QString text;                                                               // tool id, thinking text, notice
    std::optional<QuickAnswerToolKind> toolKind;                                // tool
    std::optional<QuickAnswerToolStatus> toolStatus;                            // tool

    static QuickAnswerProgressEvent phase(QuickAnswerProgressPhase p) {
        QuickAnswerProgressEvent e;
        e.kind = Kind::phase;
        e.phaseValue = p;
        return e;
    }
    static QuickAnswerProgressEvent tool(QString id, std::optional<QuickAnswerToolKind> kind,
                                         std::optional<QuickAnswerToolStatus> status) {
        QuickAnswerProgressEvent e;
        e.kind = Kind::tool;
        e.text = std::move(id);
        e.toolKind = kind;
        e.toolStatus = status;
        return e;
    }
    static QuickAnswerProgressEvent thinkingDelta(QString text) {
        QuickAnswerProgressEvent e;
        e.kind = Kind::thinkingDelta;
        e.text = std::move(text);
        return e;
    }
    static QuickAnswerProgressEvent heartbeat() { return {}; }
    // The agent's own words, e.g. "Reconnecting... 2/5".
    static QuickAnswerProgressEvent reconnecting(QString notice) {
        QuickAnswerProgressEvent e;
        e.kind = Kind::reconnecting;
        e.text = std::move(notice);
        return e;
    }

    // {"phase": {"_0": ...}}, {"tool": {"id", "kind"?, "status"?}}, {"thinkingDelta": {"_0"}}, {"heartbeat": {}},
    // {"reconnecting": {"_0"}}.
    QJsonObject toJson() const;
    // Throws DecodingError; an object naming not exactly one of the cases fails with
    // "Invalid number of keys found, expected one.".
    static QuickAnswerProgressEvent fromJson(const QJsonObject& object);

    friend bool operator==(const QuickAnswerProgressEvent& a, const QuickAnswerProgressEvent& b) {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
        case Kind::phase:
            return a.phaseValue == b.phaseValue;
        case Kind::tool:
            return a.text == b.text && a.toolKind == b.toolKind && a.toolStatus == b.toolStatus;
        case Kind::thinkingDelta:
        case Kind::reconnecting:
            return a.text == b.text;
        case Kind::heartbeat:
            return true;
        }
        return false;
    }
};

} // namespace ostrel
