#pragma once
// What the outside coding agents store about their sessions, read only: Claude Code transcripts
// and Cursor session metadata under the home folder, and the Codex writer locks in the Codex
// home. With the path and title helpers that go with them. No shared state; any thread.

#include "providers/QuickAnswerExternalSession.h"
#include "runtime/Error.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

class SessionFileError : public Error {
public:
    using Error::Error;
};

struct SessionFileCandidate {
    QString path;
    QuickAnswerExternalSession::Source source = QuickAnswerExternalSession::Source::claude;

    friend bool operator==(const SessionFileCandidate&, const SessionFileCandidate&) = default;
};

// Only so much of a session file is ever read: the whole of a smaller one, the head and the
// tail of a longer transcript.
inline constexpr qint64 kSessionFileChunkBytes = 131072;

// Candidate files of Claude Code and Cursor in listing order (every Cursor ACP session before
// the CLI chats); other providers have none. A missing root folder gives none; a listing of an
// existing folder that fails throws SessionFileError.
QList<SessionFileCandidate> candidateSessionFiles(QuickAnswerProviderID provider, const QString& home);

// The session a candidate describes; none when its content yields none. Throws SessionFileError
// when the file cannot be opened, is not a regular file, or cannot be read or positioned.
std::optional<QuickAnswerExternalSession>
parseSessionFile(const QString& path, QuickAnswerExternalSession::Source source, const QDateTime& modified);

// Control characters (Cc, Cf) become spaces, the ends are trimmed, at most 240 characters stay.
QString sanitizedSessionTitle(const QString& title);
// Absolute, without NUL, standardised and with links resolved; none otherwise.
std::optional<QString> canonicalFilePath(const QString& path);
// The canonical path when it is an existing directory.
std::optional<QString> normalizedDirectoryPath(const QString& path);
// $CODEX_HOME when it is absolute, else ~/.codex.
QString codexHomeDirectory();
// busy while a Codex process holds the thread's writer lock, resumable when nobody does (or
// there is no lock file), externalOwnerUnknown when it cannot be told.
QuickAnswerDestinationAvailability codexThreadWriterLockAvailability(const QString& threadID, const QString& codexHome);

// 8-4-4-4-12 hexadecimal digits, either letter case.
bool isUuidText(QStringView text);

} // namespace ostrel
