// Approval catalogs: which modes may be used with which model, what a stored mode resolves to,
// the capability rows shown with a mode, and the Codex wire values.

#include "providers/QuickAnswerApprovalCatalog.h"

#include <gtest/gtest.h>

using namespace ostrel;
using P = QuickAnswerProviderID;
using Catalog = QuickAnswerApprovalCatalog;

namespace {

QuickAnswerApprovalMode mode(const char* raw) { return {QString::fromUtf8(raw)}; }

QuickAnswerModelOption model(P provider, std::optional<bool> supportsAuto) {
    QuickAnswerModelOption o;
    o.providerID = provider;
    o.id = QStringLiteral("m");
    o.supportsAutoMode = supportsAuto;
    return o;
}

} // namespace

TEST(ApprovalCatalog, StoredModesResolveToTheProvidersOwnMode) {
    struct Case {
        P provider;
        const char* stored;
        const char* resolved;
        const char* title;
    };
    const QList<Case> cases = {
        {P::claudeCode, "full", "claude_code:bypassPermissions", "claude.approval.bypass"},
        {P::claudeCode, "claude_code:auto", "claude_code:auto", "claude.approval.auto"},
        {P::claudeCode, "nonsense", "claude_code:default", "provider.approval.unknown"},
        {P::cursor, "ask", "cursor:allowlist", "cursor.approval.allowlist"},
        {P::cursor, "cursor:auto-review", "cursor:allowlist", "cursor.approval.autoReview"},
        {P::cursor, "auto", "cursor:allowlist", "cursor.approval.autoReview"},
        {P::codex, "claude_code:default", "ask", "provider.approval.unknown"},
        {P::codex, "full", "full", "codex.approval.full"},
        {P::ostrelBackend, "ask", "ostrel_backend:none", "provider.approval.unknown"},
        {P::ostrelBackend, "ostrel_backend:none", "ostrel_backend:none", "provider.approval.unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Catalog::resolvedMode(mode(c.stored), c.provider), mode(c.resolved)) << c.stored;
        EXPECT_EQ(Catalog::displayName(mode(c.stored), c.provider), QString::fromUtf8(c.title)) << c.stored;
    }
    EXPECT_EQ(Catalog::defaultModeFor(P::codex), mode("auto"));
    EXPECT_EQ(Catalog::defaultModeFor(P::claudeCode), mode("claude_code:auto"));
    EXPECT_EQ(Catalog::defaultModeFor(P::cursor), mode("cursor:allowlist"));
}

TEST(ApprovalCatalog, SelectabilityDependsOnTheModelAndItsProvider) {
    struct Case {
        const char* name;
        P provider;
        const char* mode;
        std::optional<QuickAnswerModelOption> model;
        std::optional<QString> reason;
        bool selectable;
    };
    const QList<Case> cases = {
        {"auto without a model", P::claudeCode, "claude_code:auto", std::nullopt, "provider.approval.modelNotLoaded",
         false},
        {"auto, unknown support", P::claudeCode, "claude_code:auto", model(P::claudeCode, std::nullopt),
         "claude.approval.autoUnsupportedModel", false},
        {"auto, no support", P::claudeCode, "claude_code:auto", model(P::claudeCode, false),
         "claude.approval.autoUnsupportedModel", false},
        {"auto, supporting model", P::claudeCode, "claude_code:auto", model(P::claudeCode, true), std::nullopt, true},
        {"auto, other provider's model", P::claudeCode, "claude_code:auto", model(P::codex, true), std::nullopt, false},
        {"plan without a model", P::claudeCode, "claude_code:plan", std::nullopt, std::nullopt, true},
        {"cursor auto-review", P::cursor, "cursor:auto-review", model(P::cursor, true),
         "cursor.approval.autoUnavailable", false},
        {"codex legacy-free ask", P::codex, "ask", std::nullopt, std::nullopt, true},
        {"backend", P::ostrelBackend, "ostrel_backend:none", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        if (const std::optional<QuickAnswerApprovalOption> o = Catalog::catalog(c.provider).option(mode(c.mode))) {
            EXPECT_EQ(o->unavailabilityReason(c.model), c.reason) << c.name;
        }
        EXPECT_EQ(Catalog::isSelectable(mode(c.mode), c.provider, c.model), c.selectable) << c.name;
    }
    // The model does not change what a stored mode resolves to.
    EXPECT_EQ(Catalog::resolvedMode(mode("claude_code:auto"), P::claudeCode), mode("claude_code:auto"));
}

TEST(ApprovalCatalog, CapabilityRowsFollowTheModeInForce) {
    const Catalog& claude = Catalog::catalog(P::claudeCode);
    const auto approvalRow = [](const QList<ProviderCapabilityRow>& rows) {
        for (const auto& r : rows)
            if (r.id == u"approval") return r;
        return ProviderCapabilityRow{};
    };
    const ProviderCapabilityRow supported =
        approvalRow(claude.capabilityRowsFor(mode("auto"), model(P::claudeCode, true)));
    EXPECT_EQ(supported.statusKey, "provider.approval.status.classifier");
    EXPECT_TRUE(supported.isEnabled);
    const ProviderCapabilityRow unsupported =
        approvalRow(claude.capabilityRowsFor(mode("claude_code:auto"), model(P::claudeCode, false)));
    EXPECT_EQ(unsupported.statusKey, "provider.approval.status.off");
    EXPECT_FALSE(unsupported.isEnabled);

    const Catalog& cursor = Catalog::catalog(P::cursor);
    const QList<ProviderCapabilityRow> rows = cursor.capabilityRowsFor(mode("cursor:unrestricted"), std::nullopt);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], (ProviderCapabilityRow{"internet", "codex.approval.capability.internet", "globe",
                                              "codex.approval.enabled", true}));
    EXPECT_EQ(rows.mid(1), cursor.capabilityRows.mid(1));
    EXPECT_EQ(cursor.capabilityRowsFor(mode("unknown"), std::nullopt), cursor.capabilityRows);
}

TEST(ApprovalCatalog, CodexModesBecomeWireProfilesOnlyByExactWord) {
    const CodexApprovalWireProfile ask = CodexApprovalWireProfile::forMode(mode("ask"));
    EXPECT_EQ(ask, (CodexApprovalWireProfile{"on-request", "user", "workspace-write",
                                             QJsonObject{{"type", "workspaceWrite"}, {"networkAccess", false}}}));
    EXPECT_EQ(CodexApprovalWireProfile::forMode(mode("auto")).approvalsReviewer, "auto_review");
    const CodexApprovalWireProfile full = CodexApprovalWireProfile::forMode(mode("full"));
    EXPECT_EQ(full.approvalPolicy, "never");
    EXPECT_EQ(full.threadSandbox, "danger-full-access");
    EXPECT_EQ(full.sandboxPolicy, (QJsonObject{{"type", "dangerFullAccess"}}));
    for (const char* bad : {"ASK", "claude_code:auto", ""}) {
        try {
            CodexApprovalWireProfile::forMode(mode(bad));
            ADD_FAILURE() << bad;
        } catch (const QuickAnswerApprovalError& e) {
            EXPECT_EQ(e, QuickAnswerApprovalError::unsupported());
            EXPECT_EQ(e.code(), "approval_mode_unsupported");
            EXPECT_EQ(e.messageKey(), "provider.approval.unsupported");
            EXPECT_FALSE(e.connectionState());
        }
    }
    EXPECT_EQ(QuickAnswerApprovalError::unavailable("k").messageKey(), "k");
    EXPECT_NE(QuickAnswerApprovalError::unavailable("k"), QuickAnswerApprovalError::unavailable("j"));
}
