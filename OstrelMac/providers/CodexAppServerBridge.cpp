#include "providers/CodexAppServerBridge.h"

#include "runtime/AppPaths.h"
#include "runtime/ServiceRegistry.h"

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
