#pragma once
// Sessions that outside coding agents keep on this machine, whether a conversation can take a
// question now, and one listing of such sessions. Plain values; any thread.

#include "providers/QuickAnswerModelSelection.h"
#include "providers/QuickAnswerProviderChoice.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <set>

namespace ostrel {

// Only liveIdle and resumable let a question through.
enum class QuickAnswerDestinationAvailability {
    liveIdle,
    resumable,
    externalOwnerUnknown,
    busy,
    approvalPending,
    providerDisabled,
    notResumable,
};
constexpr auto enumText(QuickAnswerDestinationAvailability) {
    using enum QuickAnswerDestinationAvailability;
    return std::to_array<EnumCase<QuickAnswerDestinationAvailability>>({{liveIdle, "liveIdle"},
                                                                        {resumable, "resumable"},
                                                                        {externalOwnerUnknown, "externalOwnerUnknown"},
                                                                        {busy, "busy"},
                                                                        {approvalPending, "approvalPending"},
                                                                        {providerDisabled, "providerDisabled"},
                                                                        {notResumable, "notResumable"}});
}
inline bool isUsable(QuickAnswerDestinationAvailability availability) {
    return availability == QuickAnswerDestinationAvailability::liveIdle ||
           availability == QuickAnswerDestinationAvailability::resumable;
}

struct QuickAnswerExternalSession {
    enum class Source { codex, claude, cursorACP, cursorCLI };

    Source source = Source::codex;
    QString sessionID;
    QString title;
    QString cwd;
    QDateTime updatedAt;
    std::optional<QuickAnswerModelSelection> selection;
    QuickAnswerDestinationAvailability availability = QuickAnswerDestinationAvailability::externalOwnerUnknown;

    static QuickAnswerProviderID provider(Source source);
    QuickAnswerProviderID provider() const { return provider(source); }
    // "external:" + provider raw value + ":" + session id; a Cursor session has one key
    // whichever folder it was found in.
    QString externalKey() const { return externalKey(provider(), sessionID); }
    static QString externalKey(QuickAnswerProviderID provider, const QString& sessionID);

    friend bool operator==(const QuickAnswerExternalSession&, const QuickAnswerExternalSession&) = default;
};
constexpr auto enumText(QuickAnswerExternalSession::Source) {
    using enum QuickAnswerExternalSession::Source;
    return std::to_array<EnumCase<QuickAnswerExternalSession::Source>>(
        {{codex, "codex"}, {claude, "claude"}, {cursorACP, "cursorACP"}, {cursorCLI, "cursorCLI"}});
}

struct QuickAnswerExternalDirectorySnapshot {
    QList<QuickAnswerExternalSession> sessions; // newest first, one per external key
    std::set<QuickAnswerProviderID> failedProviders;
    bool isPartial = false;

    friend bool operator==(const QuickAnswerExternalDirectorySnapshot&,
                           const QuickAnswerExternalDirectorySnapshot&) = default;
};

} // namespace ostrel
