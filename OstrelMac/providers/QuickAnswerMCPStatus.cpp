#include "providers/QuickAnswerMCPStatus.h"

#include "runtime/Text.h"

#include <QJsonArray>

#include <algorithm>

namespace ostrel {

std::optional<QuickAnswerMCPStatus::Server> QuickAnswerMCPStatus::Server::fromJson(const QJsonObject& object) {
    const QJsonValue name = object.value(u"name");
    const QJsonValue status = object.value(u"status");
    if (!name.isString() || !status.isString()) return std::nullopt;
    QString cleaned;
    for (const char32_t c : name.toString().toUcs4())
        if (QChar::category(c) != QChar::Other_Control) cleaned.append(QString::fromUcs4(&c, 1));
    cleaned = trimmedWhitespaceAndNewlines(cleaned);
    if (cleaned.isEmpty()) return std::nullopt;
    return Server{graphemePrefix(cleaned, 80), graphemePrefix(status.toString(), 24)};
}

QuickAnswerMCPStatus QuickAnswerMCPStatus::fromMcpServersJSON(const QJsonObject& reply) {
    const QJsonValue list = reply.value(u"mcpServers");
    if (reply.isEmpty() || !list.isArray()) return unavailable();
    const QJsonArray array = list.toArray();
    for (const QJsonValue& entry : array)
        if (!entry.isObject()) return unavailable();
    if (array.isEmpty()) return withServers({});
    QList<Server> servers;
    for (const QJsonValue& entry : array)
        if (const std::optional<Server> server = Server::fromJson(entry.toObject())) servers.append(*server);
    return servers.isEmpty() ? unavailable() : withServers(servers);
}

QString QuickAnswerMCPStatus::labelKey() const {
    switch (kind) {
    case Kind::unknown:
        return QStringLiteral("provider.mcp.unknown");
    case Kind::loading:
        return QStringLiteral("provider.mcp.loading");
    case Kind::unavailable:
        return QStringLiteral("provider.mcp.unavailable");
    case Kind::servers:
        break;
    }
    if (servers.isEmpty()) return QStringLiteral("provider.mcp.unconfigured");
    const auto count = [&](const char* state) {
        return std::count_if(servers.begin(), servers.end(),
                             [&](const Server& s) { return s.state == QLatin1String(state); });
    };
    const qsizetype connected = count("connected");
    if (connected == servers.size()) return QStringLiteral("provider.mcp.connected");
    if (connected > 0) return QStringLiteral("provider.mcp.partial");
    if (count("pending") > 0) return QStringLiteral("provider.mcp.pending");
    if (count("needs-auth") > 0) return QStringLiteral("provider.mcp.auth");
    if (count("disabled") == servers.size()) return QStringLiteral("provider.mcp.disabled");
    return QStringLiteral("provider.mcp.unavailable");
}

bool QuickAnswerMCPStatus::hasConnectedServer() const {
    if (kind != Kind::servers) return false;
    return std::any_of(servers.begin(), servers.end(), [](const Server& s) { return s.state == u"connected"; });
}

} // namespace ostrel
