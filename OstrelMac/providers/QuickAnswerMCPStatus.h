#pragma once
// Whether a Claude Code session's MCP servers are usable, read from the agent's "mcp_status"
// reply and summarised into one label key and one yes/no. A plain value.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct QuickAnswerMCPStatus {
    struct Server {
        QString name;  // at most 80 characters, no control characters, trimmed
        QString state; // the agent's word, at most 24 characters

        // Needs a string "name" and "status"; none when the cleaned name is empty.
        static std::optional<Server> fromJson(const QJsonObject& object);

        friend bool operator==(const Server&, const Server&) = default;
    };

    enum class Kind { servers, unknown, loading, unavailable };
    Kind kind = Kind::unknown;
    QList<Server> servers;

    static QuickAnswerMCPStatus unknown() { return {Kind::unknown, {}}; }
    static QuickAnswerMCPStatus loading() { return {Kind::loading, {}}; }
    static QuickAnswerMCPStatus unavailable() { return {Kind::unavailable, {}}; }
    static QuickAnswerMCPStatus withServers(QList<Server> servers) { return {Kind::servers, std::move(servers)}; }
    // Never fails: a reply without a usable "mcpServers" list is unavailable.
    static QuickAnswerMCPStatus fromMcpServersJSON(const QJsonObject& reply);

    QString labelKey() const;
    bool hasConnectedServer() const;

    friend bool operator==(const QuickAnswerMCPStatus&, const QuickAnswerMCPStatus&) = default;
};

} // namespace ostrel
