#pragma once
// What the Cursor agent bridge stands on: its error type, the two permission tiers of its agent
// processes, its private folder tree with the rule and permission files, how the agent program
// is found, and the readers of the agent's status output and model lists. Any thread.

#include "providers/QuickAnswerModelSelection.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "runtime/json/EnumText.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

class CursorACPError : public QuickAnswerProviderErrorDescribing {
public:
    enum class Kind {
        processExited,
        requestTimedOut,
        protocolFailure,
        turnFailed,
        modelUnavailable,
        notInstalled,
        launchFailed,
        notSignedIn,
        approvalModeUnsupported,
        sessionLoadFailed,
        materialPreparationFailed
    };

    // `reason`: the last line the agent wrote to standard error, when it ended before answering.
    static CursorACPError processExited(int status, QString reason = {}) {
        return {Kind::processExited, std::move(reason), status};
    }
    static CursorACPError requestTimedOut(QString method) { return {Kind::requestTimedOut, std::move(method), 0}; }
    static CursorACPError protocolFailure(QString reason) { return {Kind::protocolFailure, std::move(reason), 0}; }
    static CursorACPError turnFailed(QString stopReason) { return {Kind::turnFailed, std::move(stopReason), 0}; }
    static CursorACPError modelUnavailable(QString modelID) { return {Kind::modelUnavailable, std::move(modelID), 0}; }
    static CursorACPError of(Kind kind) { return {kind, {}, 0}; }

    Kind kind() const { return kind_; }
    // The method, reason, stop reason or model id of the cases that carry one.
    const QString& payload() const { return payload_; }
    int status() const { return status_; }

    QString messageKey() const override;
    QString code() const override;
    std::optional<ProviderConnectionState> connectionState() const override;
    // The user's text of the message key; the payload stays in the description for the logs.
    QString localizedDescription() const override;

    friend bool operator==(const CursorACPError& a, const CursorACPError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_ && a.status_ == b.status_;
    }

private:
    CursorACPError(Kind kind, QString payload, int status);
    Kind kind_;
    QString payload_;
    int status_;
};

enum class CursorPolicyTier { ask, full };
constexpr auto enumText(CursorPolicyTier) {
    using enum CursorPolicyTier;
    return std::to_array<EnumCase<CursorPolicyTier>>({{ask, "ask"}, {full, "full"}});
}
inline constexpr CursorPolicyTier cursorPolicyTiers[] = {CursorPolicyTier::ask, CursorPolicyTier::full};

// The tier of the agent process that serves a conversation in this approval mode (legacy values
// read through the catalog); throws CursorACPError approvalModeUnsupported.
CursorPolicyTier cursorPolicyTier(const QuickAnswerApprovalMode& mode);

// The path-component rule of the agent bridges: letters, marks, digits, "-" and "_" stay, every
// other character becomes "_", at most 64 characters, "session" when nothing is left.
QString sanitizedPathComponent(const QString& raw);

// The agent's private tree. Nothing is made until a writer runs.
struct CursorWorkspaceLayout {
    QString root;

    static inline const QString ruleFileName = QStringLiteral("ostrel-quickanswer.mdc");

    QString catalogDirectory() const;
    QString policyDirectory(CursorPolicyTier tier) const;
    QString conversationDirectory(const QString& conversationID) const;
    QString cliConfigPath() const;

    // Both tiers' folders with their permission and rule files, then "catalog"; throws Error.
    void preparePolicyFolders(const QString& rulesText) const;
    // Merges "approvalMode" and "permissions" into cli-config.json, keeping its other keys; throws.
    void writeCLIConfig() const;

    // The front matter that makes the agent always apply a rule file, the text, a line feed.
    static QByteArray ruleFileContents(const QString& rulesText);
    // Writes <folder>/.cursor/rules/ostrel-quickanswer.mdc atomically; throws Error.
    static void writeRuleFile(const QString& folder, const QString& rulesText);

    friend bool operator==(const CursorWorkspaceLayout&, const CursorWorkspaceLayout&) = default;
};

struct CursorAgentExecutable {
    QString executablePath;
    QStringList argumentPrefix;

    // "$OSTREL_CURSOR_AGENT_PATH" when set, else the first executable cursor-agent of ~/.local/bin
    // and /usr/local/bin, else /usr/bin/env looking it up on PATH; throws notInstalled.
    static CursorAgentExecutable resolve(const QString& home);
    QStringList arguments(CursorPolicyTier tier) const;
    QStringList statusArguments() const;

    friend bool operator==(const CursorAgentExecutable&, const CursorAgentExecutable&) = default;
};

// What the status command printed: signed in, not signed in, or nothing readable.
std::optional<bool> readCursorStatusOutput(const QByteArray& output);

// The models of a session/new (or session) result, in the agent's order, ids trimmed and unique.
QList<QuickAnswerModelOption> parseCursorModelList(const QJsonObject& result);

} // namespace ostrel
