#pragma once
// Where a Quick Answer question goes: the user's choice of destination, the rows of the
// destination menu with their availability, the choice of one recording turn, the sessions that
// outside coding agents keep, and the rule that turns a chosen destination into a route.
// Plain values without shared state; any thread.

#include "history/QuickAnswerModelSelection.h"
#include "providers/QuickAnswerProviderID.h"
#include "quickanswer/QuickAnswerRouteBlockedError.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace ostrel {

struct QuickAnswerDestination {
    enum class Kind { newConversation, existing, automatic };
    Kind kind = Kind::automatic;
    QuickAnswerProviderID providerID = QuickAnswerProviderID::ostrelBackend; // not part of `automatic`
    QString conversationGroupID;                                             // `existing` only

    static QuickAnswerDestination newConversation(QuickAnswerProviderID p) { return {Kind::newConversation, p, {}}; }
    static QuickAnswerDestination existing(QString groupID, QuickAnswerProviderID p) {
        return {Kind::existing, p, std::move(groupID)};
    }
    static QuickAnswerDestination automatic() { return {}; }

    friend bool operator==(const QuickAnswerDestination& a, const QuickAnswerDestination& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::automatic) return true;
        if (a.providerID != b.providerID) return false;
        return a.kind != Kind::existing || a.conversationGroupID == b.conversationGroupID;
    }
};

// Whether a conversation can take a question now; only `liveIdle` and `resumable` let one through.
enum class QuickAnswerDestinationAvailability {
    liveIdle,
    resumable,
    externalOwnerUnknown,
    busy,
    approvalPending,
    providerDisabled,
    notResumable,
};
// The menu's status text of a row ("island.status…").
QString statusKey(QuickAnswerDestinationAvailability availability);

// One resumable session of an outside coding agent, as found in its own session files or list.
struct QuickAnswerExternalSession {
    enum class Source { codex, claude, cursorACP, cursorCLI };

    Source source = Source::codex;
    QString sessionID; // exactly as found
    QString title;
    QString cwd; // canonical absolute path
    QDateTime updatedAt;
    std::optional<QuickAnswerModelSelection> selection;
    QuickAnswerDestinationAvailability availability = QuickAnswerDestinationAvailability::notResumable;

    static QuickAnswerProviderID providerID(Source source);
    QuickAnswerProviderID providerID() const { return providerID(source); }
    // "external:<provider>:<sessionID>": one outside session across sources.
    QString externalKey() const;

    friend bool operator==(const QuickAnswerExternalSession&, const QuickAnswerExternalSession&) = default;
};
constexpr auto enumText(QuickAnswerExternalSession::Source) {
    using enum QuickAnswerExternalSession::Source;
    return std::to_array<EnumCase<QuickAnswerExternalSession::Source>>(
        {{codex, "codex"}, {claude, "claude"}, {cursorACP, "cursorACP"}, {cursorCLI, "cursorCLI"}});
}

struct QuickAnswerExternalDirectorySnapshot {
    QList<QuickAnswerExternalSession> sessions; // newest first, one per external key
    QSet<QuickAnswerProviderID> failedProviders;
    bool isPartial = false;

    friend bool operator==(const QuickAnswerExternalDirectorySnapshot&,
                           const QuickAnswerExternalDirectorySnapshot&) = default;
};

// One row of the destination menu; `conversationGroupID` is its id.
struct QuickAnswerDestinationEntry {
    QString conversationGroupID;
    QString title;
    QuickAnswerProviderID providerID = QuickAnswerProviderID::codex;
    std::optional<QString> providerSessionID;
    std::optional<QString> workspacePath;
    QDateTime lastActivity;
    int turnCount = 0;
    QuickAnswerDestinationAvailability availability = QuickAnswerDestinationAvailability::notResumable;
    std::optional<QuickAnswerExternalSession> externalSession; // set for an outside agent's session

    const QString& id() const { return conversationGroupID; }
    friend bool operator==(const QuickAnswerDestinationEntry&, const QuickAnswerDestinationEntry&) = default;
};

// The destination choice of one recording turn. Once `frozen` is set for a token it stays.
struct QuickAnswerDestinationSelectionState {
    QString turnToken;
    QuickAnswerDestination committed = QuickAnswerDestination::automatic();
    std::optional<QuickAnswerDestination> highlighted;
    bool isMenuOpen = false;
    std::optional<QuickAnswerDestination> frozen;

    // The turn's destination: fixed (menu closed, highlight cleared) the first time it is asked
    // for with the turn's token; a stale token changes nothing.
    QuickAnswerDestination freeze(const QString& token);

    friend bool operator==(const QuickAnswerDestinationSelectionState&,
                           const QuickAnswerDestinationSelectionState&) = default;
};

// The compact description of a turn's destination on the island.
struct QuickAnswerDestinationLabel {
    enum class Kind { newConversation, existing, automatic };
    Kind kind = Kind::automatic;
    QuickAnswerProviderID providerID = QuickAnswerProviderID::ostrelBackend;
    QString title;

    friend bool operator==(const QuickAnswerDestinationLabel& a, const QuickAnswerDestinationLabel& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::automatic) return true;
        return a.providerID == b.providerID && (a.kind != Kind::existing || a.title == b.title);
    }
};

// What dispatch does with a destination.
struct QuickAnswerRoute {
    enum class Kind { continueActive, resume, startProvider, blocked, backend };
    Kind kind = Kind::backend;
    QString conversationID; // continueActive: the active conversation; resume: the group id
    QuickAnswerProviderID providerID = QuickAnswerProviderID::ostrelBackend; // resume, startProvider
    QuickAnswerRouteBlock block;                                             // blocked

    static QuickAnswerRoute continueActive(QString conversationID) {
        return {Kind::continueActive, std::move(conversationID), {}, {}};
    }
    static QuickAnswerRoute resume(QString groupID, QuickAnswerProviderID p) {
        return {Kind::resume, std::move(groupID), p, {}};
    }
    static QuickAnswerRoute startProvider(QuickAnswerProviderID p) { return {Kind::startProvider, {}, p, {}}; }
    static QuickAnswerRoute blocked(QuickAnswerRouteBlock b) { return {Kind::blocked, {}, {}, b}; }
    static QuickAnswerRoute backend() { return {}; }

    // The route of `destination` (the frozen one, else the committed one). `entry` is the menu's
    // row of an `existing` destination; `activeConversationIsIdle` is true when the active
    // conversation has no unfinished turn; `enabledProviders` are the agents that may take a new
    // or resumed conversation now.
    static QuickAnswerRoute resolve(const QuickAnswerDestination& destination,
                                    const std::optional<QuickAnswerDestinationEntry>& entry,
                                    const std::optional<QString>& activeConversationID, bool activeConversationIsIdle,
                                    std::optional<QuickAnswerProviderID> preferredAgentProvider,
                                    const QSet<QuickAnswerProviderID>& enabledProviders);

    friend bool operator==(const QuickAnswerRoute& a, const QuickAnswerRoute& b) {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
        case Kind::continueActive:
            return a.conversationID == b.conversationID;
        case Kind::resume:
            return a.conversationID == b.conversationID && a.providerID == b.providerID;
        case Kind::startProvider:
            return a.providerID == b.providerID;
        case Kind::blocked:
            return a.block == b.block;
        case Kind::backend:
            return true;
        }
        return false;
    }
};

} // namespace ostrel
