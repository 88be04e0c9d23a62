#include "providers/OutsideAgentSessionFiles.h"

#include "platform/FileServices.h"
#include "runtime/AppPaths.h"
#include "runtime/CheckedNumbers.h"
#include "runtime/Environment.h"
#include "runtime/InternetDateTime.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

using Source = QuickAnswerExternalSession::Source;

struct ListedEntry {
    QString name;
    QString path;
    bool isDirectory = false;
};

[[noreturn]] void fail(const QString& what, const QString& path, int error) {
    throw SessionFileError(what + u' ' + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

// The immediate, non-hidden entries of a folder in listing order; none when it does not exist.
// Links are not followed when telling directories.
QList<ListedEntry> listFolder(const QString& folder) {
    QList<ListedEntry> entries;
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir) {
        if (errno == ENOENT) return entries;
        fail(QStringLiteral("Cannot list"), folder, errno);
    }
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        ListedEntry entry;
        entry.name = QFile::decodeName(e->d_name);
        entry.path = folder + u'/' + entry.name;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            const QByteArray child = QFile::encodeName(entry.path);
            entry.isDirectory = ::lstat(child.constData(), &st) == 0 && S_ISDIR(st.st_mode);
        } else {
            entry.isDirectory = e->d_type == DT_DIR;
        }
        entries.append(std::move(entry));
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) fail(QStringLiteral("Cannot list"), folder, error);
    return entries;
}

bool exists(const QString& path) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), &st) == 0;
}

// Sessions whose folder holds a meta.json, each named by a UUID.
void addCursorSessions(const QString& folder, Source source, QList<SessionFileCandidate>& out) {
    for (const auto& entry : listFolder(folder)) {
        if (!isUuidText(entry.name)) continue;
        const QString meta = entry.path + QStringLiteral("/meta.json");
        if (exists(meta)) out.append({meta, source});
    }
}

class OpenFile {
public:
    explicit OpenFile(const QString& path) : path_(path) {
        const QByteArray native = QFile::encodeName(path);
        // Non-blocking, so a FIFO or a device in a session's place cannot hang the scan.
        fd_ = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) fail(QStringLiteral("Cannot open"), path, errno);
        struct stat st {};
        if (::fstat(fd_, &st) != 0) fail(QStringLiteral("Cannot read"), path, errno);
        if (!S_ISREG(st.st_mode)) throw SessionFileError(QStringLiteral("Not a regular file: ") + path);
    }
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    qint64 length() const {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0) fail(QStringLiteral("Cannot position"), path_, errno);
        return end;
    }
    QByteArray read(qint64 offset, qint64 count) const {
        QByteArray bytes(count, Qt::Uninitialized);
        qint64 got = 0;
        while (got < count) {
            const ssize_t n = ::pread(fd_, bytes.data() + got, size_t(count - got), off_t(offset + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(QStringLiteral("Cannot read"), path_, errno);
            }
            if (n == 0) break;
            got += n;
        }
        bytes.truncate(got);
        return bytes;
    }

private:
    QString path_;
    int fd_ = -1;
};

QStringList linesOf(const QByteArray& bytes) { return QString::fromUtf8(bytes).split(u'\n'); }

QString baseName(const QString& path) {
    const QString name = path.section(u'/', -1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

std::optional<QString> claudePrompt(const QJsonObject& record) {
    const QJsonValue content = record.value(u"message").toObject().value(u"content");
    if (content.isString()) return content.toString();
    if (!content.isArray()) return std::nullopt;
    for (const auto& part : content.toArray()) {
        const QJsonObject object = part.toObject();
        if (object.value(u"type").toString() != u"text") continue;
        const QJsonValue text = object.value(u"text");
        return text.isString() ? std::optional(text.toString()) : std::nullopt;
    }
    return std::nullopt;
}

// The Internet date-time form with a fraction of a second; other forms are not times here.
std::optional<QDateTime> fractionalTimestamp(const QString& text) {
    if (text.size() < 20 || text.at(19) != u'.') return std::nullopt;
    return parseInternetDateTime(text, SecondFractions::accepted);
}

QuickAnswerDestinationAvailability availabilityOf(const QString& cwd) {
    return normalizedDirectoryPath(cwd) ? QuickAnswerDestinationAvailability::externalOwnerUnknown
                                        : QuickAnswerDestinationAvailability::notResumable;
}

std::optional<QuickAnswerExternalSession> parseClaudeTranscript(const QString& path, const OpenFile& file,
                                                                const QDateTime& modified) {
    const qint64 length = file.length();
    QStringList lines = linesOf(file.read(0, kSessionFileChunkBytes));
    if (length > kSessionFileChunkBytes) {
        QStringList tail = linesOf(file.read(length - kSessionFileChunkBytes, kSessionFileChunkBytes));
        tail.removeFirst(); // may be the end of a cut line
        lines.append(tail);
    }

    std::optional<QString> cwd;
    QDateTime lastActivity = modified;
    std::optional<QString> customTitle;
    std::optional<QString> firstPrompt;
    for (const QString& line : lines) {
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        if (!doc.isObject()) continue;
        const QJsonObject record = doc.object();
        if (record.value(u"isSidechain").toBool(false)) continue;
        if (const QJsonValue value = record.value(u"cwd"); value.isString()) {
            if (auto canonical = canonicalFilePath(value.toString())) cwd = *canonical;
        }
        if (const QJsonValue value = record.value(u"timestamp"); value.isString()) {
            if (auto at = fractionalTimestamp(value.toString()); at && *at > lastActivity) lastActivity = *at;
        }
        const QString type = record.value(u"type").toString();
        if (type == u"custom-title" && record.value(u"customTitle").isString())
            customTitle = record.value(u"customTitle").toString();
        if (!firstPrompt && type == u"user" && !record.value(u"isMeta").toBool(false) &&
            record.value(u"message").isObject())
            firstPrompt = claudePrompt(record);
    }
    if (!cwd) return std::nullopt;

    const QString sessionID = baseName(path);
    QString title = sanitizedSessionTitle(customTitle ? *customTitle : firstPrompt.value_or(QString()));
    if (title.isEmpty()) title = QStringLiteral("Claude Code · ") + graphemePrefix(sessionID, 6);
    return QuickAnswerExternalSession{Source::claude, sessionID,           title, *cwd, lastActivity,
                                      std::nullopt,   availabilityOf(*cwd)};
}

std::optional<QuickAnswerExternalSession> parseCursorMeta(const QString& path, const OpenFile& file, Source source,
                                                          const QDateTime& modified) {
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(0, kSessionFileChunkBytes));
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject meta = doc.object();
    const QJsonValue cwdValue = meta.value(u"cwd");
    const auto cwd = cwdValue.isString() ? canonicalFilePath(cwdValue.toString()) : std::nullopt;
    if (!cwd) return std::nullopt;
    const QString sessionID = path.section(u'/', -2, -2);
    if (!isUuidText(sessionID)) return std::nullopt;

    QString title = sanitizedSessionTitle(meta.value(u"title").toString());
    if (title.isEmpty())
        title =
            QStringLiteral("Cursor · ") + cwd->section(u'/', -1) + QStringLiteral(" · ") + graphemePrefix(sessionID, 6);
    const QJsonValue updated = meta.value(u"updatedAtMs");
    const auto updatedMs =
        updated.isDouble() ? checked::toInt64(updated.toDouble(), 0, checked::kMaxEpochSeconds * 1000) : std::nullopt;
    const QDateTime updatedAt = updatedMs ? QDateTime::fromMSecsSinceEpoch(*updatedMs, Qt::UTC) : modified;
    return QuickAnswerExternalSession{source, sessionID, title, *cwd, updatedAt, std::nullopt, availabilityOf(*cwd)};
}

} // namespace

bool isUuidText(QStringView text) {
    if (text.size() != 36) return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

QList<SessionFileCandidate> candidateSessionFiles(QuickAnswerProviderID provider, const QString& home) {
    QList<SessionFileCandidate> out;
    switch (provider) {
    case QuickAnswerProviderID::claudeCode:
        for (const auto& project : listFolder(home + QStringLiteral("/.claude/projects"))) {
            if (!project.isDirectory) continue;
            for (const auto& entry : listFolder(project.path)) {
                const qsizetype dot = entry.name.lastIndexOf(u'.');
                if (dot < 0 || QStringView(entry.name).mid(dot + 1) != u"jsonl") continue;
                if (isUuidText(QStringView(entry.name).left(dot))) out.append({entry.path, Source::claude});
            }
        }
        break;
    case QuickAnswerProviderID::cursor:
        addCursorSessions(home + QStringLiteral("/.cursor/acp-sessions"), Source::cursorACP, out);
        for (const auto& chat : listFolder(home + QStringLiteral("/.cursor/chats"))) {
            if (chat.isDirectory) addCursorSessions(chat.path, Source::cursorCLI, out);
        }
        break;
    case QuickAnswerProviderID::ostrelBackend:
    case QuickAnswerProviderID::codex:
        break;
    }
    return out;
}

std::optional<QuickAnswerExternalSession> parseSessionFile(const QString& path, Source source,
                                                           const QDateTime& modified) {
    const OpenFile file(path);
    if (source == Source::claude) return parseClaudeTranscript(path, file, modified);
    return parseCursorMeta(path, file, source, modified);
}

QString sanitizedSessionTitle(const QString& title) {
    QString cleaned;
    cleaned.reserve(title.size());
    for (auto it = title.cbegin(); it != title.cend(); ++it) {
        char32_t code = it->unicode();
        const bool pair = it->isHighSurrogate() && it + 1 != title.cend() && (it + 1)->isLowSurrogate();
        if (pair) code = QChar::surrogateToUcs4(*it, *(it + 1));
        const auto category = QChar::category(code);
        if (category == QChar::Other_Control || category == QChar::Other_Format) {
            cleaned.append(u' ');
        } else {
            cleaned.append(*it);
            if (pair) cleaned.append(*(it + 1));
        }
        if (pair) ++it;
    }
    return graphemePrefix(trimmedWhitespaceAndNewlines(cleaned), 240);
}

std::optional<QString> canonicalFilePath(const QString& path) {
    if (!path.startsWith(u'/') || path.contains(QChar(u'\0'))) return std::nullopt;
    const QString cleaned = QDir::cleanPath(path);
    // Links are resolved in the longest part of the path that exists; the rest, which cannot hold
    // a link, is appended as cleaned.
    QString existing = cleaned;
    QString rest;
    while (true) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            if (rest.isEmpty()) return canonical;
            return canonical == u"/" ? u'/' + rest : canonical + u'/' + rest;
        }
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash <= 0) return cleaned;
        const QString last = existing.mid(slash + 1);
        rest = rest.isEmpty() ? last : last + u'/' + rest;
        existing = existing.left(slash);
    }
}

std::optional<QString> normalizedDirectoryPath(const QString& path) {
    auto canonical = canonicalFilePath(path);
    if (!canonical || !QFileInfo(*canonical).isDir()) return std::nullopt;
    return canonical;
}

QString codexHomeDirectory() {
    if (auto value = Environment::shared().value(QStringLiteral("CODEX_HOME")); value && value->startsWith(u'/'))
        return *value;
    return AppPaths::shared().home() + QStringLiteral("/.codex");
}

QuickAnswerDestinationAvailability codexThreadWriterLockAvailability(const QString& threadID,
                                                                     const QString& codexHome) {
    using enum QuickAnswerDestinationAvailability;
    if (!isUuidText(threadID)) return externalOwnerUnknown;
    const QString lockFile =
        codexHome + QStringLiteral("/thread-writer-locks/") + threadID.toLower() + QStringLiteral(".lock");
    switch (FileLock::probeExclusive(lockFile)) {
    case FileLock::Probe::missing:
    case FileLock::Probe::free:
        return resumable;
    case FileLock::Probe::held:
        return busy;
    case FileLock::Probe::failed:
        return externalOwnerUnknown;
    }
    return externalOwnerUnknown;
}

} // namespace ostrel
