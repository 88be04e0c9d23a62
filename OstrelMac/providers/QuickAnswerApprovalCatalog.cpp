#include "providers/QuickAnswerApprovalCatalog.h"

#include "foundation/Loc.h"

namespace ostrel {

namespace {

QuickAnswerApprovalMode mode(const char* raw) { return {QString::fromUtf8(raw)}; }
QString s(const char* text) { return QString::fromUtf8(text); }

ProviderCapabilityRow row(const char* id, const char* title, const char* icon, const char* status, bool enabled) {
    return {s(id), s(title), s(icon), s(status), enabled};
}

QuickAnswerApprovalOption option(const char* id, const char* native, const char* title, const char* description,
                                 const char* icon) {
    QuickAnswerApprovalOption o;
    o.id = mode(id);
    o.nativeValue = s(native);
    o.titleKey = s(title);
    o.descriptionKey = s(description);
    o.iconName = s(icon);
    o.unsupportedModelKey = s("provider.approval.unsupportedModel");
    return o;
}

QuickAnswerApprovalCatalog backendCatalog() {
    QuickAnswerApprovalCatalog c;
    c.defaultMode = c.conservativeMode = mode("ostrel_backend:none");
    return c;
}

QuickAnswerApprovalCatalog codexCatalog() {
    QuickAnswerApprovalCatalog c;
    QuickAnswerApprovalOption ask =
        option("ask", "on-request:user", "codex.approval.ask", "codex.approval.askDesc", "hand.raised");
    QuickAnswerApprovalOption autoReview =
        option("auto", "on-request:auto_review", "codex.approval.auto", "codex.approval.autoDesc", "checkmark.shield");
    autoReview.usesAutoReview = true;
    QuickAnswerApprovalOption full =
        option("full", "dangerFullAccess", "codex.approval.full", "codex.approval.fullDesc", "exclamationmark.shield");
    full.isUnrestricted = true;
    c.options = {ask, autoReview, full};
    c.defaultMode = mode("auto");
    c.conservativeMode = mode("ask");
    c.capabilityRows = {
        row("internet", "codex.approval.capability.internet", "globe", "codex.approval.enabled", true),
        row("mcp", "codex.approval.capability.mcp", "link", "codex.approval.enabled", true),
        row("browser", "codex.approval.capability.browser", "safari", "codex.approval.enabled", true),
        row("computer", "codex.approval.capability.computer", "display", "codex.approval.enabled", true),
    };
    c.noteKey = s("codex.approval.computerUseNote");
    return c;
}

QuickAnswerApprovalCatalog claudeCodeCatalog() {
    QuickAnswerApprovalCatalog c;
    QuickAnswerApprovalOption manual =
        option("claude_code:default", "default", "claude.approval.manual", "claude.approval.askDesc", "hand.raised");
    QuickAnswerApprovalOption autoMode =
        option("claude_code:auto", "auto", "claude.approval.auto", "claude.approval.autoDesc", "checkmark.shield");
    autoMode.usesAutoReview = true;
    autoMode.requiresModelAutoSupport = true;
    autoMode.unsupportedModelKey = s("claude.approval.autoUnsupportedModel");
    autoMode.capabilityOverrides = {
        row("approval", "claude.approval.auto", "checkmark.shield", "provider.approval.status.classifier", true)};
    QuickAnswerApprovalOption acceptEdits =
        option("claude_code:acceptEdits", "acceptEdits", "claude.approval.acceptEdits",
               "claude.approval.acceptEditsDesc", "pencil");
    QuickAnswerApprovalOption plan =
        option("claude_code:plan", "plan", "claude.approval.plan", "claude.approval.planDesc", "list.bullet.clipboard");
    QuickAnswerApprovalOption dontAsk = option("claude_code:dontAsk", "dontAsk", "claude.approval.dontAsk",
                                               "claude.approval.dontAskDesc", "hand.raised.slash");
    QuickAnswerApprovalOption bypass =
        option("claude_code:bypassPermissions", "bypassPermissions", "claude.approval.bypass",
               "claude.approval.fullDesc", "exclamationmark.shield");
    bypass.isUnrestricted = true;
    c.options = {manual, autoMode, acceptEdits, plan, dontAsk, bypass};
    c.defaultMode = mode("claude_code:auto");
    c.conservativeMode = mode("claude_code:default");
    c.legacyModes = {{mode("ask"), mode("claude_code:default")},
                     {mode("auto"), mode("claude_code:auto")},
                     {mode("full"), mode("claude_code:bypassPermissions")}};
    c.capabilityRows = {
        row("internet", "codex.approval.capability.internet", "globe", "codex.approval.enabled", true),
        row("mcp", "codex.approval.capability.mcp", "link", "provider.mcp.unknown", false),
        row("approval", "claude.approval.auto", "checkmark.shield", "provider.approval.status.off", false),
        row("handoff", "provider.approval.capability.handoff", "arrow.up.forward.app",
            "provider.approval.status.claudeDesktop", true),
    };
    return c;
}

QuickAnswerApprovalCatalog cursorCatalog() {
    QuickAnswerApprovalCatalog c;
    QuickAnswerApprovalOption autoReview = option("cursor:auto-review", "auto-review", "cursor.approval.autoReview",
                                                  "cursor.approval.autoReviewDesc", "checkmark.shield");
    autoReview.usesAutoReview = true;
    autoReview.unavailabilityKey = s("cursor.approval.autoUnavailable");
    QuickAnswerApprovalOption allowlist =
        option("cursor:allowlist", "allowlist", "cursor.approval.allowlist", "cursor.approval.askDesc", "hand.raised");
    QuickAnswerApprovalOption unrestricted =
        option("cursor:unrestricted", "unrestricted", "cursor.approval.runEverything", "cursor.approval.fullDesc",
               "exclamationmark.shield");
    unrestricted.isUnrestricted = true;
    unrestricted.capabilityOverrides = {
        row("internet", "codex.approval.capability.internet", "globe", "codex.approval.enabled", true)};
    c.options = {autoReview, allowlist, unrestricted};
    c.defaultMode = c.conservativeMode = mode("cursor:allowlist");
    c.legacyModes = {{mode("ask"), mode("cursor:allowlist")},
                     {mode("auto"), mode("cursor:auto-review")},
                     {mode("full"), mode("cursor:unrestricted")}};
    c.capabilityRows = {
        row("internet", "codex.approval.capability.internet", "globe", "provider.approval.status.allowlist", false),
        row("mcp", "codex.approval.capability.mcp", "link", "provider.approval.status.off", false),
        row("approval", "cursor.approval.autoReview", "checkmark.shield", "provider.approval.status.notConnected",
            false),
        row("handoff", "provider.approval.capability.handoff", "arrow.up.forward.app",
            "provider.approval.status.ostrelOnly", false),
    };
    return c;
}

} // namespace

std::optional<QString>
QuickAnswerApprovalOption::unavailabilityReason(const std::optional<QuickAnswerModelOption>& model) const {
    if (unavailabilityKey) return unavailabilityKey;
    if (!requiresModelAutoSupport) return std::nullopt;
    if (!model) return s("provider.approval.modelNotLoaded");
    if (model->supportsAutoMode == true) return std::nullopt;
    return unsupportedModelKey;
}

const QuickAnswerApprovalCatalog& QuickAnswerApprovalCatalog::catalog(QuickAnswerProviderID provider) {
    // Function-local statics: each is built once, thread-safely, on first use.
    switch (provider) {
    case QuickAnswerProviderID::codex: {
        static const QuickAnswerApprovalCatalog c = codexCatalog();
        return c;
    }
    case QuickAnswerProviderID::claudeCode: {
        static const QuickAnswerApprovalCatalog c = claudeCodeCatalog();
        return c;
    }
    case QuickAnswerProviderID::cursor: {
        static const QuickAnswerApprovalCatalog c = cursorCatalog();
        return c;
    }
    case QuickAnswerProviderID::ostrelBackend:
        break;
    }
    static const QuickAnswerApprovalCatalog backend = backendCatalog();
    return backend;
}

QuickAnswerApprovalMode QuickAnswerApprovalCatalog::mappedLegacy(const QuickAnswerApprovalMode& m) const {
    return legacyModes.value(m, m);
}

std::optional<QuickAnswerApprovalOption> QuickAnswerApprovalCatalog::option(const QuickAnswerApprovalMode& m) const {
    const QuickAnswerApprovalMode mapped = mappedLegacy(m);
    for (const QuickAnswerApprovalOption& o : options)
        if (o.id == mapped) return o;
    return std::nullopt;
}

QList<ProviderCapabilityRow>
QuickAnswerApprovalCatalog::capabilityRowsFor(const QuickAnswerApprovalMode& m,
                                              const std::optional<QuickAnswerModelOption>& model) const {
    const std::optional<QuickAnswerApprovalOption> o = option(m);
    if (!o || o->unavailabilityReason(model)) return capabilityRows;
    QList<ProviderCapabilityRow> rows = capabilityRows;
    for (ProviderCapabilityRow& r : rows)
        for (const ProviderCapabilityRow& override : o->capabilityOverrides)
            if (override.id == r.id) {
                r = override;
                break;
            }
    return rows;
}

bool QuickAnswerApprovalCatalog::isSelectable(const QuickAnswerApprovalMode& m, QuickAnswerProviderID provider,
                                              const std::optional<QuickAnswerModelOption>& model) {
    const std::optional<QuickAnswerApprovalOption> o = catalog(provider).option(m);
    return o && !o->unavailabilityReason(model) && (!model || model->providerID == provider);
}

QuickAnswerApprovalMode QuickAnswerApprovalCatalog::resolvedMode(const QuickAnswerApprovalMode& m,
                                                                 QuickAnswerProviderID provider) {
    const QuickAnswerApprovalCatalog& c = catalog(provider);
    const std::optional<QuickAnswerApprovalOption> o = c.option(m);
    if (o && !o->unavailabilityKey) return o->id;
    return c.conservativeMode;
}

QString QuickAnswerApprovalCatalog::displayName(const QuickAnswerApprovalMode& m, QuickAnswerProviderID provider) {
    const std::optional<QuickAnswerApprovalOption> o = catalog(provider).option(m);
    return o ? o->titleKey : s("provider.approval.unknown");
}

QuickAnswerApprovalError::QuickAnswerApprovalError(Kind kind, QString key)
    : QuickAnswerProviderErrorDescribing(kind == Kind::unsupported ? s("approval mode unsupported")
                                                                   : s("approval mode unavailable: ") + key),
      kind_(kind), key_(std::move(key)) {}

QString QuickAnswerApprovalError::messageKey() const {
    return kind_ == Kind::unsupported ? s("provider.approval.unsupported") : key_;
}

QString QuickAnswerApprovalError::localizedDescription() const { return Loc::shared().t(messageKey()); }

CodexApprovalWireProfile CodexApprovalWireProfile::forMode(const QuickAnswerApprovalMode& m) {
    const QJsonObject workspaceWrite{{s("type"), s("workspaceWrite")}, {s("networkAccess"), false}};
    if (m.rawValue == u"ask") return {s("on-request"), s("user"), s("workspace-write"), workspaceWrite};
    if (m.rawValue == u"auto") return {s("on-request"), s("auto_review"), s("workspace-write"), workspaceWrite};
    if (m.rawValue == u"full")
        return {s("never"), s("user"), s("danger-full-access"), QJsonObject{{s("type"), s("dangerFullAccess")}}};
    throw QuickAnswerApprovalError::unsupported();
}

} // namespace ostrel
