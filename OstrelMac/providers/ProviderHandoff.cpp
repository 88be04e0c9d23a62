#include "providers/ProviderHandoff.h"

#include "foundation/StoreFolder.h"
#include "platform/Workspace.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QUrlQuery>
#include <QUuid>
#include <QXmlStreamReader>

#include <algorithm>
#include <sys/stat.h>

namespace ostrel {

namespace {

std::optional<QUuid> parsedUuid(const QString& text) {
    const QUuid uuid = QUuid::fromString(text);
    // fromString also takes braces; a session id is the bare form only.
    if (uuid.isNull() || text.size() != 36) return std::nullopt;
    return uuid;
}

QList<qint64> versionComponents(const QString& version) {
    QList<qint64> out;
    for (const QString& piece : version.split(u'.', Qt::SkipEmptyParts)) {
        QString digits;
        for (const QChar c : piece)
            if (c.isDigit()) digits.append(c);
        bool ok = false;
        const qint64 value = digits.toLongLong(&ok);
        out.append(ok ? value : 0);
    }
    return out;
}

// The string values of a property list's top-level dictionary; nullopt when the file is no
// XML property list with a dictionary at its top.
std::optional<QHash<QString, std::optional<QString>>> plistTopLevelStrings(const QByteArray& data) {
    QXmlStreamReader xml(data);
    QHash<QString, std::optional<QString>> out;
    int depth = 0;
    bool inTopDict = false, sawDict = false;
    QString pendingKey;
    bool havePendingKey = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            const auto name = xml.name();
            if (depth == 1) {
                if (name != u"plist") return std::nullopt;
            } else if (depth == 2) {
                if (name != u"dict") return std::nullopt;
                inTopDict = sawDict = true;
            } else if (depth == 3 && inTopDict) {
                if (name == u"key") {
                    pendingKey = xml.readElementText();
                    havePendingKey = true;
                    --depth;
                } else if (havePendingKey) {
                    if (name == u"string") {
                        out.insert(pendingKey, xml.readElementText());
                        --depth;
                    } else {
                        out.insert(pendingKey, std::nullopt);
                    }
                    havePendingKey = false;
                }
            }
        } else if (xml.isEndElement()) {
            if (depth == 2) inTopDict = false;
            --depth;
        }
    }
    if (xml.hasError() || !sawDict) return std::nullopt;
    return out;
}

QString shellQuoted(const QString& text) {
    QString quoted = text;
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

std::optional<QUrl> codexThreadDeepLink(const QString& threadID) {
    const QString id = trimmedWhitespaceAndNewlines(threadID);
    if (id.isEmpty()) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("codex"));
    url.setHost(QStringLiteral("threads"));
    url.setPath(u'/' + id);
    if (!url.isValid()) return std::nullopt;
    return url;
}

std::optional<QUrl> ClaudeDesktopDeepLink::resumeURL(const QString& sessionID) {
    const QString id = trimmedWhitespaceAndNewlines(sessionID);
    if (!parsedUuid(id)) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("claude"));
    url.setHost(QStringLiteral("resume"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("session"), id.toLower());
    url.setQuery(query);
    return url;
}

ClaudeDesktopDeepLink::Availability ClaudeDesktopDeepLink::availability(const QString& applicationPath) {
    const QString info = QDir(applicationPath).filePath(QStringLiteral("Contents/Info.plist"));
    QFile file(info);
    if (!QFileInfo(info).isFile() || !file.open(QIODevice::ReadOnly)) return {Availability::Kind::notInstalled, {}};
    const std::optional<QHash<QString, std::optional<QString>>> values = plistTopLevelStrings(file.readAll());
    if (!values) return {Availability::Kind::notInstalled, {}};
    const QString version =
        trimmedWhitespaceAndNewlines(values->value(QStringLiteral("CFBundleShortVersionString")).value_or(QString()));
    return {isVersion(version, minimumVersion) ? Availability::Kind::desktop : Availability::Kind::desktopTooOld,
            version};
}

bool ClaudeDesktopDeepLink::isVersion(const QString& version, const QString& atLeast) {
    const QList<qint64> a = versionComponents(version);
    const QList<qint64> b = versionComponents(atLeast);
    if (a.isEmpty()) return false;
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = i < a.size() ? a[i] : 0;
        const qint64 y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return true;
}

QString writeContinueInClaudeCommand(const QString& sessionID, const QString& executablePath,
                                     const QString& directory) {
    const std::optional<QUuid> uuid = parsedUuid(trimmedWhitespaceAndNewlines(sessionID));
    if (!uuid)
        throw ContinueInClaudeCommandError(ContinueInClaudeCommandError::Kind::invalidSessionID,
                                           QStringLiteral("The session id is not a UUID."));
    if (!ensureStoreFolder(directory, QStringLiteral("agent materials")))
        throw ContinueInClaudeCommandError(ContinueInClaudeCommandError::Kind::directory,
                                           QStringLiteral("Could not create the folder %1.").arg(directory));
    const QString script = QDir(directory).filePath(ClaudeDesktopDeepLink::commandFileName);
    // POSIX sh rather than a shell that may be missing on this system; the lines are plain sh.
    const QString content = QStringLiteral("#!/bin/sh\ncd ") + shellQuoted(directory) + QStringLiteral("\nexec ") +
                            shellQuoted(executablePath) + QStringLiteral(" --resume ") + uuidLower(*uuid) + u'\n';
    AtomicFileWriter::write(script, content.toUtf8(), 0755);
    if (::chmod(QFile::encodeName(script).constData(), 0755) != 0)
        throw ContinueInClaudeCommandError(ContinueInClaudeCommandError::Kind::write,
                                           QStringLiteral("Could not make %1 executable.").arg(script));
    return script;
}

bool openHandoffTarget(const QuickAnswerHandoffTarget& target, Workspace& workspace) {
    // Only the agents' own links and the resume script we wrote: a target is handed to the
    // desktop, which would open any other scheme or run any other file as well.
    if (target.kind == QuickAnswerHandoffTarget::Kind::deepLink) {
        const QString scheme = target.url.scheme().toLower();
        if (scheme != QLatin1String("codex") && scheme != QLatin1String("claude")) return false;
        return workspace.openURL(target.url);
    }
    if (!target.url.isLocalFile()) return false;
    const QString path = target.url.toLocalFile();
    if (QFileInfo(path).fileName() != ClaudeDesktopDeepLink::commandFileName) return false;
    return workspace.openInTerminal(path);
}

} // namespace ostrel
