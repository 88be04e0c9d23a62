#pragma once
// Where a Quick Answer question goes: the user's choice and its compact label, one row of the
// destination menu, the choice of one recording turn, and the listed conversations one page at a
// time. Plain values; any thread.

#include "providers/QuickAnswerExternalSession.h"
#include "providers/QuickAnswerProviderID.h"

#include <QDateTime>
#include <QList>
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

} // namespace ostrel
