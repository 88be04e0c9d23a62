#pragma once
// The one interface through which Quick Answer talks to a local coding agent, and the values
// that cross it: the turn request, its images, the turn events, approval requests and decisions,
// the answer's attribution, hand-off targets, connection states and self-describing errors.

#include "providers/QuickAnswerModelSelection.h"
#include "providers/QuickAnswerProgressEvent.h"
#include "providers/QuickAnswerProviderChoice.h"
#include "runtime/AsyncChannel.h"
#include "runtime/Error.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

// How much an agent may do without asking; the modes of each provider are in its approval catalog.
struct QuickAnswerApprovalMode {
    QString rawValue;

    friend bool operator==(const QuickAnswerApprovalMode&, const QuickAnswerApprovalMode&) = default;
};
inline size_t qHash(const QuickAnswerApprovalMode& mode, size_t seed = 0) { return qHash(mode.rawValue, seed); }

// One message of recent dialogue, replayed to an agent that must start over.
struct AgentHistoryEntry {
    enum class Role { user, assistant };
    Role role = Role::user;
    QString text;

    friend bool operator==(const AgentHistoryEntry&, const AgentHistoryEntry&) = default;
};
constexpr auto enumText(AgentHistoryEntry::Role) {
    using enum AgentHistoryEntry::Role;
    return std::to_array<EnumCase<AgentHistoryEntry::Role>>({{user, "user"}, {assistant, "assistant"}});
}

struct QuickAnswerProviderImage {
    QByteArray data;
    QString fileName;
    QString caption;

    friend bool operator==(const QuickAnswerProviderImage&, const QuickAnswerProviderImage&) = default;
};

struct QuickAnswerProviderTurnRequest {
    QString conversationID;
    QString question;
    QList<QuickAnswerProviderImage> images;
    QString modelID;
    std::optional<QString> effort;
    QuickAnswerApprovalMode approvalMode;
    std::optional<QString> resumeSessionID;
    QString developerInstructions;
    QList<AgentHistoryEntry> recoveryHistory;
    std::optional<QString> workingDirectory;

    friend bool operator==(const QuickAnswerProviderTurnRequest&, const QuickAnswerProviderTurnRequest&) = default;
};

enum class QuickAnswerApprovalKind { command, fileChange, permissions };
constexpr auto enumText(QuickAnswerApprovalKind) {
    using enum QuickAnswerApprovalKind;
    return std::to_array<EnumCase<QuickAnswerApprovalKind>>(
        {{command, "command"}, {fileChange, "fileChange"}, {permissions, "permissions"}});
}

struct QuickAnswerApprovalRequest {
    QString id;
    QuickAnswerApprovalKind kind = QuickAnswerApprovalKind::command;
    std::optional<QString> reason;
    std::optional<QString> command;

    QJsonObject toJson() const;
    static QuickAnswerApprovalRequest fromJson(const QJsonObject& object); // throws DecodingError

    friend bool operator==(const QuickAnswerApprovalRequest&, const QuickAnswerApprovalRequest&) = default;
};

enum class QuickAnswerApprovalDecision { allowOnce, decline };

struct QuickAnswerTurnEvent {
    enum class Kind {
        threadStarted,
        turnAccepted,
        delta,
        progress,
        rerouted,
        approvalRequested,
        completed,
        submissionStarted
    };
    Kind kind = Kind::submissionStarted;
    // threadStarted: the thread id; turnAccepted: the session id; delta: the text; rerouted: the
    // model answering; completed: the final text.
    QString text;
    std::optional<QString> turnID;                     // turnAccepted
    QuickAnswerProgressEvent progressEvent;            // progress
    std::optional<QuickAnswerApprovalRequest> request; // approvalRequested

    static QuickAnswerTurnEvent threadStarted(QString threadID) {
        return make(Kind::threadStarted, std::move(threadID));
    }
    static QuickAnswerTurnEvent turnAccepted(QString sessionID, std::optional<QString> turnID) {
        QuickAnswerTurnEvent e = make(Kind::turnAccepted, std::move(sessionID));
        e.turnID = std::move(turnID);
        return e;
    }
    static QuickAnswerTurnEvent delta(QString text) { return make(Kind::delta, std::move(text)); }
    static QuickAnswerTurnEvent progress(QuickAnswerProgressEvent event) {
        QuickAnswerTurnEvent e = make(Kind::progress, {});
        e.progressEvent = std::move(event);
        return e;
    }
    static QuickAnswerTurnEvent rerouted(QString toModel) { return make(Kind::rerouted, std::move(toModel)); }
    static QuickAnswerTurnEvent approvalRequested(QuickAnswerApprovalRequest request) {
        QuickAnswerTurnEvent e = make(Kind::approvalRequested, {});
        e.request = std::move(request);
        return e;
    }
    static QuickAnswerTurnEvent completed(QString text) { return make(Kind::completed, std::move(text)); }
    static QuickAnswerTurnEvent submissionStarted() { return make(Kind::submissionStarted, {}); }

    friend bool operator==(const QuickAnswerTurnEvent&, const QuickAnswerTurnEvent&) = default;

private:
    static QuickAnswerTurnEvent make(Kind kind, QString text) {
        QuickAnswerTurnEvent e;
        e.kind = kind;
        e.text = std::move(text);
        return e;
    }
};

// A turn's events: unbounded, in order, one consumer; ends after `completed`, or with an error
// that describes itself.
using QuickAnswerTurnStream = AsyncChannel<QuickAnswerTurnEvent>;

struct QuickAnswerAnswerAttribution {
    QuickAnswerModelSelection selection;
    std::optional<QString> reroutedFromModelID;

    // Reads a stored "provider:model[:effort]" key of an agent provider. A model id holding ":"
    // cannot be told from an effort: the text after the second ":" is read as the effort.
    static std::optional<QuickAnswerAnswerAttribution> fromScopedKey(const std::optional<QString>& scopedKey);

    QJsonObject toJson() const;
    static QuickAnswerAnswerAttribution fromJson(const QJsonObject& object); // throws DecodingError

    friend bool operator==(const QuickAnswerAnswerAttribution&, const QuickAnswerAnswerAttribution&) = default;
};

struct QuickAnswerHandoffTarget {
    enum class Kind { deepLink, terminalCommand };
    Kind kind = Kind::deepLink;
    QUrl url; // the link, or the file URL of the script

    friend bool operator==(const QuickAnswerHandoffTarget&, const QuickAnswerHandoffTarget&) = default;
};

struct ProviderConnectionState {
    enum class Kind { failed, detecting, connected, notInstalled, notSignedIn, noCompatibleModels };
    Kind kind = Kind::detecting;
    QString failure; // failed only

    static ProviderConnectionState failed(QString text) { return {Kind::failed, std::move(text)}; }
    static ProviderConnectionState of(Kind kind) { return {kind, {}}; }
    // The state an error proves: its own when it describes one, else `failed` with its code, or
    // with the first 120 characters of the description of any other error.
    static ProviderConnectionState fromError(const std::exception_ptr& error);

    friend bool operator==(const ProviderConnectionState& a, const ProviderConnectionState& b) {
        return a.kind == b.kind && (a.kind != Kind::failed || a.failure == b.failure);
    }
};

// The advice key shown under a provider's connection state; none while detecting or connected.
std::optional<QString> hintKey(QuickAnswerProviderID provider, const ProviderConnectionState& state);

// Every error of a bridge or of the provider framework: what to show, a stable code, and the
// connection state it proves, if any.
class QuickAnswerProviderErrorDescribing : public Error {
public:
    using Error::Error;
    virtual QString messageKey() const = 0;
    // What the user is shown: the localised text of messageKey(), filled where it has placeholders.
    // Show this, never the bare key's text.
    virtual QString localizedDescription() const;
    virtual QString code() const = 0;
    virtual std::optional<ProviderConnectionState> connectionState() const { return std::nullopt; }
};

// Raised when the chosen provider is switched off.
class QuickAnswerProviderRuntimeError : public QuickAnswerProviderErrorDescribing {
public:
    enum class Kind { providerDisabled };

    static QuickAnswerProviderRuntimeError providerDisabled(QuickAnswerProviderID provider) {
        return QuickAnswerProviderRuntimeError(Kind::providerDisabled, provider, toString(provider));
    }
    // A provider known only by the word an earlier answer was stored under, which this build
    // may not know.
    static QuickAnswerProviderRuntimeError providerDisabled(const QString& storedProvider) {
        return QuickAnswerProviderRuntimeError(Kind::providerDisabled,
                                               fromString<QuickAnswerProviderID>(storedProvider), storedProvider);
    }

    Kind kind() const { return kind_; }
    std::optional<QuickAnswerProviderID> provider() const { return provider_; }
    // What the user is shown (the description names the provider for the logs).
    QString localizedDescription() const override;
    QString messageKey() const override { return QStringLiteral("provider.error.disabled"); }
    QString code() const override { return QStringLiteral("provider_disabled"); }

    friend bool operator==(const QuickAnswerProviderRuntimeError& a, const QuickAnswerProviderRuntimeError& b) {
        return a.kind_ == b.kind_ && a.provider_ == b.provider_;
    }

private:
    QuickAnswerProviderRuntimeError(Kind kind, std::optional<QuickAnswerProviderID> provider, const QString& word);

    Kind kind_;
    std::optional<QuickAnswerProviderID> provider_;
};

// A local agent's bridge. Shared process-wide; every member may be called from any thread, and
// the synchronous ones never wait for a running turn's stream.
class QuickAnswerProviderBridging {
public:
    virtual ~QuickAnswerProviderBridging() = default;

    virtual QuickAnswerProviderID providerID() const = 0;
    // Installed, startable and signed in; throws otherwise.
    virtual QCoro::Task<void> connectionStatus() = 0;
    virtual QCoro::Task<QList<QuickAnswerModelOption>> modelOptions() = 0;
    // Returns at once; the turn runs in the background.
    virtual QuickAnswerTurnStream startTurn(QuickAnswerProviderTurnRequest request) = 0;
    virtual void cancelTurn(const QString& conversationID) = 0;
    // The consumer stopped reading the turn's stream before it ended. A bridge that runs the turn
    // as a task of its own ends that task as well, so the conversation is free again at once.
    virtual void abandonTurn(const QString& conversationID) { cancelTurn(conversationID); }
    virtual void forgetConversation(const QString& conversationID) = 0;
    virtual void resolveApproval(const QString& id, QuickAnswerApprovalDecision decision) = 0;
    // Ignores a selection of another provider.
    virtual QCoro::Task<void> setModel(QString conversationID, QuickAnswerModelSelection selection) = 0;
    virtual QCoro::Task<void> setApprovalMode(QString conversationID, QuickAnswerApprovalMode mode) = 0;
    virtual QCoro::Task<std::optional<QuickAnswerHandoffTarget>>
    handoffTarget(QString conversationID, QString sessionID, QuickAnswerModelSelection selection,
                  QuickAnswerApprovalMode approvalMode) = 0;
    virtual void shutdown() = 0;
};

// The one shared bridge of each agent provider, created on first demand by the factory the
// composition root installs. Any thread.
class QuickAnswerProviderBridges {
public:
    using Factory = std::function<std::shared_ptr<QuickAnswerProviderBridging>()>;

    // None for the backend, a provider switched off in the standard defaults, or one without a bridge.
    static std::shared_ptr<QuickAnswerProviderBridging> sharedBridge(QuickAnswerProviderID provider);
    // Every agent bridge in order, switched off or not, created when it does not exist yet.
    static void shutdownAllBridges();
    static void forgetConversationInAllBridges(const QString& conversationID);
    static void cancelTurnInAllBridges(const QString& conversationID);

    // How the provider's bridge is made; the bridge is made once, when first asked for.
    static void installFactory(QuickAnswerProviderID provider, Factory factory);
    // Puts a made bridge in place (or removes it, with null): for tests.
    static void install(QuickAnswerProviderID provider, std::shared_ptr<QuickAnswerProviderBridging> bridge);
};

} // namespace ostrel
