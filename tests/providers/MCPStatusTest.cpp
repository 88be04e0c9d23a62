// The MCP servers of a Claude Code session, read from its status reply and summarised.

#include "providers/QuickAnswerMCPStatus.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace ostrel;
using S = QuickAnswerMCPStatus;

namespace {
QJsonObject reply(std::initializer_list<std::pair<const char*, const char*>> servers) {
    QJsonArray list;
    for (const auto& [name, state] : servers) list.append(QJsonObject{{"name", name}, {"status", state}});
    return {{"mcpServers", list}};
}
} // namespace

TEST(MCPStatus, LabelsSummariseTheServersStates) {
    struct Case {
        const char* name;
        S status;
        const char* label;
        bool connected;
    };
    const QList<Case> cases = {
        {"unknown", S::unknown(), "provider.mcp.unknown", false},
        {"loading", S::loading(), "provider.mcp.loading", false},
        {"no list", S::fromMcpServersJSON({{"other", 1}}), "provider.mcp.unavailable", false},
        {"empty reply", S::fromMcpServersJSON({}), "provider.mcp.unavailable", false},
        {"empty list", S::fromMcpServersJSON({{"mcpServers", QJsonArray{}}}), "provider.mcp.unconfigured", false},
        {"not objects", S::fromMcpServersJSON({{"mcpServers", QJsonArray{1}}}), "provider.mcp.unavailable", false},
        {"all connected", S::fromMcpServersJSON(reply({{"a", "connected"}, {"b", "connected"}})),
         "provider.mcp.connected", true},
        {"partly", S::fromMcpServersJSON(reply({{"a", "connected"}, {"b", "failed"}})), "provider.mcp.partial", true},
        {"pending", S::fromMcpServersJSON(reply({{"a", "pending"}, {"b", "needs-auth"}})), "provider.mcp.pending",
         false},
        {"auth", S::fromMcpServersJSON(reply({{"a", "needs-auth"}, {"b", "disabled"}})), "provider.mcp.auth", false},
        {"disabled", S::fromMcpServersJSON(reply({{"a", "disabled"}, {"b", "disabled"}})), "provider.mcp.disabled",
         false},
        {"other mix", S::fromMcpServersJSON(reply({{"a", "disabled"}, {"b", "failed"}})), "provider.mcp.unavailable",
         false},
        {"case matters", S::fromMcpServersJSON(reply({{"a", "Connected"}})), "provider.mcp.unavailable", false},
        {"only a blank name", S::fromMcpServersJSON(reply({{" \t ", "connected"}})), "provider.mcp.unavailable", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status.labelKey(), QString::fromUtf8(c.label)) << c.name;
        EXPECT_EQ(c.status.hasConnectedServer(), c.connected) << c.name;
    }
    EXPECT_EQ(S::fromMcpServersJSON(reply({{" \t ", "connected"}})), S::unavailable());
}

TEST(MCPStatus, ServerNamesAreCleanedAndCut) {
    EXPECT_EQ(S::Server::fromJson({{"name", " fi\nle\u0007s "}, {"status", "connected"}}),
              (S::Server{"files", "connected"}));
    EXPECT_EQ(S::Server::fromJson({{"name", QString(100, u'n')}, {"status", QString(30, u's')}}),
              (S::Server{QString(80, u'n'), QString(24, u's')}));
    EXPECT_FALSE(S::Server::fromJson({{"name", "a"}}));
    EXPECT_FALSE(S::Server::fromJson({{"name", 3}, {"status", "connected"}}));
    const S status = S::fromMcpServersJSON(
        {{"mcpServers", QJsonArray{QJsonObject{{"name", "x"}}, QJsonObject{{"name", "ok"}, {"status", "connected"}}}}});
    EXPECT_EQ(status, S::withServers({{"ok", "connected"}}));
}
