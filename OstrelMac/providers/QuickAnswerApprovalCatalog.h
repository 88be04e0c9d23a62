#pragma once
// Each provider's approval modes with their texts, icons and flags, the summary of what the
// agent can reach, and the rules that pick the mode to use and the Codex wire values of a mode.
// The catalogs are built once and never change; any thread.

#include "providers/QuickAnswerProviderBridging.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct ProviderCapabilityRow {
    QString id;
    QString titleKey;
    QString iconName;
    QString statusKey;
    bool isEnabled = false;

    friend bool operator==(const ProviderCapabilityRow&, const ProviderCapabilityRow&) = default;
};

struct QuickAnswerApprovalOption {
    QuickAnswerApprovalMode id;
    QString nativeValue;
    QString titleKey;
    QString descriptionKey;
    QString iconName;
    bool isUnrestricted = false;
    bool usesAutoReview = false;
    bool requiresModelAutoSupport = false;
    std::optional<QString> unsupportedModelKey;
    std::optional<QString> unavailabilityKey;
    QList<ProviderCapabilityRow> capabilityOverrides;

    // Why the option cannot be used with this model; none when it can.
    std::optional<QString> unavailabilityReason(const std::optional<QuickAnswerModelOption>& model) const;

    friend bool operator==(const QuickAnswerApprovalOption&, const QuickAnswerApprovalOption&) = default;
};

struct QuickAnswerApprovalCatalog {
    QList<QuickAnswerApprovalOption> options;
    QuickAnswerApprovalMode defaultMode;
    QuickAnswerApprovalMode conservativeMode;
    QHash<QuickAnswerApprovalMode, QuickAnswerApprovalMode> legacyModes;
    QList<ProviderCapabilityRow> capabilityRows;
    std::optional<QString> noteKey;

    static const QuickAnswerApprovalCatalog& catalog(QuickAnswerProviderID provider);

    // Legacy words are mapped first.
    std::optional<QuickAnswerApprovalOption> option(const QuickAnswerApprovalMode& mode) const;
    // The legacy map applied (or the mode unchanged).
    QuickAnswerApprovalMode mappedLegacy(const QuickAnswerApprovalMode& mode) const;
    QList<ProviderCapabilityRow> capabilityRowsFor(const QuickAnswerApprovalMode& mode,
                                                   const std::optional<QuickAnswerModelOption>& model) const;

    static bool isSelectable(const QuickAnswerApprovalMode& mode, QuickAnswerProviderID provider,
                             const std::optional<QuickAnswerModelOption>& model);
    // The provider's own mode for a stored one; the conservative mode when it has none usable.
    static QuickAnswerApprovalMode resolvedMode(const QuickAnswerApprovalMode& mode, QuickAnswerProviderID provider);
    // The title key, or "provider.approval.unknown".
    static QString displayName(const QuickAnswerApprovalMode& mode, QuickAnswerProviderID provider);
    static QuickAnswerApprovalMode defaultModeFor(QuickAnswerProviderID provider) {
        return catalog(provider).defaultMode;
    }

    friend bool operator==(const QuickAnswerApprovalCatalog&, const QuickAnswerApprovalCatalog&) = default;
};

class QuickAnswerApprovalError : public QuickAnswerProviderErrorDescribing {
public:
    enum class Kind { unavailable, unsupported };

    static QuickAnswerApprovalError unavailable(QString key) {
        return QuickAnswerApprovalError(Kind::unavailable, std::move(key));
    }
    static QuickAnswerApprovalError unsupported() { return QuickAnswerApprovalError(Kind::unsupported, {}); }

    Kind kind() const { return kind_; }
    QString localizedDescription() const override;
    QString messageKey() const override;
    QString code() const override { return QStringLiteral("approval_mode_unsupported"); }

    friend bool operator==(const QuickAnswerApprovalError& a, const QuickAnswerApprovalError& b) {
        return a.kind_ == b.kind_ && (a.kind_ == Kind::unsupported || a.key_ == b.key_);
    }

private:
    QuickAnswerApprovalError(Kind kind, QString key);
    Kind kind_;
    QString key_;
};

// The values the Codex bridge sends for a Codex mode ("ask", "auto", "full", matched exactly).
struct CodexApprovalWireProfile {
    QString approvalPolicy;
    QString approvalsReviewer;
    QString threadSandbox;
    QJsonObject sandboxPolicy;

    // Throws QuickAnswerApprovalError::unsupported for any other mode.
    static CodexApprovalWireProfile forMode(const QuickAnswerApprovalMode& mode);

    friend bool operator==(const CodexApprovalWireProfile&, const CodexApprovalWireProfile&) = default;
};

} // namespace ostrel
