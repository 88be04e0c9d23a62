// Reading outside agents' session files from a fixture home: the candidate walk, Claude Code
// transcripts (head and tail, records skipped, titles), Cursor metadata, the title and path
// helpers, the Codex home and its writer-lock probe.

#include "providers/OutsideAgentSessionFiles.h"
#include "platform/FileServices.h"
#include "runtime/AppPaths.h"
#include "runtime/Environment.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>

using namespace ostrel;
using Source = QuickAnswerExternalSession::Source;
using A = QuickAnswerDestinationAvailability;

namespace {

const QString kID = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
const QDateTime kModified = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

class SessionFiles : public ::testing::Test {
protected:
    QString home = AppPaths::shared().home();
    QString work = home + QStringLiteral("/work");

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(work)); }

    QString write(const QString& relative, const QByteArray& bytes) {
        const QString path = home + u'/' + relative;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    static QByteArray line(const QJsonObject& object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    QByteArray cwdRecord(const QString& cwd) { return line({{"cwd", cwd}}); }
    std::optional<QuickAnswerExternalSession> claude(const QByteArray& bytes) {
        return parseSessionFile(write(QStringLiteral(".claude/projects/p/") + kID + QStringLiteral(".jsonl"), bytes),
                                Source::claude, kModified);
    }
};

TEST_F(SessionFiles, CandidateWalkFollowsTheLayoutsAndSkipsEverythingElse) {
    const QString lower = kID.toLower();
    write(QStringLiteral(".claude/projects/a/") + kID + QStringLiteral(".jsonl"), "");
    write(QStringLiteral(".claude/projects/a/notes.jsonl"), "");
    write(QStringLiteral(".claude/projects/a/") + kID + QStringLiteral(".json"), "");
    write(QStringLiteral(".claude/projects/a/deeper/") + kID + QStringLiteral(".jsonl"), "");
    write(QStringLiteral(".claude/projects/.hidden/") + kID + QStringLiteral(".jsonl"), "");
    write(QStringLiteral(".claude/projects/stray.jsonl"), "");
    write(QStringLiteral(".cursor/chats/ws/") + lower + QStringLiteral("/meta.json"), "{}");
    write(QStringLiteral(".cursor/acp-sessions/") + kID + QStringLiteral("/meta.json"), "{}");
    write(QStringLiteral(".cursor/acp-sessions/not-a-uuid/meta.json"), "{}");
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.cursor/acp-sessions/") + lower)); // no meta.json

    EXPECT_EQ(candidateSessionFiles(QuickAnswerProviderID::claudeCode, home),
              (QList<SessionFileCandidate>{
                  {home + QStringLiteral("/.claude/projects/a/") + kID + QStringLiteral(".jsonl"), Source::claude}}));
    EXPECT_EQ(
        candidateSessionFiles(QuickAnswerProviderID::cursor, home),
        (QList<SessionFileCandidate>{
            {home + QStringLiteral("/.cursor/acp-sessions/") + kID + QStringLiteral("/meta.json"), Source::cursorACP},
            {home + QStringLiteral("/.cursor/chats/ws/") + lower + QStringLiteral("/meta.json"), Source::cursorCLI}}));
    EXPECT_TRUE(candidateSessionFiles(QuickAnswerProviderID::codex, home).isEmpty());
    EXPECT_TRUE(candidateSessionFiles(QuickAnswerProviderID::claudeCode, home + QStringLiteral("/missing")).isEmpty());
}

TEST_F(SessionFiles, FolderThatCannotBeListedFailsTheWalk) {
    write(QStringLiteral(".claude/projects"), "not a folder");
    EXPECT_THROW(candidateSessionFiles(QuickAnswerProviderID::claudeCode, home), SessionFileError);
}

TEST_F(SessionFiles, TranscriptRecordsGiveFolderTimeTitleAndPrompt) {
    const QByteArray bytes =
        line({{"type", "user"}, {"isMeta", true}, {"cwd", work}, {"message", QJsonObject{{"content", "meta"}}}}) +
        "not json\n" +
        line({{"isSidechain", true},
              {"cwd", "/"},
              {"timestamp", "2030-01-01T00:00:00.000Z"},
              {"type", "custom-title"},
              {"customTitle", "side"}}) +
        line({{"type", "user"},
              {"timestamp", "2024-01-01T10:00:00.500Z"},
              {"message",
               QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "image"}},
                                                  QJsonObject{{"type", "text"}, {"text", "first\tline\nnext"}}}}}}}) +
        line({{"type", "user"}, {"message", QJsonObject{{"content", "second"}}}}) +
        line({{"cwd", "relative/path"}, {"timestamp", "2031-01-01T00:00:00Z"}}); // no fraction: not a time
    const auto session = claude(bytes);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->sessionID, kID);
    EXPECT_EQ(session->cwd, work);
    EXPECT_EQ(session->title, QStringLiteral("first line next"));
    EXPECT_EQ(session->updatedAt, QDateTime::fromString(QStringLiteral("2024-01-01T10:00:00.500Z"), Qt::ISODateWithMs));
    EXPECT_EQ(session->availability, A::externalOwnerUnknown);
    EXPECT_FALSE(session->selection);
}

TEST_F(SessionFiles, TranscriptTitlesAndMissingFolders) {
    // An empty custom title wins over the prompt, then falls back to the id.
    auto session = claude(cwdRecord(work) + line({{"type", "user"}, {"message", QJsonObject{{"content", "ask"}}}}) +
                          line({{"type", "custom-title"}, {"customTitle", "  "}}));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->title, QStringLiteral("Claude Code · 0A1B2C"));
    EXPECT_EQ(session->updatedAt, kModified); // no newer record time

    session = claude(cwdRecord(work + QStringLiteral("/gone")));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->availability, A::notResumable);

    EXPECT_FALSE(claude(cwdRecord(QStringLiteral("relative")) + line({{"type", "user"}})));
}

TEST_F(SessionFiles, LongTranscriptIsReadAsHeadAndTail) {
    const QByteArray first = cwdRecord(QStringLiteral("/head"));
    const QByteArray last = cwdRecord(work);
    // Exactly one chunk: read whole, so the middle record counts.
    QByteArray whole = first + cwdRecord(work);
    whole += QByteArray(kSessionFileChunkBytes - whole.size() - 1, ' ') + '\n';
    ASSERT_EQ(whole.size(), kSessionFileChunkBytes);
    auto session = claude(whole);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->cwd, work);

    // A long file: the middle record is never seen, the tail's last one wins.
    QByteArray middle = line({{"type", "custom-title"}, {"customTitle", "middle"}});
    QByteArray big = first + QByteArray(kSessionFileChunkBytes, ' ') + '\n' + middle +
                     QByteArray(kSessionFileChunkBytes, ' ') + '\n' + last;
    session = claude(big);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->cwd, work);
    EXPECT_EQ(session->title, QStringLiteral("Claude Code · 0A1B2C"));
}

TEST_F(SessionFiles, CursorMetadata) {
    const QString meta = QStringLiteral(".cursor/acp-sessions/") + kID + QStringLiteral("/meta.json");
    auto read = [&](const QJsonObject& object, Source source = Source::cursorACP) {
        return parseSessionFile(write(meta, QJsonDocument(object).toJson()), source, kModified);
    };
    auto session = read({{"cwd", work + QStringLiteral("/./")}, {"title", "Fix\x07 it"}, {"updatedAtMs", 1.7e12}},
                        Source::cursorCLI);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->source, Source::cursorCLI);
    EXPECT_EQ(session->cwd, work);
    EXPECT_EQ(session->title, QStringLiteral("Fix  it"));
    EXPECT_EQ(session->updatedAt, QDateTime::fromMSecsSinceEpoch(qint64(1.7e12), Qt::UTC));

    session = read({{"cwd", work + QStringLiteral("/gone")}, {"updatedAtMs", "soon"}});
    ASSERT_TRUE(session);
    EXPECT_EQ(session->title, QStringLiteral("Cursor · gone · 0A1B2C"));
    EXPECT_EQ(session->updatedAt, kModified);
    EXPECT_EQ(session->availability, A::notResumable);
    for (const double outOfRange : {1.7e20, -1.0, 1e300})
        EXPECT_EQ(read({{"cwd", work}, {"updatedAtMs", outOfRange}})->updatedAt, kModified) << outOfRange;

    EXPECT_FALSE(read({{"title", "no folder"}}));
    EXPECT_FALSE(read({{"cwd", "here"}}));
    EXPECT_FALSE(parseSessionFile(write(QStringLiteral(".cursor/x/meta.json"), "{\"cwd\":\"/\"}"), Source::cursorACP,
                                  kModified)); // folder not a UUID
}

TEST_F(SessionFiles, FifoOrMissingFileThrowsInsteadOfBlocking) {
    const QString fifo = home + QStringLiteral("/.claude/projects/p/") + kID + QStringLiteral(".jsonl");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fifo).path()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_THROW(parseSessionFile(fifo, Source::claude, kModified), SessionFileError);
    EXPECT_THROW(parseSessionFile(home + QStringLiteral("/none.jsonl"), Source::claude, kModified), SessionFileError);
}

TEST_F(SessionFiles, TitleAndPathHelpers) {
    EXPECT_EQ(sanitizedSessionTitle(QStringLiteral("\n\ta\u200Bb\r\n ")), QStringLiteral("a b"));
    EXPECT_EQ(sanitizedSessionTitle(QString(300, u'x')).size(), 240);
    EXPECT_EQ(graphemeCount(sanitizedSessionTitle(QString(300, u'x') + QStringLiteral("e\u0301"))), 240);

    ASSERT_TRUE(QFile::link(work, home + QStringLiteral("/link")));
    EXPECT_EQ(canonicalFilePath(home + QStringLiteral("/link/../link/")), work);
    EXPECT_EQ(canonicalFilePath(QStringLiteral("/no/such/../dir")), QStringLiteral("/no/dir"));
    // The link is resolved even where the path goes on to parts that do not exist yet.
    EXPECT_EQ(canonicalFilePath(home + QStringLiteral("/link/new/file.txt")), work + QStringLiteral("/new/file.txt"));
    EXPECT_FALSE(canonicalFilePath(QStringLiteral("rel")));
    EXPECT_FALSE(canonicalFilePath(QStringLiteral("/a") + QChar(u'\0')));
    EXPECT_EQ(normalizedDirectoryPath(home + QStringLiteral("/link")), work);
    EXPECT_FALSE(normalizedDirectoryPath(write(QStringLiteral("file"), "x")));
}

TEST_F(SessionFiles, CodexHomeHonoursOnlyAnAbsoluteSetting) {
    auto withCodexHome = [](const char* value) {
        ServiceRegistry::instance().install(std::make_shared<Environment>(
            QHash<QString, QString>{{QStringLiteral("CODEX_HOME"), QString::fromUtf8(value)}}));
        return codexHomeDirectory();
    };
    EXPECT_EQ(withCodexHome("/opt/codex"), QStringLiteral("/opt/codex"));
    EXPECT_EQ(withCodexHome("rel/codex"), home + QStringLiteral("/.codex"));
}

TEST_F(SessionFiles, WriterLockProbe) {
    const QString codexHome = home + QStringLiteral("/.codex");
    const QString lock = codexHome + QStringLiteral("/thread-writer-locks/") + kID.toLower() + QStringLiteral(".lock");
    EXPECT_EQ(codexThreadWriterLockAvailability(QStringLiteral("thread-1"), codexHome), A::externalOwnerUnknown);
    EXPECT_EQ(codexThreadWriterLockAvailability(kID, codexHome), A::resumable); // no lock file
    EXPECT_FALSE(QFile::exists(lock));

    write(QStringLiteral(".codex/thread-writer-locks/") + kID.toLower() + QStringLiteral(".lock"), "");
    EXPECT_EQ(codexThreadWriterLockAvailability(kID, codexHome), A::resumable);
    {
        // flock locks belong to the open file description, so a second open conflicts.
        FileLock holder(lock);
        ASSERT_TRUE(holder.tryLock());
        EXPECT_EQ(codexThreadWriterLockAvailability(kID, codexHome), A::busy);
    }
    EXPECT_EQ(codexThreadWriterLockAvailability(kID, codexHome), A::resumable);

    ASSERT_TRUE(QFile::remove(lock));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/elsewhere"), lock));
    EXPECT_EQ(codexThreadWriterLockAvailability(kID, codexHome), A::externalOwnerUnknown); // a link is not followed
}

} // namespace
