#include "providers/CursorAgentSupport.h"

#include "foundation/Loc.h"
#include "providers/AgentStandardError.h"
#include "providers/QuickAnswerApprovalCatalog.h"
#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Environment.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace ostrel {

namespace {

QString describe(CursorACPError::Kind kind, const QString& payload, int status) {
    using enum CursorACPError::Kind;
    switch (kind) {
    case processExited:
        return QStringLiteral("the Cursor agent exited with status %1").arg(status) +
               (payload.isEmpty() ? QString() : QStringLiteral(": ") + payload);
    case requestTimedOut:
        return QStringLiteral("the Cursor agent did not answer %1 in time").arg(payload);
    case protocolFailure:
        return QStringLiteral("Cursor protocol failure: %1").arg(payload);
    case turnFailed:
        return QStringLiteral("the Cursor turn ended with %1").arg(payload);
    case modelUnavailable:
        return QStringLiteral("the Cursor model %1 is unavailable").arg(payload);
    case notInstalled:
        return QStringLiteral("the Cursor agent is not installed");
    case launchFailed:
        return QStringLiteral("the Cursor agent could not start");
    case notSignedIn:
        return QStringLiteral("the Cursor agent is not signed in");
    case approvalModeUnsupported:
        return QStringLiteral("the approval mode has no Cursor tier");
    case sessionLoadFailed:
        return QStringLiteral("the Cursor agent could not load the session");
    case materialPreparationFailed:
        return QStringLiteral("the Cursor working folder could not be prepared");
    }
    return {};
}

QJsonObject emptyPermissions() {
    return QJsonObject{{QStringLiteral("allow"), QJsonArray()}, {QStringLiteral("deny"), QJsonArray()}};
}

QString trimmedLines(const QString& s) { return s.trimmed(); }

// Trims spaces and tabs only, keeping line breaks.
QString trimmedSpaces(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
    return s.mid(b, e - b);
}

} // namespace

CursorACPError::CursorACPError(Kind kind, QString payload, int status)
    : QuickAnswerProviderErrorDescribing(describe(kind, payload, status)), kind_(kind), payload_(std::move(payload)),
      status_(status) {}

QString CursorACPError::messageKey() const {
    using enum Kind;
    switch (kind_) {
    case processExited:
        return QStringLiteral("cursor.error.processExited");
    case requestTimedOut:
        // An agent that never answers its handshake is stuck, not slow: the question is not at fault.
        return payload_ == u"initialize" ? QStringLiteral("cursor.error.startupTimedOut")
                                         : QStringLiteral("cursor.error.timedOut");
    case protocolFailure:
        return QStringLiteral("cursor.error.protocolFailure");
    case turnFailed:
        return QStringLiteral("cursor.error.turnFailed");
    case modelUnavailable:
        return QStringLiteral("cursor.error.modelUnavailable");
    case notInstalled:
        return QStringLiteral("cursor.error.notInstalled");
    case launchFailed:
        return QStringLiteral("cursor.error.launchFailed");
    case notSignedIn:
        return QStringLiteral("cursor.error.notSignedIn");
    case approvalModeUnsupported:
        return QStringLiteral("cursor.error.approvalModeUnsupported");
    case sessionLoadFailed:
        return QStringLiteral("cursor.error.sessionLoadFailed");
    case materialPreparationFailed:
        return QStringLiteral("cursor.error.materialPreparationFailed");
    }
    return {};
}

QString CursorACPError::code() const {
    using enum Kind;
    switch (kind_) {
    case processExited:
        return QStringLiteral("process_exited_%1").arg(status_);
    case requestTimedOut:
        return QStringLiteral("timeout_") + payload_;
    case protocolFailure:
        return QStringLiteral("protocol_failure");
    case turnFailed:
        return QStringLiteral("turn_failed");
    case modelUnavailable:
        return QStringLiteral("model_unavailable");
    case notInstalled:
        return QStringLiteral("not_installed");
    case launchFailed:
        return QStringLiteral("launch_failed");
    case notSignedIn:
        return QStringLiteral("not_signed_in");
    case approvalModeUnsupported:
        return QStringLiteral("approval_mode_unsupported");
    case sessionLoadFailed:
        return QStringLiteral("session_load_failed");
    case materialPreparationFailed:
        return QStringLiteral("material_preparation_failed");
    }
    return {};
}

std::optional<ProviderConnectionState> CursorACPError::connectionState() const {
    if (kind_ == Kind::notInstalled) return ProviderConnectionState::of(ProviderConnectionState::Kind::notInstalled);
    if (kind_ == Kind::notSignedIn) return ProviderConnectionState::of(ProviderConnectionState::Kind::notSignedIn);
    return std::nullopt;
}

QString CursorACPError::localizedDescription() const {
    const QString text = Loc::shared().t(messageKey());
    return kind_ == Kind::processExited ? withExitReason(text, payload_) : text;
}

CursorPolicyTier cursorPolicyTier(const QuickAnswerApprovalMode& mode) {
    const auto option = QuickAnswerApprovalCatalog::catalog(QuickAnswerProviderID::cursor).option(mode);
    if (!option || option->unavailabilityKey) throw CursorACPError::of(CursorACPError::Kind::approvalModeUnsupported);
    if (option->nativeValue == u"allowlist") return CursorPolicyTier::ask;
    if (option->nativeValue == u"unrestricted") return CursorPolicyTier::full;
    throw CursorACPError::of(CursorACPError::Kind::approvalModeUnsupported);
}

QString sanitizedPathComponent(const QString& raw) {
    QString out;
    for (const char32_t c : raw.toUcs4()) {
        const bool keep = QChar::isLetterOrNumber(c) || QChar::isMark(c) || c == U'-' || c == U'_';
        if (keep)
            out += QString::fromUcs4(&c, 1);
        else
            out += u'_';
        if (out.toUcs4().size() >= 64) break;
    }
    return out.isEmpty() ? QStringLiteral("session") : out;
}

QString CursorWorkspaceLayout::catalogDirectory() const { return root + QStringLiteral("/catalog"); }
QString CursorWorkspaceLayout::policyDirectory(CursorPolicyTier tier) const {
    return root + QStringLiteral("/policy/") + toString(tier);
}
QString CursorWorkspaceLayout::conversationDirectory(const QString& conversationID) const {
    return root + QStringLiteral("/conversations/") + sanitizedPathComponent(conversationID);
}
QString CursorWorkspaceLayout::cliConfigPath() const { return root + QStringLiteral("/cli-config.json"); }

QByteArray CursorWorkspaceLayout::ruleFileContents(const QString& rulesText) {
    return QByteArrayLiteral("---\nalwaysApply: true\n---\n") + rulesText.toUtf8() + '\n';
}

static void makeFolder(const QString& path) {
    if (!AppPaths::ensureDirectory(path)) throw Error(QStringLiteral("cannot create %1").arg(path));
}

void CursorWorkspaceLayout::writeRuleFile(const QString& folder, const QString& rulesText) {
    const QString rules = folder + QStringLiteral("/.cursor/rules");
    makeFolder(rules);
    AtomicFileWriter::write(rules + u'/' + ruleFileName, ruleFileContents(rulesText));
}

void CursorWorkspaceLayout::preparePolicyFolders(const QString& rulesText) const {
    makeFolder(root);
    const QByteArray permissions =
        QJsonDocument(QJsonObject{{QStringLiteral("permissions"), emptyPermissions()}}).toJson(QJsonDocument::Indented);
    for (const CursorPolicyTier tier : cursorPolicyTiers) {
        const QString folder = policyDirectory(tier);
        makeFolder(folder + QStringLiteral("/.cursor/rules"));
        AtomicFileWriter::write(folder + QStringLiteral("/.cursor/cli.json"), permissions);
        writeRuleFile(folder, rulesText);
    }
    makeFolder(catalogDirectory());
}

void CursorWorkspaceLayout::writeCLIConfig() const {
    QJsonObject config;
    QFile file(cliConfigPath());
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) throw Error(QStringLiteral("cannot read %1").arg(file.fileName()));
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw Error(QStringLiteral("cli-config.json: %1").arg(parseError.errorString()));
        if (!doc.isObject()) throw CursorACPError::of(CursorACPError::Kind::materialPreparationFailed);
        config = doc.object();
    }
    config[QStringLiteral("approvalMode")] = QStringLiteral("allowlist");
    config[QStringLiteral("permissions")] = emptyPermissions();
    makeFolder(root);
    AtomicFileWriter::write(cliConfigPath(), QJsonDocument(config).toJson(QJsonDocument::Indented));
}

CursorAgentExecutable CursorAgentExecutable::resolve(const QString& home) {
    const auto isExecutable = [](const QString& path) {
        const QFileInfo info(path);
        return info.isFile() && info.isExecutable();
    };
    if (const auto overridden = Environment::shared().value(QStringLiteral("OSTREL_CURSOR_AGENT_PATH"));
        overridden && !overridden->isEmpty()) {
        if (isExecutable(*overridden)) return {*overridden, {}};
        throw CursorACPError::of(CursorACPError::Kind::notInstalled);
    }
    for (const QString& candidate :
         {home + QStringLiteral("/.local/bin/cursor-agent"), QStringLiteral("/usr/local/bin/cursor-agent")})
        if (isExecutable(candidate)) return {candidate, {}};
    if (isExecutable(QStringLiteral("/usr/bin/env")))
        return {QStringLiteral("/usr/bin/env"), {QStringLiteral("cursor-agent")}};
    throw CursorACPError::of(CursorACPError::Kind::notInstalled);
}

QStringList CursorAgentExecutable::arguments(CursorPolicyTier tier) const {
    QStringList args = argumentPrefix;
    if (tier == CursorPolicyTier::full) args << QStringLiteral("--force");
    args << QStringLiteral("acp");
    return args;
}

QStringList CursorAgentExecutable::statusArguments() const {
    return argumentPrefix + QStringList{QStringLiteral("status"), QStringLiteral("--format"), QStringLiteral("json")};
}

std::optional<bool> readCursorStatusOutput(const QByteArray& output) {
    const qsizetype brace = output.indexOf('{');
    if (brace < 0) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(output.mid(brace), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject object = doc.object();
    if (const QJsonValue v = object.value(QStringLiteral("isAuthenticated")); v.isBool()) return v.toBool();
    if (const QJsonValue v = object.value(QStringLiteral("status")); v.isString())
        return v.toString() == u"authenticated";
    return std::nullopt;
}

QList<QuickAnswerModelOption> parseCursorModelList(const QJsonObject& result) {
    QList<QuickAnswerModelOption> models;
    const QJsonValue modelsValue = result.value(QStringLiteral("models"));
    if (!modelsValue.isObject()) return models;
    const QJsonObject list = modelsValue.toObject();
    const QJsonValue current = list.value(QStringLiteral("currentModelId"));
    QSet<QString> taken;
    for (const QJsonValue& entryValue : list.value(QStringLiteral("availableModels")).toArray()) {
        if (!entryValue.isObject()) continue;
        const QJsonObject entry = entryValue.toObject();
        if (!entry.value(QStringLiteral("modelId")).isString()) continue;
        const QString id = trimmedLines(entry.value(QStringLiteral("modelId")).toString());
        if (id.isEmpty() || taken.contains(id)) continue;
        taken.insert(id);

        QuickAnswerModelOption option;
        option.providerID = QuickAnswerProviderID::cursor;
        option.id = id;
        const QString name = entry.value(QStringLiteral("name")).toString();
        option.displayName = name.isEmpty() ? id : name;
        option.inputModalities = {QStringLiteral("text"), QStringLiteral("image")};
        option.isDefault = current.isString() && current.toString() == id;

        const qsizetype open = id.indexOf(u'['), close = id.lastIndexOf(u']');
        const QString bracket = open >= 0 && close > open ? id.mid(open + 1, close - open - 1) : QString();
        QStringList pieces;
        for (const QString& piece : bracket.split(u',', Qt::SkipEmptyParts)) pieces << trimmedSpaces(piece);
        for (const QString& piece : pieces) {
            // Split at the first "=" only: a second one stays in the value.
            const qsizetype eq = piece.indexOf(u'=');
            QStringList kv;
            if (eq >= 0) {
                if (eq > 0) kv << piece.left(eq);
                if (eq + 1 < piece.size()) kv << piece.mid(eq + 1);
            }
            if (kv.size() == 2 && (kv[0] == u"effort" || kv[0] == u"reasoning")) {
                const QString effort = trimmedSpaces(kv[1]).toLower();
                if (!effort.isEmpty()) {
                    option.supportedEfforts = {effort};
                    option.defaultEffort = effort;
                }
                break;
            }
        }
        if (!bracket.isEmpty()) {
            option.summary = pieces.join(QStringLiteral(" \u00B7 "));
        }
        models << option;
    }
    return models;
}

} // namespace ostrel
