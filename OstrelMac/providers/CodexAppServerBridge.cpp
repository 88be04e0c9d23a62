#include "providers/CodexAppServerBridge.h"

#include "providers/OutsideAgentSessionFiles.h"
#include "runtime/AppPaths.h"
#include "runtime/ServiceRegistry.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace ostrel {

CodexAppServerBridge& CodexAppServerBridge::shared() {
    return ServiceRegistry::instance().resolve<CodexAppServerBridge>();
}

QString CodexAppServerBridge::defaultWorkingDirectory() {
    return AppPaths::shared().applicationSupport() + QStringLiteral("/codex-quickanswer");
}

QCoro::Task<CodexThreadPage> CodexAppServerBridge::listExternalSessions(std::optional<QString> cursor) {
    if (!lister_)
        throw CodexAppServerError(CodexAppServerError::Kind::notInstalled, QStringLiteral("Codex is not installed"));
    auto lister = lister_;
    auto page = lister(std::move(cursor));
    co_return co_await std::move(page);
}

void CodexAppServerBridge::setThreadLister(ThreadLister lister) { lister_ = std::move(lister); }

bool CodexAppServerBridge::supportsWriterLocks(const QString& userAgent) {
    static const QRegularExpression version(QStringLiteral("/([0-9]+)\\.([0-9]+)\\.([0-9]+)"));
    const QRegularExpressionMatch match = version.match(userAgent);
    if (!match.hasMatch()) return false;
    bool majorOk = false, minorOk = false, patchOk = false;
    const qlonglong major = match.captured(1).toLongLong(&majorOk);
    const qlonglong minor = match.captured(2).toLongLong(&minorOk);
    match.captured(3).toLongLong(&patchOk);
    if (!majorOk || !minorOk || !patchOk) return false; // not three numbers
    return major > 0 || minor > 146;
}

std::optional<QuickAnswerExternalSession>
CodexAppServerBridge::codexExternalSession(const QJsonObject& thread, bool probeWriterLock, const QString& codexHome) {
    using enum QuickAnswerDestinationAvailability;
    const QJsonValue id = thread.value(u"id");
    if (!id.isString() || !isUuidText(id.toString())) return std::nullopt;
    const QString threadID = id.toString();
    if (thread.value(u"ephemeral").toBool(false)) return std::nullopt;
    const QJsonValue direct = thread.value(u"canAcceptDirectInput");
    if (direct.isBool() && !direct.toBool()) return std::nullopt;
    const QJsonValue cwdValue = thread.value(u"cwd");
    const auto cwd = cwdValue.isString() ? canonicalFilePath(cwdValue.toString()) : std::nullopt;
    if (!cwd) return std::nullopt;
    if (thread.value(u"parentThreadId").isString()) return std::nullopt;
    if (thread.value(u"source").isObject() && thread.value(u"source").toObject().contains(u"subAgent"))
        return std::nullopt;

    QString title;
    if (const QJsonValue name = thread.value(u"name"); name.isString() && !name.toString().isEmpty())
        title = name.toString();
    else if (const QJsonValue preview = thread.value(u"preview"); preview.isString())
        title = preview.toString();
    else
        title = QStringLiteral("Codex · ") + threadID.left(6);
    title = sanitizedSessionTitle(title);

    std::optional<QuickAnswerModelSelection> selection;
    if (const QJsonValue model = thread.value(u"model"); model.isString() && !model.toString().isEmpty()) {
        const QJsonValue effort = thread.value(u"reasoningEffort");
        selection = QuickAnswerModelSelection{QuickAnswerProviderID::codex, model.toString(), model.toString(),
                                              effort.isString() ? std::optional(effort.toString()) : std::nullopt};
    }
    const QJsonObject status = thread.value(u"status").toObject();
    const std::optional<QString> statusType =
        status.value(u"type").isString() ? std::optional(status.value(u"type").toString()) : std::nullopt;

    QuickAnswerDestinationAvailability availability = externalOwnerUnknown;
    if (!normalizedDirectoryPath(*cwd)) {
        availability = notResumable;
    } else if (statusType == u"active") {
        const QJsonArray flags = status.value(u"activeFlags").toArray();
        availability = flags.contains(QJsonValue(QStringLiteral("waitingOnApproval"))) ? approvalPending : busy;
    } else if (!probeWriterLock) {
        availability = externalOwnerUnknown;
    } else if ((direct.isBool() && direct.toBool()) || statusType == u"notLoaded") {
        const QString cliVersion = thread.value(u"cliVersion").toString();
        availability = supportsWriterLocks(QStringLiteral("codex/") + cliVersion)
                           ? codexThreadWriterLockAvailability(threadID, codexHome)
                           : externalOwnerUnknown;
    }
    const QJsonValue updated = thread.value(u"updatedAt");
    const QDateTime updatedAt =
        QDateTime::fromMSecsSinceEpoch(updated.isDouble() ? qint64(updated.toDouble() * 1000.0) : 0, Qt::UTC);
    return QuickAnswerExternalSession{
        QuickAnswerExternalSession::Source::codex, threadID, title, *cwd, updatedAt, selection, availability};
}

CodexThreadPage CodexAppServerBridge::threadListPage(const QJsonValue& result, bool probeWriterLock,
                                                     const QString& codexHome) {
    const QJsonObject object = result.toObject();
    const QJsonValue data = object.value(u"data");
    auto noDirectory = [] {
        return CodexAppServerError(CodexAppServerError::Kind::protocolFailure,
                                   QStringLiteral("thread/list returned no directory"));
    };
    if (object.isEmpty() || !data.isArray()) throw noDirectory();
    const QJsonArray threads = data.toArray();
    CodexThreadPage page;
    for (const auto& thread : threads) {
        if (!thread.isObject()) throw noDirectory();
    }
    for (const auto& thread : threads) {
        if (auto session = codexExternalSession(thread.toObject(), probeWriterLock, codexHome))
            page.sessions.append(std::move(*session));
    }
    if (const QJsonValue next = object.value(u"nextCursor"); next.isString() && !next.toString().isEmpty())
        page.nextCursor = next.toString();
    return page;
}

QString conversationFolderName(const QString& conversationID) {
    QString name;
    for (const QChar c : conversationID) {
        if (name.size() == 64) break;
        const bool keep =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
        name.append(keep ? c : u'_');
    }
    return name.isEmpty() ? QStringLiteral("session") : name;
}

} // namespace ostrel
