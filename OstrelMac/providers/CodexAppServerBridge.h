#pragma once
// The Codex agent bridge, as far as the destination menu needs it for now: its working folder and
// the listing of Codex threads as outside sessions. Until the app-server connection is built the
// listing fails as not installed, and a lister can be put in its place.

#include "providers/QuickAnswerExternalSession.h"
#include "runtime/Error.h"

#include <QCoro/QCoroTask>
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

private:
    ThreadLister lister_;
};

// A conversation id made into a folder name: letters, digits, "-" and "_" kept, anything else
// "_", at most 64 characters, "session" when empty.
QString conversationFolderName(const QString& conversationID);

} // namespace ostrel
