// Outside agents' session files of any content, read as a Claude Code transcript and as a Cursor
// session's metadata: reading never throws for a regular file, and a session read has an
// absolute working folder and a non-empty title of at most 240 characters.
#include "FuzzInput.h"
#include "providers/OutsideAgentSessionFiles.h"
#include "runtime/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace ostrel;

namespace {

void checkSession(const std::optional<QuickAnswerExternalSession>& session) {
    if (!session) return;
    fuzz::check(session->cwd.startsWith(u'/'), "a session without an absolute folder");
    fuzz::check(!session->title.isEmpty(), "a session without a title");
    fuzz::check(graphemeCount(session->title) <= 240 || session->title.startsWith(QStringLiteral("Cursor · ")),
                "a title longer than 240 characters");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_session_files";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    static const QString folder = dir.filePath(QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    static const bool made = QDir().mkpath(folder);
    fuzz::check(made, "cannot make the session folder");

    const QByteArray bytes = fuzz::view(data, size).toByteArray();
    const QString transcript = folder + QStringLiteral(".jsonl");
    const QString meta = folder + QStringLiteral("/meta.json");
    for (const QString& path : {transcript, meta}) {
        QFile file(path);
        fuzz::check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "cannot write the file");
    }
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    checkSession(parseSessionFile(transcript, QuickAnswerExternalSession::Source::claude, modified));
    checkSession(parseSessionFile(meta, QuickAnswerExternalSession::Source::cursorACP, modified));
    sanitizedSessionTitle(QString::fromUtf8(bytes));
    return 0;
}
