#pragma once
// Where a Quick Answer question goes: the user's choice and its compact label, one row of the
// destination menu, the choice of one recording turn, the listed conversations one page at a
// time, and the rule that turns a chosen destination into a route. Plain values; any thread.

#include "providers/QuickAnswerExternalSession.h"
#include "providers/QuickAnswerProviderChoice.h"
#include "providers/QuickAnswerRouteBlockedError.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

namespace ostrel {

struct QuickAnswerDestination {
    enum class Kind { newConversation, existing, automatic };

    Kind kind = Kind::automatic;
    QuickAnswerProviderID providerID = QuickAnswerProviderID::ostrelBackend; // newConversation, existing
    QString conversationGroupID;                                             // existing

    static QuickAnswerDestination newConversation(QuickAnswerProviderID provider) {
        return {Kind::newConversation, provider, {}};
    }
    static QuickAnswerDestination existing(QString conversationGroupID, QuickAnswerProviderID provider) {
        return {Kind::existing, provider, std::move(conversationGroupID)};
    }
    static QuickAnswerDestination automatic() { return {}; }

    friend bool operator==(const QuickAnswerDestination& a, const QuickAnswerDestination& b) {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
        case Kind::automatic:
            return true;
        case Kind::newConversation:
            return a.providerID == b.providerID;
        case Kind::existing:
            return a.providerID == b.providerID && a.conversationGroupID == b.conversationGroupID;
        }
        return false;
    }
};

struct QuickAnswerDestinationLabel {
    enum class Kind { newConversation, existing, automatic };

    Kind kind = Kind::automatic;
    QuickAnswerProviderID provider = QuickAnswerProviderID::ostrelBackend;
    QString title; // existing

    friend bool operator==(const QuickAnswerDestinationLabel& a, const QuickAnswerDestinationLabel& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::automatic) return true;
        return a.provider == b.provider && (a.kind == Kind::newConversation || a.title == b.title);
    }
};

struct QuickAnswerDestinationEntry {
    QString conversationGroupID; // also the row's id
    QString title;
    QuickAnswerProviderID providerID = QuickAnswerProviderID::ostrelBackend;
    std::optional<QString> providerSessionID;
    std::optional<QString> workspacePath;
    QDateTime lastActivity;
    int turnCount = 0;
    QuickAnswerDestinationAvailability availability = QuickAnswerDestinationAvailability::notResumable;
    std::optional<QuickAnswerExternalSession> externalSession;

    const QString& id() const { return conversationGroupID; }
    bool isUsable() const { return ostrel::isUsable(availability); }
    friend bool operator==(const QuickAnswerDestinationEntry&, const QuickAnswerDestinationEntry&) = default;
};

struct QuickAnswerDestinationSelectionState {
    QString turnToken;
    QuickAnswerDestination committed = QuickAnswerDestination::automatic();
    std::optional<QuickAnswerDestination> highlighted;
    bool isMenuOpen = false;
    std::optional<QuickAnswerDestination> frozen;

    // A new turn: a fresh upper-case UUID token, automatic committed, nothing else.
    static QuickAnswerDestinationSelectionState fresh();

    // Fixes the turn's destination once: the first call with the turn's token closes the menu,
    // clears the highlight and freezes the committed choice; later calls and calls with another
    // token change nothing and give what the turn goes to.
    QuickAnswerDestination freeze(const QString& token);

    friend bool operator==(const QuickAnswerDestinationSelectionState&,
                           const QuickAnswerDestinationSelectionState&) = default;
};

struct QuickAnswerConversationPage {
    QList<QuickAnswerDestinationEntry> entries;
    int pageIndex = 0;
    int pageCount = 1;
    int pageSize = 1;
    int totalCount = 0;

    friend bool operator==(const QuickAnswerConversationPage&, const QuickAnswerConversationPage&) = default;
};

// The page count is the entries over the size rounded up, at least 1; the index is held on a page.
QuickAnswerConversationPage quickAnswerConversationPage(const QList<QuickAnswerDestinationEntry>& entries, int index,
                                                        int size);

// The display form of a path: the home folder at its start becomes "~", only on a whole folder
// name ("/home/bob2" is not under "/home/bob").
QString homeAbbreviatedPath(const QString& path, const QString& home);

// Deep links that open an outside agent's own session. The identifier is trimmed and goes in as
// one percent-encoded path segment ("codex://threads/<id>"), so a "/", "?" or "#" in it cannot
// reach another route; none when nothing is left.
std::optional<QUrl> codexThreadLink(const QString& sessionID);
// "claude://resume?session=<id>", for an identifier that is a UUID only.
std::optional<QUrl> claudeResumeLink(const QString& sessionID);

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
