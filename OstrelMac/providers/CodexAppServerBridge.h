#pragma once
// The Codex agent bridge, as far as the destination menu needs it for now: its working folder and
// the listing of Codex threads as outside sessions. Until the app-server connection is built the
// listing fails as not installed, and a lister can be put in its place.

#include "providers/QuickAnswerExternalSession.h"
#include "runtime/Error.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

class CodexAppServerError : public Error {
public:
    enum class Kind {
        serverExited,
        requestTimedOut,
        protocolFailure,
        turnFailed,
        modelUnavailable,
        notInstalled,
        launchFailed,
        notSignedIn,
        materialPreparationFailed,
    };
    CodexAppServerError(Kind kind, QString description) : Error(std::move(description)), kind(kind) {}
    Kind kind;
};

struct CodexThreadPage {
    QList<QuickAnswerExternalSession> sessions; // in the server's order
    std::optional<QString> nextCursor;
};

class CodexAppServerBridge {
public:
    using ThreadLister = std::function<QCoro::Task<CodexThreadPage>(std::optional<QString> cursor)>;

    static CodexAppServerBridge& shared();
    // Application Support/Ostrel/codex-quickanswer.
    static QString defaultWorkingDirectory();

    // One page of up to 100 threads, newest first; throws CodexAppServerError.
    QCoro::Task<CodexThreadPage> listExternalSessions(std::optional<QString> cursor);
    void setThreadLister(ThreadLister lister);

    // Whether the Codex named by a user agent ("…/major.minor.patch") keeps thread writer locks:
    // from 0.147 on.
    static bool supportsWriterLocks(const QString& userAgent);
    // A thread record of the server as an outside session; none for a thread that is not offered
    // (not a UUID, ephemeral, closed to direct input, a sub-thread or sub-agent, no absolute folder).
    static std::optional<QuickAnswerExternalSession>
    codexExternalSession(const QJsonObject& thread, bool probeWriterLock, const QString& codexHome);
    // The result of "thread/list": its offered threads in order and the next cursor. Throws
    // protocolFailure for a result without a "data" array of objects.
    static CodexThreadPage threadListPage(const QJsonValue& result, bool probeWriterLock, const QString& codexHome);

private:
    ThreadLister lister_;
};

// A conversation id made into a folder name: letters, digits, "-" and "_" kept, anything else
// "_", at most 64 characters, "session" when empty.
QString conversationFolderName(const QString& conversationID);

} // namespace ostrel
