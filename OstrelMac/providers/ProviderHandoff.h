#pragma once
// Continuing a conversation in the agent's own application: the Codex and Claude deep links, the
// detection of the Claude desktop application, and the terminal script that resumes a Claude
// Code session where that application is missing or too old.

#include "providers/QuickAnswerProviderBridging.h"
#include "runtime/Error.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace ostrel {

class Workspace;

// codex://threads/<id>; none for a blank id.
std::optional<QUrl> codexThreadDeepLink(const QString& threadID);

struct ClaudeDesktopDeepLink {
    struct Availability {
        enum class Kind { desktop, desktopTooOld, notInstalled };
        Kind kind = Kind::notInstalled;
        QString version;

        friend bool operator==(const Availability&, const Availability&) = default;
    };

    static inline const QString minimumVersion = QStringLiteral("1.1.9669");
    static inline const QString commandFileName = QStringLiteral("continue-in-claude.command");

    static QString applicationPath() { return QStringLiteral("/Applications/Claude.app"); }
    // claude://resume?session=<lower-case UUID>; none unless the id is a UUID.
    static std::optional<QUrl> resumeURL(const QString& sessionID);
    // Reads "Contents/Info.plist" of the bundle; every problem with the bundle is notInstalled.
    static Availability availability(const QString& applicationPath);
    static bool isVersion(const QString& version, const QString& atLeast);
};

class ContinueInClaudeCommandError : public Error {
public:
    enum class Kind { invalidSessionID, directory, write };
    ContinueInClaudeCommandError(Kind kind, QString description) : Error(std::move(description)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Writes "continue-in-claude.command" into `directory` (made when missing), atomically and
// executable (0755): it changes to the directory and resumes the session with the executable.
// Only the validated UUID and the two quoted paths reach the script. Returns the script's path.
QString writeContinueInClaudeCommand(const QString& sessionID, const QString& executablePath, const QString& directory);

// Opens a hand-off target: a deep link through the desktop, a script in its terminal.
bool openHandoffTarget(const QuickAnswerHandoffTarget& target, Workspace& workspace);

} // namespace ostrel
