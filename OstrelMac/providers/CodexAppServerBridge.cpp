#include "providers/CodexAppServerBridge.h"

#include "foundation/AppLogger.h"
#include "foundation/Loc.h"
#include "foundation/StoreFolder.h"
#include "providers/AgentStandardError.h"
#include "providers/CursorAgentSupport.h"
#include "providers/OutsideAgentSessionFiles.h"
#include "runtime/AppPaths.h"
#include "runtime/CheckedNumbers.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

using Kind = CodexAppServerError::Kind;

void logAgent(AppLogger::Level level, const QString& action, AppLogger::Fields fields = {}) {
    fields.insert(u"action"_s, action);
    AppLogger::shared().log(level, AppLogger::Event::zoteroLaneAgent, fields);
}

Clock::Duration seconds(double s) { return Clock::fromSeconds(std::max(s, 0.0)); }

QString describe(Kind kind, const QString& payload, int status) {
    switch (kind) {
    case Kind::serverExited:
        return u"the Codex app-server exited with status "_s + QString::number(status) +
               (payload.isEmpty() ? QString() : u": "_s + payload);
    case Kind::requestTimedOut:
        return u"Codex did not answer "_s + payload + u" in time"_s;
    case Kind::protocolFailure:
        return u"Codex protocol failure: "_s + payload;
    case Kind::turnFailed:
        return u"the Codex turn failed: "_s + payload;
    case Kind::modelUnavailable:
        return u"the Codex model "_s + payload + u" is unavailable"_s;
    case Kind::notInstalled:
        return u"Codex is not installed"_s;
    case Kind::launchFailed:
        return u"Codex could not be started"_s;
    case Kind::notSignedIn:
        return u"Codex is not signed in"_s;
    case Kind::materialPreparationFailed:
        return u"the Codex material folder could not be prepared"_s;
    case Kind::serviceUnreachable:
        return u"Codex cannot reach its service: "_s + payload;
    case Kind::turnInFlight:
        return u"conversation already has a turn in flight"_s;
    }
    return {};
}

QJsonObject initializeParams() {
    return {
        {u"clientInfo"_s, QJsonObject{{u"name"_s, u"ostrel-mac"_s}, {u"title"_s, u"Ostrel"_s}, {u"version"_s, u"1"_s}}},
        {u"capabilities"_s, QJsonObject{{u"experimentalApi"_s, true}, {u"requestAttestation"_s, false}}}};
}

QJsonObject errorAnswer(const QJsonValue& id, int code, const QString& message) {
    return {{u"id"_s, id}, {u"error"_s, QJsonObject{{u"code"_s, code}, {u"message"_s, message}}}};
}

} // namespace

// ---- errors

CodexAppServerError::CodexAppServerError(Kind kind, QString payload, int status)
    : QuickAnswerProviderErrorDescribing(describe(kind, payload, status)), kind_(kind), payload_(std::move(payload)),
      status_(status) {}

QString CodexAppServerError::messageKey() const {
    switch (kind_) {
    case Kind::serverExited:
        return u"codex.error.serverExited"_s;
    case Kind::requestTimedOut:
        // A child that never answers its handshake, its thread or the start of a turn is stuck,
        // not slow: the question is not at fault.
        return payload_ == u"initialize" || payload_ == u"thread/start" || payload_ == u"thread/resume" ||
                       payload_ == u"turn/start"
                   ? u"codex.error.startupTimedOut"_s
                   : u"codex.error.timedOut"_s;
    case Kind::protocolFailure:
        return u"codex.error.protocolFailure"_s;
    case Kind::turnFailed:
        return u"codex.error.turnFailed"_s;
    case Kind::modelUnavailable:
        return u"codex.error.modelUnavailable"_s;
    case Kind::notInstalled:
        return u"codex.error.notInstalled"_s;
    case Kind::launchFailed:
        return u"codex.error.launchFailed"_s;
    case Kind::notSignedIn:
        return u"codex.error.notSignedIn"_s;
    case Kind::materialPreparationFailed:
        return u"codex.error.materialPreparationFailed"_s;
    case Kind::serviceUnreachable:
        return u"codex.error.serviceUnreachable"_s;
    case Kind::turnInFlight:
        return u"codex.error.turnInFlight"_s;
    }
    return {};
}

QString CodexAppServerError::code() const {
    switch (kind_) {
    case Kind::serverExited:
        return u"server_exited_"_s + QString::number(status_);
    case Kind::requestTimedOut:
        return u"timeout_"_s + payload_;
    case Kind::protocolFailure:
        return u"protocol_failure"_s;
    case Kind::turnFailed:
        return u"turn_failed"_s;
    case Kind::modelUnavailable:
        return u"model_unavailable"_s;
    case Kind::notInstalled:
        return u"not_installed"_s;
    case Kind::launchFailed:
        return u"launch_failed"_s;
    case Kind::notSignedIn:
        return u"not_signed_in"_s;
    case Kind::materialPreparationFailed:
        return u"material_preparation_failed"_s;
    case Kind::serviceUnreachable:
        return u"service_unreachable"_s;
    case Kind::turnInFlight:
        return u"turn_in_flight"_s;
    }
    return {};
}

std::optional<ProviderConnectionState> CodexAppServerError::connectionState() const {
    if (kind_ == Kind::notInstalled) return ProviderConnectionState::of(ProviderConnectionState::Kind::notInstalled);
    if (kind_ == Kind::notSignedIn) return ProviderConnectionState::of(ProviderConnectionState::Kind::notSignedIn);
    return std::nullopt;
}

QString CodexAppServerError::localizedDescription() const {
    const QString text = Loc::shared().t(messageKey());
    return kind_ == Kind::serverExited ? withExitReason(text, payload_) : text;
}

bool CodexAppServerError::isSignInMessage(const QString& message) {
    const QString lower = message.toLower();
    for (const char* phrase :
         {"not logged in", "not signed in", "logged out", "unauthenticated", "unauthorized", "codex login"})
        if (lower.contains(QLatin1String(phrase))) return true;
    return false;
}

CodexAppServerError CodexAppServerError::classified(const QString& modelID) const {
    if (kind_ != Kind::protocolFailure) return *this;
    const QString lower = payload_.toLower();
    if (lower.contains(u"model"_s)) {
        for (const char* phrase : {"not found", "unsupported", "unavailable", "unknown"})
            if (lower.contains(QLatin1String(phrase))) return modelUnavailable(modelID);
    }
    if (isSignInMessage(payload_)) return notSignedIn();
    return *this;
}

// ---- the bridge

CodexAppServerBridge::CodexAppServerBridge(Configuration configuration) : config_(std::move(configuration)) {
    if (!config_.clock) config_.clock = [] { return Clock::shared().uptime(); };
}

CodexAppServerBridge::~CodexAppServerBridge() { lifetime_.cancel(); }

std::shared_ptr<CodexAppServerBridge> CodexAppServerBridge::makeShared() {
    Configuration c;
    c.processFactory = [] { return std::make_unique<FoundationCodexProcessController>(); };
    c.executableResolver = &CodexAppServerExecutable::resolveDefault;
    c.workingDirectory = defaultWorkingDirectory();
    return std::make_shared<CodexAppServerBridge>(std::move(c));
}

std::shared_ptr<CodexAppServerBridge> CodexAppServerBridge::sharedPointer() {
    return ServiceRegistry::instance().resolveShared<CodexAppServerBridge>(&CodexAppServerBridge::makeShared);
}

CodexAppServerBridge& CodexAppServerBridge::shared() { return *sharedPointer(); }

QString CodexAppServerBridge::defaultWorkingDirectory() {
    return AppPaths::shared().applicationSupport() + QStringLiteral("/codex-quickanswer");
}

// ---- connection

QCoro::Task<CodexAppServerBridge::SessionPtr> CodexAppServerBridge::ensureSession() {
    auto self = shared_from_this();
    for (;;) {
        std::optional<TaskHandle<SessionPtr>> task;
        SessionPtr ready;
        {
            std::lock_guard guard(lock_);
            if (session_ && session_->isAlive && !bringUp_) {
                ready = session_;
            } else if (bringUp_) {
                task = *bringUp_;
            } else {
                std::weak_ptr<CodexAppServerBridge> weak = self;
                task = spawn([weak]() -> QCoro::Task<SessionPtr> {
                    auto bridge = weak.lock();
                    if (!bridge) throw CancellationError();
                    std::exception_ptr failure;
                    SessionPtr s;
                    try {
                        auto launch = bridge->launchSession();
                        s = co_await std::move(launch);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    {
                        std::lock_guard g(bridge->lock_);
                        bridge->bringUp_.reset();
                    }
                    if (failure) std::rethrow_exception(failure);
                    co_return s;
                });
                bringUp_ = *task;
            }
        }
        if (ready) co_return ready;
        auto waiting = task->value();
        SessionPtr s = co_await std::move(waiting);
        bool alive = false;
        {
            std::lock_guard guard(lock_);
            alive = s->isAlive;
        }
        if (!alive) throw CodexAppServerError::serverExited(-1);
        co_return s;
    }
}

QCoro::Task<CodexAppServerBridge::SessionPtr> CodexAppServerBridge::launchSession() {
    // Looked for off the GUI thread, which asks for the session in a turn: the search reads the
    // disk.
    auto resolving = GlobalQueues::utility().run(
        [resolver = config_.executableResolver]() -> std::optional<CodexAppServerExecutable> {
            try {
                return resolver();
            } catch (...) {
                return std::nullopt;
            }
        });
    const std::optional<CodexAppServerExecutable> found = co_await std::move(resolving);
    if (!found) throw CodexAppServerError::notInstalled();
    const CodexAppServerExecutable executable = *found;
    // Else the start fails there. Made off the GUI thread, which asks for the session in a turn.
    auto makeFolder = [folder = config_.workingDirectory] { return ensureStoreFolder(folder, u"agent materials"_s); };
    auto folderMade = GlobalQueues::utility().run(makeFolder);
    co_await std::move(folderMade);
    auto s = std::make_shared<Session>();
    s->controller = config_.processFactory();
    s->codexHome = codexHomeDirectory();

    CodexProcessSpecification spec;
    spec.executable = executable.executable;
    spec.arguments = executable.argumentPrefix;
    spec.arguments << u"app-server"_s;
    spec.currentDirectory = config_.workingDirectory;
    spec.environment = QProcessEnvironment::systemEnvironment();

    std::weak_ptr<CodexAppServerBridge> weak = shared_from_this();
    std::weak_ptr<Session> weakSession = s;
    try {
        s->controller->launch(
            spec,
            [weak, weakSession](const QByteArray& bytes) {
                auto bridge = weak.lock();
                auto session = weakSession.lock();
                if (bridge && session) bridge->handleStandardOutput(bytes, session);
            },
            [weak, weakSession](const QByteArray& bytes) {
                auto bridge = weak.lock();
                auto session = weakSession.lock();
                if (!bridge || !session) return;
                std::lock_guard guard(bridge->lock_);
                session->standardError.append(bytes);
            },
            [weak, weakSession](int status) {
                auto bridge = weak.lock();
                auto session = weakSession.lock();
                if (bridge && session) bridge->handleServerExit(status, session);
            });
    } catch (...) {
        throw CodexAppServerError::launchFailed();
    }
    {
        std::lock_guard guard(lock_);
        session_ = s;
    }
    QJsonValue result;
    try {
        auto handshake = send(u"initialize"_s, initializeParams(), s, 60);
        result = co_await std::move(handshake);
    } catch (...) {
        terminateSession(s);
        throw;
    }
    if (result.isObject()) {
        const QJsonObject info = result.toObject();
        const QJsonValue agent = info.value(u"userAgent"_s);
        const bool writerLocks = supportsWriterLocks(agent.isString() ? agent.toString() : QString());
        const QJsonValue home = info.value(u"codexHome"_s);
        std::lock_guard guard(lock_);
        s->supportsWriterLocks = writerLocks;
        if (home.isString() && home.toString().startsWith(u'/')) s->codexHome = home.toString();
    }
    s->controller->writeLine({{u"method"_s, u"initialized"_s}, {u"params"_s, QJsonObject()}});
    logAgent(AppLogger::Level::info, u"codex_app_server_ready"_s);
    co_return s;
}

QCoro::Task<QJsonValue> CodexAppServerBridge::send(QString method, QJsonObject params, SessionPtr s,
                                                   double timeoutSeconds, ReplyHandler onCancelledReply,
                                                   CancellationToken token) {
    qint64 id = 0;
    {
        std::lock_guard guard(lock_);
        if (!s->isAlive || s->isReleasing) throw CodexAppServerError::serverExited(-1);
        id = s->nextRequestID++;
    }
    // The first result wins: every path takes the request's entry out of `pending` under the
    // lock before it calls it, and the box is finished once.
    AsyncChannel<QJsonValue> box;
    const ReplyHandler resume = [box](Result result) {
        if (auto* error = std::get_if<std::exception_ptr>(&result)) {
            box.finish(*error);
        } else {
            box.send(std::get<QJsonValue>(result));
            box.finish();
        }
    };
    std::weak_ptr<CodexAppServerBridge> weak = shared_from_this();
    std::weak_ptr<Session> weakSession = s;
    auto take = [weak, weakSession, id]() -> ReplyHandler {
        auto bridge = weak.lock();
        auto session = weakSession.lock();
        if (!bridge || !session) return {};
        std::lock_guard guard(bridge->lock_);
        auto it = session->pending.find(id);
        if (it == session->pending.end()) return {};
        ReplyHandler handler = std::move(it->second);
        session->pending.erase(it);
        return handler;
    };
    TimerHandle timeout = Clock::shared().after(seconds(timeoutSeconds), nullptr, [weak, weakSession, take, method] {
        ReplyHandler handler = take();
        if (!handler) return;
        auto bridge = weak.lock();
        auto session = weakSession.lock();
        if (bridge && session) bridge->terminateSession(session);
        handler(std::make_exception_ptr(CodexAppServerError::requestTimedOut(method)));
    });
    auto registration = token.onCancel([weak, weakSession, id, onCancelledReply, timeoutSeconds] {
        auto bridge = weak.lock();
        auto session = weakSession.lock();
        if (!bridge || !session) return;
        ReplyHandler removed;
        bool drain = false;
        {
            std::lock_guard guard(bridge->lock_);
            auto it = session->pending.find(id);
            if (it != session->pending.end()) {
                removed = std::move(it->second);
                session->pending.erase(it);
                if (onCancelledReply && session->isAlive) {
                    session->pending[id] = onCancelledReply;
                    drain = true;
                }
            }
        }
        if (drain)
            Clock::shared().after(seconds(std::max(timeoutSeconds, 1.0)), nullptr, [weak, weakSession, id] {
                auto b = weak.lock();
                auto s = weakSession.lock();
                if (!b || !s) return;
                std::lock_guard guard(b->lock_);
                s->pending.erase(id);
            });
        if (removed) removed(std::make_exception_ptr(CancellationError()));
    });
    std::exception_ptr early;
    {
        std::lock_guard guard(lock_);
        if (!s->isAlive)
            early = std::make_exception_ptr(CodexAppServerError::serverExited(-1));
        else if (token.isCancelled())
            early = std::make_exception_ptr(CancellationError());
        else
            s->pending[id] = resume;
    }
    if (early)
        resume(early);
    else
        s->controller->writeLine({{u"id"_s, id}, {u"method"_s, method}, {u"params"_s, params}});
    std::optional<QJsonValue> value;
    try {
        value = co_await box.next();
    } catch (...) {
        timeout.cancel();
        throw;
    }
    timeout.cancel();
    co_return value.value_or(QJsonValue(QJsonValue::Undefined));
}

void CodexAppServerBridge::handleStandardOutput(const QByteArray& bytes, const SessionPtr& s) {
    QList<QByteArray> lines;
    bool overflowed = false;
    {
        std::lock_guard guard(lock_);
        if (s->framer.overflowed()) return;
        lines = s->framer.append(bytes);
        overflowed = s->framer.overflowed();
    }
    for (const QByteArray& line : lines) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) continue;
        handleMessage(doc.object(), s);
    }
    if (!overflowed) return;
    // A line past the cap: the stream can no longer be trusted, so the session ends and what
    // waited on it fails as a protocol failure.
    const QString reason = u"output line exceeds 16 MiB"_s;
    std::vector<ReplyHandler> handlers;
    std::vector<Listener> listeners;
    {
        std::lock_guard guard(lock_);
        if (!s->isAlive) return;
        for (auto& [id, handler] : s->pending) handlers.push_back(std::move(handler));
        s->pending.clear();
        for (auto& [id, listener] : s->listeners) listeners.push_back(listener);
    }
    logAgent(AppLogger::Level::warn, u"codex_app_server_line_too_long"_s);
    terminateSession(s);
    const auto failure = std::make_exception_ptr(CodexAppServerError::protocolFailure(reason));
    for (auto& listener : listeners) listener(u"ostrel/protocolFailure"_s, {{u"message"_s, reason}});
    for (auto& handler : handlers) handler(failure);
}

void CodexAppServerBridge::callListeners(const SessionPtr& s, const QString& method, const QJsonObject& params) {
    std::vector<Listener> listeners;
    {
        std::lock_guard guard(lock_);
        for (auto& [id, listener] : s->listeners) listeners.push_back(listener);
    }
    for (auto& listener : listeners) listener(method, params);
}

void CodexAppServerBridge::handleMessage(const QJsonObject& message, const SessionPtr& s) {
    const QJsonValue id = message.value(u"id"_s);
    const bool hasRawID = id.isDouble() || id.isString();
    const QJsonValue methodValue = message.value(u"method"_s);
    if (methodValue.isString() && !methodValue.toString().isEmpty()) {
        const QString method = methodValue.toString();
        const QJsonValue paramsValue = message.value(u"params"_s);
        const QJsonObject params = paramsValue.isObject() ? paramsValue.toObject() : QJsonObject();
        if (!hasRawID)
            callListeners(s, method, params);
        else
            handleServerRequest(id, method, params, s);
        return;
    }
    // Only a whole number names one of our requests; a fraction or a number past 64 bits matches
    // nothing (and is never cast into an integer it does not fit).
    const qint64 replyID = id.toInteger(-1);
    if (replyID < 1) return;
    ReplyHandler handler;
    {
        std::lock_guard guard(lock_);
        auto it = s->pending.find(replyID);
        if (it == s->pending.end()) return;
        handler = std::move(it->second);
        s->pending.erase(it);
    }
    if (const QJsonValue error = message.value(u"error"_s); error.isObject()) {
        const QJsonValue text = error.toObject().value(u"message"_s);
        handler(std::make_exception_ptr(
            CodexAppServerError::protocolFailure(text.isString() ? text.toString() : u"unknown error"_s)));
    } else {
        handler(message.value(u"result"_s));
    }
}

void CodexAppServerBridge::handleServerRequest(const QJsonValue& id, const QString& method, const QJsonObject& params,
                                               const SessionPtr& s) {
    QuickAnswerApprovalKind kind;
    if (method == u"item/commandExecution/requestApproval")
        kind = QuickAnswerApprovalKind::command;
    else if (method == u"item/fileChange/requestApproval")
        kind = QuickAnswerApprovalKind::fileChange;
    else if (method == u"item/permissions/requestApproval")
        kind = QuickAnswerApprovalKind::permissions;
    else {
        s->controller->writeLine(
            errorAnswer(id, -32601, u"Ostrel QuickAnswer does not implement this server-initiated request."_s));
        logAgent(AppLogger::Level::warn, u"codex_server_request_unsupported"_s, {{u"method"_s, method}});
        return;
    }
    const QJsonValue thread = params.value(u"threadId"_s);
    const QJsonValue turn = params.value(u"turnId"_s);
    if (!thread.isString() || thread.toString().isEmpty() || !turn.isString() || turn.toString().isEmpty()) {
        s->controller->writeLine(errorAnswer(id, -32602, u"Approval request is missing turn routing."_s));
        return;
    }
    const QString approvalID = newUuidUpper();
    const QJsonValue permissions = params.value(u"permissions"_s);
    PendingApproval approval{id, method, thread.toString(), turn.toString(),
                             permissions.isObject() ? permissions.toObject() : QJsonObject()};
    {
        std::lock_guard guard(lock_);
        if (!s->isAlive) return;
        s->pendingApprovals.insert(approvalID, approval);
    }
    QuickAnswerApprovalRequest request;
    request.id = approvalID;
    request.kind = kind;
    if (const QJsonValue reason = params.value(u"reason"_s); reason.isString())
        request.reason = trimmedWhitespaceAndNewlines(reason.toString());
    if (const QJsonValue command = params.value(u"command"_s);
        command.isString() && kind == QuickAnswerApprovalKind::command)
        request.command = command.toString();
    callListeners(
        s, u"ostrel/approvalRequested"_s,
        {{u"threadId"_s, approval.threadID}, {u"turnId"_s, approval.turnID}, {u"approval"_s, request.toJson()}});
}

void CodexAppServerBridge::handleServerExit(int status, const SessionPtr& s) {
    std::vector<Listener> listeners;
    std::vector<ReplyHandler> handlers;
    QString reason;
    {
        std::lock_guard guard(lock_);
        const bool wasAlive = s->isAlive;
        // A server that ended on its own before its first turn tells why on its standard error.
        if (wasAlive && !s->hasStartedTurn) reason = s->standardError.lastLine();
        s->isAlive = false;
        s->threadsByConversation.clear();
        s->pendingApprovals.clear();
        if (wasAlive)
            for (auto& [id, listener] : s->listeners) listeners.push_back(std::move(listener));
        s->listeners.clear();
        for (auto& [id, handler] : s->pending) handlers.push_back(std::move(handler));
        s->pending.clear();
        if (session_ == s) session_.reset();
        for (auto it = activeTurnIDs_.begin(); it != activeTurnIDs_.end();)
            it = it->session == s ? activeTurnIDs_.erase(it) : std::next(it);
    }
    logAgent(AppLogger::Level::warn, u"codex_app_server_exited"_s, {{u"status"_s, status}});
    for (auto& listener : listeners) listener(u"ostrel/serverExited"_s, {{u"status"_s, status}});
    const auto failure = std::make_exception_ptr(status == 127 ? CodexAppServerError::notInstalled()
                                                               : CodexAppServerError::serverExited(status, reason));
    for (auto& handler : handlers) handler(failure);
}

void CodexAppServerBridge::terminateSession(const SessionPtr& s) {
    {
        std::lock_guard guard(lock_);
        if (!s->isAlive) return;
        s->isAlive = false;
        if (session_ == s) session_.reset();
    }
    s->controller->terminate();
    handleServerExit(-1, s);
}

void CodexAppServerBridge::shutdown() {
    std::vector<SessionPtr> sessions;
    std::vector<TaskHandle<void>> runs;
    {
        std::lock_guard guard(lock_);
        if (session_) sessions.push_back(session_);
        for (const auto& weak : releasing_)
            if (auto s = weak.lock(); s && s->isAlive && s != session_) sessions.push_back(s);
        releasing_.clear();
        for (const auto& run : runTasks_) runs.push_back(run);
    }
    for (auto& run : runs) run.cancel();
    lifetime_.cancel();
    for (auto& s : sessions) {
        s->controller->closeStandardInput();
        terminateSession(s);
    }
}

bool CodexAppServerBridge::supportsWriterLocks(const QString& userAgent) {
    static const QRegularExpression version(QStringLiteral("/([0-9]+)\\.([0-9]+)\\.([0-9]+)"));
    const QRegularExpressionMatch match = version.match(userAgent);
    if (!match.hasMatch()) return false;
    bool majorOk = false, minorOk = false, patchOk = false;
    const qlonglong major = match.captured(1).toLongLong(&majorOk);
    const qlonglong minor = match.captured(2).toLongLong(&minorOk);
    match.captured(3).toLongLong(&patchOk);
    if (!majorOk || !minorOk || !patchOk) return false; // not three numbers
    return major > 0 || minor > 146;
}

std::optional<QuickAnswerExternalSession>
CodexAppServerBridge::codexExternalSession(const QJsonObject& thread, bool probeWriterLock, const QString& codexHome) {
    using enum QuickAnswerDestinationAvailability;
    const QJsonValue id = thread.value(u"id");
    if (!id.isString() || !isUuidText(id.toString())) return std::nullopt;
    const QString threadID = id.toString();
    if (thread.value(u"ephemeral").toBool(false)) return std::nullopt;
    const QJsonValue direct = thread.value(u"canAcceptDirectInput");
    if (direct.isBool() && !direct.toBool()) return std::nullopt;
    const QJsonValue cwdValue = thread.value(u"cwd");
    const auto cwd = cwdValue.isString() ? canonicalFilePath(cwdValue.toString()) : std::nullopt;
    if (!cwd) return std::nullopt;
    if (thread.value(u"parentThreadId").isString()) return std::nullopt;
    if (thread.value(u"source").isObject() && thread.value(u"source").toObject().contains(u"subAgent"))
        return std::nullopt;

    QString title;
    if (const QJsonValue name = thread.value(u"name"); name.isString() && !name.toString().isEmpty())
        title = name.toString();
    else if (const QJsonValue preview = thread.value(u"preview"); preview.isString())
        title = preview.toString();
    else
        title = QStringLiteral("Codex · ") + threadID.left(6);
    title = sanitizedSessionTitle(title);

    std::optional<QuickAnswerModelSelection> selection;
    if (const QJsonValue model = thread.value(u"model"); model.isString() && !model.toString().isEmpty()) {
        const QJsonValue effort = thread.value(u"reasoningEffort");
        selection = QuickAnswerModelSelection{QuickAnswerProviderID::codex, model.toString(), model.toString(),
                                              effort.isString() ? std::optional(effort.toString()) : std::nullopt};
    }
    const QJsonObject status = thread.value(u"status").toObject();
    const std::optional<QString> statusType =
        status.value(u"type").isString() ? std::optional(status.value(u"type").toString()) : std::nullopt;

    QuickAnswerDestinationAvailability availability = externalOwnerUnknown;
    if (!normalizedDirectoryPath(*cwd)) {
        availability = notResumable;
    } else if (statusType == u"active") {
        const QJsonArray flags = status.value(u"activeFlags").toArray();
        availability = flags.contains(QJsonValue(QStringLiteral("waitingOnApproval"))) ? approvalPending : busy;
    } else if (!probeWriterLock) {
        availability = externalOwnerUnknown;
    } else if ((direct.isBool() && direct.toBool()) || statusType == u"notLoaded") {
        const QString cliVersion = thread.value(u"cliVersion").toString();
        availability = supportsWriterLocks(QStringLiteral("codex/") + cliVersion)
                           ? codexThreadWriterLockAvailability(threadID, codexHome)
                           : externalOwnerUnknown;
    }
    const QJsonValue updated = thread.value(u"updatedAt");
    const auto updatedMs = updated.isDouble()
                               ? checked::toInt64(updated.toDouble() * 1000.0, 0, checked::kMaxEpochSeconds * 1000)
                               : std::nullopt;
    const QDateTime updatedAt = QDateTime::fromMSecsSinceEpoch(updatedMs.value_or(0), Qt::UTC);
    return QuickAnswerExternalSession{
        QuickAnswerExternalSession::Source::codex, threadID, title, *cwd, updatedAt, selection, availability};
}

CodexThreadPage CodexAppServerBridge::threadListPage(const QJsonValue& result, bool probeWriterLock,
                                                     const QString& codexHome) {
    const QJsonObject object = result.toObject();
    const QJsonValue data = object.value(u"data");
    auto noDirectory = [] {
        return CodexAppServerError::protocolFailure(QStringLiteral("thread/list returned no directory"));
    };
    if (object.isEmpty() || !data.isArray()) throw noDirectory();
    const QJsonArray threads = data.toArray();
    CodexThreadPage page;
    for (const auto& thread : threads) {
        if (!thread.isObject()) throw noDirectory();
    }
    for (const auto& thread : threads) {
        if (auto session = codexExternalSession(thread.toObject(), probeWriterLock, codexHome))
            page.sessions.append(std::move(*session));
    }
    if (const QJsonValue next = object.value(u"nextCursor"); next.isString() && !next.toString().isEmpty())
        page.nextCursor = next.toString();
    return page;
}

QString conversationFolderName(const QString& conversationID) { return sanitizedPathComponent(conversationID); }

} // namespace ostrel
