#include "quickanswer/ClaudeCodeSessionBridge.h"

#include "foundation/AppLogger.h"
#include "foundation/StoreFolder.h"
#include "providers/CursorAgentSupport.h"
#include "providers/ProviderProgressDecoders.h"
#include "providers/QuickAnswerApprovalCatalog.h"
#include "providers/QuickAnswerProviderChoice.h"
#include "runtime/AppPaths.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/ProcessLauncher.h"
#include "runtime/Text.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <unistd.h>

namespace ostrel {

using namespace Qt::StringLiterals;
using Kind = ClaudeCodeSessionError::Kind;

namespace {

void logAgent(AppLogger::Level level, const QString& action, AppLogger::Fields fields = {}) {
    fields.insert(u"action"_s, action);
    AppLogger::shared().log(level, AppLogger::Event::zoteroLaneAgent, fields);
}

Clock::Duration seconds(double s) { return Clock::fromSeconds(std::max(s, 0.0)); }

QByteArray lineOf(const QJsonObject& message) { return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n'; }

std::exception_ptr cancellation() { return std::make_exception_ptr(CancellationError()); }

QString normalisedMode(const QString& mode) { return mode == u"manual" ? u"default"_s : mode; }

// The reported mode must be a string naming the requested one ("manual" is "default").
bool confirmsPermissionMode(const QJsonValue& reported, const QString& requested) {
    return reported.isString() && normalisedMode(reported.toString()) == normalisedMode(requested);
}

QString permissionModeFor(const QuickAnswerApprovalMode& mode) {
    const auto option = QuickAnswerApprovalCatalog::catalog(QuickAnswerProviderID::claudeCode).option(mode);
    if (!option) throw QuickAnswerApprovalError::unsupported();
    if (option->unavailabilityKey) throw QuickAnswerApprovalError::unavailable(*option->unavailabilityKey);
    return option->nativeValue;
}

// The question as a text block, then each image as JPEG or PNG data; names and captions stay here.
QJsonObject userMessage(const QString& question, const QList<QuickAnswerProviderImage>& images) {
    static const QByteArray jpegMagic = QByteArrayLiteral("\xFF\xD8\xFF");
    QJsonArray content{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, question}}};
    for (const auto& image : images)
        content.append(QJsonObject{
            {u"type"_s, u"image"_s},
            {u"source"_s,
             QJsonObject{{u"type"_s, u"base64"_s},
                         {u"media_type"_s, image.data.startsWith(jpegMagic) ? u"image/jpeg"_s : u"image/png"_s},
                         {u"data"_s, QString::fromLatin1(image.data.toBase64())}}}});
    return {{u"type"_s, u"user"_s},
            {u"message"_s, QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, content}}},
            {u"parent_tool_use_id"_s, QJsonValue::Null}};
}

QJsonObject controlAnswer(const QString& requestID, const QJsonObject& response) {
    return {{u"type"_s, u"control_response"_s},
            {u"response"_s,
             QJsonObject{{u"subtype"_s, u"success"_s}, {u"request_id"_s, requestID}, {u"response"_s, response}}}};
}

QJsonObject denyAnswer(const QString& requestID, const QString& message) {
    return controlAnswer(requestID, {{u"behavior"_s, u"deny"_s}, {u"message"_s, message}});
}

std::optional<QString> nonEmptyString(const QJsonValue& value) {
    if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
    return value.toString();
}

QuickAnswerApprovalRequest approvalRequest(const QString& tool, const QJsonObject& input,
                                           const QJsonValue& description) {
    QuickAnswerApprovalRequest request;
    request.id = uuidUpper(QUuid::createUuid());
    if (tool == u"Bash") {
        request.kind = QuickAnswerApprovalKind::command;
        if (input.value(u"command"_s).isString()) request.command = input.value(u"command"_s).toString();
    } else if (tool == u"Edit" || tool == u"Write" || tool == u"MultiEdit" || tool == u"NotebookEdit") {
        request.kind = QuickAnswerApprovalKind::fileChange;
        if (input.value(u"file_path"_s).isString()) request.command = input.value(u"file_path"_s).toString();
    } else {
        request.kind = QuickAnswerApprovalKind::permissions;
    }
    const QString described = description.isString() ? description.toString().trimmed() : QString();
    if (!described.isEmpty())
        request.reason = described;
    else if (request.kind == QuickAnswerApprovalKind::permissions && !tool.trimmed().isEmpty())
        request.reason = tool.trimmed();
    return request;
}

bool isResultRecord(const QByteArray& line) {
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    return doc.isObject() && doc.object().value(u"type"_s).toString() == u"result";
}

} // namespace

// One turn: receives the child's non-control lines while attached to its session, turns them
// into events, and holds the turn's one outcome.
class ClaudeTurnCollector {
public:
    explicit ClaudeTurnCollector(QuickAnswerTurnStream stream)
        : stream(std::move(stream)), lastActivity(Clock::shared().uptime()) {}

    void handleLine(const QByteArray& line) {
        {
            std::lock_guard guard(lock);
            if (hasOutcome) return;
            lastActivity = Clock::shared().uptime();
        }
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject()) {
            const QJsonObject record = doc.object();
            QList<QuickAnswerProgressEvent> progress;
            {
                std::lock_guard guard(lock);
                if (!interruptFlag) progress = progressDecoder.decode(record);
                if (record.value(u"type"_s).toString() == u"system" && record.value(u"subtype"_s).toString() == u"init")
                    if (const auto model = nonEmptyString(record.value(u"model"_s))) resolvedModel = model;
            }
            for (auto& event : progress) stream.send(QuickAnswerTurnEvent::progress(std::move(event)));
        }
        QList<AgentEvent> events;
        std::exception_ptr failure;
        {
            std::lock_guard guard(lock);
            try {
                events = parser.consume(line + '\n');
            } catch (const ParserFailure& f) {
                failure = turnErrorLocked(f);
            }
        }
        if (failure) {
            finish(failure);
            return;
        }
        for (const AgentEvent& event : events) {
            switch (event.kind) {
            case AgentEvent::Kind::sessionStarted:
                if (onSessionID) onSessionID();
                break;
            case AgentEvent::Kind::delta:
                if (event.text.isEmpty()) break;
                {
                    std::lock_guard guard(lock);
                    text += event.text;
                }
                stream.send(QuickAnswerTurnEvent::delta(event.text));
                break;
            case AgentEvent::Kind::done:
                finish(nullptr);
                break;
            case AgentEvent::Kind::providerProgress:
            case AgentEvent::Kind::providerApproval:
                break;
            }
        }
    }

    // The first call wins; null is success.
    void finish(std::exception_ptr error) {
        {
            std::lock_guard guard(lock);
            if (hasOutcome) return;
            hasOutcome = true;
            outcome = std::move(error);
        }
        done.finish();
    }

    void emitApprovalRequest(QuickAnswerApprovalRequest request) {
        {
            std::lock_guard guard(lock);
            lastActivity = Clock::shared().uptime();
        }
        stream.send(QuickAnswerTurnEvent::approvalRequested(std::move(request)));
    }

    std::exception_ptr turnErrorLocked(const ParserFailure& failure) const {
        if (interruptFlag) return cancellation();
        if (failure.isAuthenticationFailure())
            return std::make_exception_ptr(ClaudeCodeSessionError::of(Kind::notSignedIn));
        if (failure.subtype() == u"error_max_budget_usd")
            return std::make_exception_ptr(ClaudeCodeSessionError::of(Kind::budgetExhausted));
        return std::make_exception_ptr(ClaudeCodeSessionError::turnFailed(failure.subtype().value_or(u"error"_s)));
    }

    QuickAnswerTurnStream stream;
    std::mutex lock;
    AgentStreamJSONParser parser;
    ClaudeQuickAnswerProgressDecoder progressDecoder;
    QString text;
    bool hasOutcome = false;
    std::exception_ptr outcome;
    AsyncChannel<bool> done; // finished with the outcome
    Clock::Duration lastActivity;
    bool interruptFlag = false;
    bool submitted = false; // the user message was written
    std::optional<QString> resolvedModel;
    std::function<void()> onSessionID;
    ClaudeCodeSessionBridge::SessionPtr session; // once attached
};

ClaudeCodeSessionBridge::ClaudeCodeSessionBridge(Configuration configuration) : config_(std::move(configuration)) {}

ClaudeCodeSessionBridge::~ClaudeCodeSessionBridge() {
    if (recycler_) recycler_->cancel();
}

QString ClaudeCodeSessionBridge::defaultWorkingDirectory() {
    return AppPaths::shared().applicationSupport() + u"/claude-quickanswer"_s;
}

std::shared_ptr<ClaudeCodeSessionBridge> ClaudeCodeSessionBridge::makeShared() {
    Configuration c;
    c.processFactory = &AgentProcessControlling::makeDefault;
    c.executableResolver = [] { return AgentExecutable::resolve(); };
    c.workingDirectory = defaultWorkingDirectory();
    c.desktopAvailability = [] {
        return ClaudeDesktopDeepLink::availability(ClaudeDesktopDeepLink::applicationPath());
    };
    return std::make_shared<ClaudeCodeSessionBridge>(std::move(c));
}

Clock::Duration ClaudeCodeSessionBridge::now() const { return Clock::shared().uptime(); }

QString ClaudeCodeSessionBridge::sessionFolder(const QString& conversationID) const {
    return config_.workingDirectory + u'/' + sanitizedPathComponent(conversationID);
}

AgentExecutable ClaudeCodeSessionBridge::resolveExecutable() const {
    try {
        return config_.executableResolver();
    } catch (...) {
        throw ClaudeCodeSessionError::of(Kind::notInstalled);
    }
}

QStringList ClaudeCodeSessionBridge::sessionArguments(const QString& sessionID, bool resumed, const QString& modelID,
                                                      const std::optional<QString>& effort,
                                                      const QString& permissionMode, const QString& systemPrompt,
                                                      bool mayBypassPermissions) {
    QStringList arguments{u"-p"_s,
                          u"--input-format"_s,
                          u"stream-json"_s,
                          u"--output-format"_s,
                          u"stream-json"_s,
                          u"--include-partial-messages"_s,
                          u"--verbose"_s,
                          u"--permission-prompt-tool"_s,
                          u"stdio"_s,
                          u"--setting-sources"_s,
                          u"user,project,local"_s,
                          u"--settings"_s,
                          u"{\"disableAllHooks\":true}"_s};
    arguments << (resumed ? u"--resume"_s : u"--session-id"_s) << sessionID;
    if (!modelID.isEmpty() && modelID != u"default") arguments << u"--model"_s << modelID;
    if (effort && !effort->isEmpty()) arguments << u"--effort"_s << *effort;
    arguments << u"--permission-mode"_s << permissionMode;
    if (mayBypassPermissions) arguments << u"--allow-dangerously-skip-permissions"_s;
    arguments << u"--append-system-prompt"_s << systemPrompt << u"--max-budget-usd"_s << u"6"_s << u"-n"_s
              << u"Ostrel QuickAnswer"_s;
    return arguments;
}

QStringList ClaudeCodeSessionBridge::probeArguments() {
    return {u"-p"_s,
            u"--input-format"_s,
            u"stream-json"_s,
            u"--output-format"_s,
            u"stream-json"_s,
            u"--include-partial-messages"_s,
            u"--verbose"_s,
            u"--permission-prompt-tool"_s,
            u"stdio"_s,
            u"--setting-sources"_s,
            QString(),
            u"--strict-mcp-config"_s,
            u"--mcp-config"_s,
            u"{\"mcpServers\":{}}"_s,
            u"--no-session-persistence"_s,
            u"--permission-mode"_s,
            u"default"_s};
}

std::optional<QuickAnswerModelOption> ClaudeCodeSessionBridge::claudeModelOption(const QJsonValue& element) {
    if (!element.isObject()) return std::nullopt;
    const QJsonObject o = element.toObject();
    if (!o.value(u"value"_s).isString()) return std::nullopt;
    const QString id = o.value(u"value"_s).toString().trimmed();
    if (id.isEmpty()) return std::nullopt;
    QuickAnswerModelOption option;
    option.providerID = QuickAnswerProviderID::claudeCode;
    option.id = id;
    for (const QJsonValue& effort : o.value(u"supportedEffortLevels"_s).toArray())
        if (effort.isString()) option.supportedEfforts << effort.toString();
    const QString name = nonEmptyString(o.value(u"displayName"_s)).value_or(id);
    if (o.value(u"supportsAutoMode"_s).isBool()) option.supportsAutoMode = o.value(u"supportsAutoMode"_s).toBool();
    option.resolvedModelID = nonEmptyString(o.value(u"resolvedModel"_s));
    option.summary = nonEmptyString(o.value(u"description"_s));
    option.displayName = QuickAnswerModelOption::makeDisplayName(name, id, option.resolvedModelID);
    option.inputModalities = {u"text"_s, u"image"_s};
    option.isDefault = id == u"default";
    option.effortIsOptional = true;
    return option;
}

std::optional<ClaudeCodeSessionBridge::Account> ClaudeCodeSessionBridge::claudeAccount(const QByteArray& output) {
    const qsizetype start = output.indexOf('{');
    if (start < 0) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(output.mid(start));
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    if (!o.value(u"loggedIn"_s).isBool()) return std::nullopt;
    Account account;
    account.isLoggedIn = o.value(u"loggedIn"_s).toBool();
    if (o.value(u"authMethod"_s).isString()) account.authMethod = o.value(u"authMethod"_s).toString();
    if (o.value(u"subscriptionType"_s).isString()) account.subscriptionType = o.value(u"subscriptionType"_s).toString();
    return account;
}

// ---- session processes

void ClaudeCodeSessionBridge::startChild(const SessionPtr& session, const AgentExecutable& executable,
                                         const QStringList& arguments, const QString& folder) {
    session->controller = config_.processFactory();
    AgentProcessControlling::LaunchRequest request;
    request.executable = executable.executablePath;
    request.arguments = executable.argumentPrefix + arguments;
    request.workingDirectory = folder;
    request.environment = claudeSessionEnvironment(QProcessEnvironment::systemEnvironment());
    std::weak_ptr<ClaudeCodeSessionBridge> weak = shared_from_this();
    std::weak_ptr<Session> weakSession = session;
    AgentProcessControlling::Callbacks callbacks;
    callbacks.onLine = [weak, weakSession](const QByteArray& line) {
        auto bridge = weak.lock();
        auto s = weakSession.lock();
        if (bridge && s) bridge->handleLine(line, s);
    };
    callbacks.onLineDropped = [weak, weakSession](qsizetype) {
        auto bridge = weak.lock();
        auto s = weakSession.lock();
        if (bridge && s) bridge->handleLineDropped(s);
    };
    callbacks.onStandardError = [weak, weakSession](const QByteArray& bytes) {
        auto bridge = weak.lock();
        auto s = weakSession.lock();
        if (!bridge || !s) return;
        std::lock_guard guard(bridge->lock_);
        s->standardError.append(bytes);
    };
    callbacks.onExit = [weak, weakSession](int status) {
        auto bridge = weak.lock();
        auto s = weakSession.lock();
        if (bridge && s) bridge->handleExit(status, s);
    };
    try {
        session->controller->launch(request, std::move(callbacks));
    } catch (...) {
        throw ClaudeCodeSessionError::of(Kind::launchFailed);
    }
}

QCoro::Task<ClaudeCodeSessionBridge::SessionPtr>
ClaudeCodeSessionBridge::ensureSession(QuickAnswerProviderTurnRequest request, CancellationToken token) {
    const QString permissionMode = permissionModeFor(request.approvalMode);
    const QString conversation = request.conversationID;
    for (;;) {
        SessionPtr existing;
        bool alive = false, releasing = false, restart = false, modelDiffers = false;
        {
            std::lock_guard guard(lock_);
            if (auto it = sessions_.find(conversation); it != sessions_.end()) {
                existing = it->second;
                alive = existing->isAlive;
                releasing = existing->isReleasing;
                if (!alive) sessions_.erase(it);
                restart = existing->needsRestart || existing->launchedEffort != request.effort ||
                          (existing->currentModelID != request.modelID && request.modelID == u"default");
                modelDiffers = existing->currentModelID != request.modelID;
            }
        }
        bool replace = false;
        if (existing && alive) {
            if (releasing || restart) {
                replace = true;
            } else {
                if (modelDiffers) {
                    bool failed = false;
                    try {
                        co_await setSessionModel(existing, request.modelID);
                    } catch (...) {
                        failed = true;
                    }
                    replace = failed;
                }
                if (!replace) {
                    bool modeDiffers = false;
                    {
                        std::lock_guard guard(lock_);
                        modeDiffers = existing->currentPermissionMode != permissionMode;
                    }
                    if (modeDiffers) co_await setSessionPermissionMode(existing, permissionMode);
                    co_return existing;
                }
            }
        }
        if (replace) {
            co_await releaseSession(existing);
            bool stillAlive = false;
            {
                std::lock_guard guard(lock_);
                stillAlive = existing->isAlive;
            }
            if (stillAlive) throw ClaudeCodeSessionError::requestTimedOut(u"release"_s);
        }

        QString sessionID;
        bool resumed = false;
        {
            std::lock_guard guard(lock_);
            sessionID = sessionIDsByConversation_.value(conversation);
        }
        if (sessionID.isEmpty() && request.resumeSessionID) sessionID = request.resumeSessionID->trimmed();
        resumed = !sessionID.isEmpty();
        if (!resumed) sessionID = uuidLower(QUuid::createUuid());

        AsyncMutex::Guard permit = co_await spawnPermit_.lock();
        if (token.isCancelled()) throw CancellationError();
        // Another turn of the conversation may have started its child while this one waited.
        bool startedMeanwhile = false;
        {
            std::lock_guard guard(lock_);
            if (auto it = sessions_.find(conversation); it != sessions_.end())
                startedMeanwhile = it->second->isAlive && !it->second->isReleasing;
        }
        if (startedMeanwhile) {
            permit.unlock();
            continue;
        }
        co_await makeRoom(conversation);
        SessionPtr session = co_await launchSession(conversation, sessionID, resumed, request.modelID, request.effort,
                                                    permissionMode, request.developerInstructions);
        co_return session;
    }
}

QCoro::Task<void> ClaudeCodeSessionBridge::makeRoom(QString conversationID) {
    SessionPtr candidate;
    int live = 0;
    {
        std::lock_guard guard(lock_);
        for (const auto& [conversation, s] : sessions_) {
            if (!s->isAlive || s->isReleasing) continue;
            ++live;
            if (conversation == conversationID || activeTurns_.contains(conversation)) continue;
            if (!candidate || s->lastActivity < candidate->lastActivity) candidate = s;
        }
    }
    if (live < config_.maximumLiveSessions) co_return;
    if (!candidate) throw ClaudeCodeSessionError::of(Kind::tooManyConversations);
    logAgent(AppLogger::Level::info, u"claude_session_recycled"_s, {{u"reason"_s, u"cap"_s}});
    co_await releaseSession(candidate);
    bool stillAlive = false;
    {
        std::lock_guard guard(lock_);
        stillAlive = candidate->isAlive;
    }
    if (stillAlive) throw ClaudeCodeSessionError::requestTimedOut(u"release"_s);
}

QCoro::Task<ClaudeCodeSessionBridge::SessionPtr>
ClaudeCodeSessionBridge::launchSession(QString conversationID, QString sessionID, bool resumed, QString modelID,
                                       std::optional<QString> effort, QString permissionMode,
                                       QString appendSystemPrompt) {
    const AgentExecutable executable = resolveExecutable();
    const QString folder = sessionFolder(conversationID);
    if (!ensureStoreFolder(folder, u"agent materials"_s))
        throw ClaudeCodeSessionError::of(Kind::materialPreparationFailed);
    auto session = std::make_shared<Session>();
    session->conversationID = conversationID;
    session->sessionID = sessionID;
    session->resumed = resumed;
    session->launchedEffort = effort;
    session->currentModelID = modelID;
    session->currentPermissionMode = permissionMode;
    session->lastActivity = now();
    startChild(
        session, executable,
        sessionArguments(sessionID, resumed, modelID, effort, permissionMode, appendSystemPrompt, ::geteuid() != 0),
        folder);
    {
        std::lock_guard guard(lock_);
        sessions_[conversationID] = session;
        if (resumed) sessionIDsByConversation_.insert(conversationID, sessionID);
    }
    ensureRecycler();
    QJsonObject response;
    std::exception_ptr failure;
    try {
        const QJsonObject none;
        auto initializing = sendControl(u"initialize"_s, none, session, config_.controlTimeout);
        response = co_await std::move(initializing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && !confirmsPermissionMode(response.value(u"current_permission_mode"_s), permissionMode))
        failure = std::make_exception_ptr(ClaudeCodeSessionError::permissionModeUnsupported(permissionMode));
    if (failure) {
        co_await releaseSession(session);
        std::rethrow_exception(failure);
    }
    logAgent(AppLogger::Level::info, u"claude_session_started"_s,
             {{u"resumed"_s, resumed}, {u"permission_mode"_s, permissionMode}});
    co_return session;
}

QCoro::Task<bool> ClaudeCodeSessionBridge::waitEnded(SessionPtr session, double timeout) {
    CancellationToken expiry;
    const TimerHandle timer = Clock::shared().after(seconds(timeout), nullptr, [expiry] { expiry.cancel(); });
    co_await session->ended.next(expiry);
    timer.cancel();
    bool ended = false;
    {
        std::lock_guard guard(lock_);
        ended = !session->isAlive;
    }
    co_return ended;
}

QCoro::Task<void> ClaudeCodeSessionBridge::releaseSession(SessionPtr session) {
    auto self = shared_from_this();
    bool alreadyGoing = false;
    {
        std::lock_guard guard(lock_);
        alreadyGoing = !session->isAlive || session->isReleasing;
        if (!alreadyGoing) session->isReleasing = true;
    }
    if (alreadyGoing) {
        co_await waitEnded(session, config_.releaseGracePeriod + 2);
        co_return;
    }
    denyPendingApprovals(session, u"released this session"_s);
    session->controller->closeStandardInput();
    const bool ended = co_await waitEnded(session, config_.releaseGracePeriod);
    if (ended) co_return;
    session->controller->terminate();
    co_await waitEnded(session, 2);
}

void ClaudeCodeSessionBridge::ensureRecycler() {
    std::lock_guard guard(lock_);
    if (recycler_) return;
    std::weak_ptr<ClaudeCodeSessionBridge> weak = shared_from_this();
    const double interval = config_.recyclerInterval;
    recycler_ = spawn([weak, interval](CancellationToken token) -> QCoro::Task<void> {
        for (;;) {
            bool stopped = false;
            try {
                co_await Clock::shared().sleep(seconds(interval), token);
            } catch (const CancellationError&) {
                stopped = true;
            }
            auto bridge = weak.lock();
            if (!bridge) co_return;
            co_await bridge->recycleIdleSessions();
            if (stopped) co_return;
        }
    });
}

QCoro::Task<void> ClaudeCodeSessionBridge::recycleIdleSessions() {
    auto self = shared_from_this();
    std::vector<SessionPtr> idle;
    {
        std::lock_guard guard(lock_);
        const Clock::Duration current = now();
        for (const auto& [conversation, s] : sessions_)
            if (s->isAlive && !s->isReleasing && !activeTurns_.contains(conversation) &&
                current - s->lastActivity >= seconds(config_.idleRecycleInterval))
                idle.push_back(s);
    }
    for (const SessionPtr& s : idle) {
        logAgent(AppLogger::Level::info, u"claude_session_recycled"_s, {{u"reason"_s, u"idle"_s}});
        co_await releaseSession(s);
    }
}

void ClaudeCodeSessionBridge::handleLine(const QByteArray& line, const SessionPtr& session) {
    if (const std::optional<AgentControlMessage> control = AgentControlMessage::parse(line)) {
        handleControlMessage(*control, session);
        return;
    }
    std::shared_ptr<ClaudeTurnCollector> turn;
    {
        std::lock_guard guard(lock_);
        session->lastActivity = now();
        session->sawTurnOutput = true;
        if (session->draining) {
            // The rest of an answer whose turn is over: never the next turn's.
            if (isResultRecord(line)) session->draining = false;
            return;
        }
        if (session->isAlive) turn = session->turn;
    }
    if (turn) turn->handleLine(line);
}

void ClaudeCodeSessionBridge::handleLineDropped(const SessionPtr& session) {
    std::shared_ptr<ClaudeTurnCollector> turn;
    {
        std::lock_guard guard(lock_);
        if (session->isAlive) turn = session->turn;
    }
    if (turn)
        turn->finish(std::make_exception_ptr(ClaudeCodeSessionError::protocolFailure(u"output line over 16 MiB"_s)));
}

void ClaudeCodeSessionBridge::handleExit(int status, const SessionPtr& session) {
    std::vector<Completion> completions;
    std::shared_ptr<ClaudeTurnCollector> turn;
    bool wasReleasing = false;
    qint64 stderrBytes = 0;
    std::exception_ptr error;
    {
        std::lock_guard guard(lock_);
        if (!session->isAlive) return;
        wasReleasing = session->isReleasing;
        session->isAlive = false;
        session->draining = false;
        for (auto& [id, completion] : session->pendingControl) completions.push_back(std::move(completion));
        session->pendingControl.clear();
        session->pendingApprovals.clear();
        if (!session->conversationID.isEmpty()) {
            auto it = sessions_.find(session->conversationID);
            if (it != sessions_.end() && it->second == session) sessions_.erase(it);
        }
        turn = std::move(session->turn);
        session->turn.reset();
        stderrBytes = session->standardError.byteCount();
        if (wasReleasing)
            error = cancellation();
        else if (status == 127)
            error = std::make_exception_ptr(ClaudeCodeSessionError::of(Kind::notInstalled));
        else if (!session->sawTurnOutput && session->resumed && status != 0)
            error = std::make_exception_ptr(ClaudeCodeSessionError::of(Kind::resumeFailed));
        else
            // A child that ended before saying anything tells why on its standard error.
            error = std::make_exception_ptr(ClaudeCodeSessionError::processExited(
                status, session->sawTurnOutput ? QString() : session->standardError.lastLine()));
    }
    logAgent(AppLogger::Level::info, u"claude_session_exited"_s,
             {{u"status"_s, status}, {u"stderr_bytes"_s, stderrBytes}});
    for (auto& completion : completions) completion(error);
    if (turn) turn->finish(error);
    session->ended.finish();
}

void ClaudeCodeSessionBridge::shutdown() {
    std::vector<SessionPtr> alive;
    {
        std::lock_guard guard(lock_);
        for (auto& [conversation, s] : sessions_)
            if (s->isAlive) {
                s->isReleasing = true;
                alive.push_back(s);
            }
    }
    for (auto& s : alive) {
        s->controller->closeStandardInput();
        s->controller->terminate();
    }
}

void ClaudeCodeSessionBridge::forgetConversation(const QString& conversationID) {
    cancelTurn(conversationID);
    SessionPtr session;
    {
        std::lock_guard guard(lock_);
        if (auto it = sessions_.find(conversationID); it != sessions_.end()) session = it->second;
    }
    if (!session) return;
    std::weak_ptr<ClaudeCodeSessionBridge> weak = shared_from_this();
    spawn([weak, session]() -> QCoro::Task<void> {
        if (auto bridge = weak.lock()) co_await bridge->releaseSession(session);
    });
}

// ---- the control channel

void ClaudeCodeSessionBridge::writeLine(const SessionPtr& session, const QJsonObject& message) {
    session->controller->writeLine(lineOf(message));
}

QCoro::Task<QJsonObject> ClaudeCodeSessionBridge::sendControl(QString subtype, QJsonObject payload, SessionPtr session,
                                                              double timeout, CancellationToken token) {
    auto self = shared_from_this();
    payload.insert(u"subtype"_s, subtype);
    const QString id = uuidUpper(QUuid::createUuid());
    AsyncChannel<ControlResult> box;
    bool sent = false;
    {
        std::lock_guard guard(lock_);
        if (session->isAlive && !token.isCancelled()) {
            session->pendingControl[id] = [box](ControlResult result) {
                box.send(std::move(result));
                box.finish();
            };
            sent = true;
        }
    }
    if (!sent) {
        if (token.isCancelled()) throw CancellationError();
        throw ClaudeCodeSessionError::processExited(-1);
    }
    std::weak_ptr<ClaudeCodeSessionBridge> weak = self;
    auto take = [weak, session, id]() -> Completion {
        auto bridge = weak.lock();
        if (!bridge) return {};
        std::lock_guard guard(bridge->lock_);
        auto it = session->pendingControl.find(id);
        if (it == session->pendingControl.end()) return {};
        Completion completion = std::move(it->second);
        session->pendingControl.erase(it);
        return completion;
    };
    const TimerHandle timer = Clock::shared().after(seconds(timeout), nullptr, [take, subtype] {
        if (Completion completion = take())
            completion(std::make_exception_ptr(ClaudeCodeSessionError::requestTimedOut(subtype)));
    });
    auto registration = token.onCancel([take] {
        if (Completion completion = take()) completion(cancellation());
    });
    writeLine(session, {{u"type"_s, u"control_request"_s}, {u"request_id"_s, id}, {u"request"_s, payload}});
    std::optional<ControlResult> result = co_await box.next();
    timer.cancel();
    if (!result) throw CancellationError();
    if (auto* error = std::get_if<std::exception_ptr>(&*result)) std::rethrow_exception(*error);
    co_return std::get<QJsonObject>(*result);
}

void ClaudeCodeSessionBridge::handleControlMessage(const AgentControlMessage& message, const SessionPtr& session) {
    switch (message.kind) {
    case AgentControlMessage::Kind::request:
        if (message.subtype == u"can_use_tool") {
            handleToolRequest(message.requestID, message.payload, session);
            return;
        }
        writeLine(session,
                  {{u"type"_s, u"control_response"_s},
                   {u"response"_s,
                    QJsonObject{{u"subtype"_s, u"error"_s},
                                {u"request_id"_s, message.requestID},
                                {u"error"_s, u"Ostrel QuickAnswer does not implement this control request."_s}}}});
        logAgent(AppLogger::Level::warn, u"claude_control_request_unsupported"_s, {{u"subtype"_s, message.subtype}});
        return;
    case AgentControlMessage::Kind::response: {
        Completion completion;
        {
            std::lock_guard guard(lock_);
            auto it = session->pendingControl.find(message.requestID);
            if (it == session->pendingControl.end()) return;
            completion = std::move(it->second);
            session->pendingControl.erase(it);
        }
        if (message.subtype == u"error")
            completion(std::make_exception_ptr(
                ClaudeCodeSessionError::protocolFailure(message.error.value_or(u"control request failed"_s))));
        else
            completion(message.payload);
        return;
    }
    case AgentControlMessage::Kind::cancelRequest: {
        std::lock_guard guard(lock_);
        auto& approvals = session->pendingApprovals;
        auto it = std::find_if(approvals.begin(), approvals.end(),
                               [&](const auto& entry) { return entry.second.requestID == message.requestID; });
        if (it != approvals.end()) approvals.erase(it);
        return;
    }
    }
}

void ClaudeCodeSessionBridge::handleToolRequest(const QString& requestID, const QJsonObject& request,
                                                const SessionPtr& session) {
    const QJsonValue toolValue = request.value(u"tool_name"_s);
    const QString tool = toolValue.isString() ? toolValue.toString() : QString();
    const QJsonObject input = request.value(u"input"_s).toObject();
    QuickAnswerApprovalRequest approval = approvalRequest(tool, input, request.value(u"description"_s));
    std::shared_ptr<ClaudeTurnCollector> turn;
    {
        std::lock_guard guard(lock_);
        if (session->isAlive && !session->isReleasing && session->turn) {
            std::lock_guard turnGuard(session->turn->lock);
            if (!session->turn->interruptFlag && !session->turn->hasOutcome) turn = session->turn;
        }
        if (turn) session->pendingApprovals.emplace_back(approval.id, PendingApproval{requestID, input});
    }
    if (!turn) {
        writeLine(session, denyAnswer(requestID, u"No Ostrel QuickAnswer turn is waiting for this action."_s));
        return;
    }
    turn->emitApprovalRequest(std::move(approval));
}

void ClaudeCodeSessionBridge::resolveApproval(const QString& id, QuickAnswerApprovalDecision decision) {
    SessionPtr owner;
    std::shared_ptr<ClaudeTurnCollector> turn;
    PendingApproval approval;
    {
        std::lock_guard guard(lock_);
        for (auto& [conversation, s] : sessions_) {
            if (!s->isAlive) continue;
            auto it = std::find_if(s->pendingApprovals.begin(), s->pendingApprovals.end(),
                                   [&](const auto& entry) { return entry.first == id; });
            if (it == s->pendingApprovals.end()) continue;
            approval = it->second;
            s->pendingApprovals.erase(it);
            owner = s;
            turn = s->turn;
            break;
        }
    }
    if (!owner) return;
    // The agent works on the answer from now: the time the user took to give it is not its
    // silence, or an answer given late would be cut off by the turn's idle watchdog moments later.
    if (turn) {
        std::lock_guard guard(turn->lock);
        turn->lastActivity = Clock::shared().uptime();
    }
    if (decision == QuickAnswerApprovalDecision::allowOnce)
        writeLine(owner, controlAnswer(approval.requestID,
                                       {{u"behavior"_s, u"allow"_s}, {u"updatedInput"_s, approval.input}}));
    else
        writeLine(owner, denyAnswer(approval.requestID, u"The user declined this action in Ostrel QuickAnswer."_s));
}

void ClaudeCodeSessionBridge::denyPendingApprovals(const SessionPtr& session, const QString& reason) {
    std::vector<std::pair<QString, PendingApproval>> taken;
    {
        std::lock_guard guard(lock_);
        taken.swap(session->pendingApprovals);
    }
    for (const auto& [id, approval] : taken)
        writeLine(session, denyAnswer(approval.requestID,
                                      u"Ostrel QuickAnswer "_s + reason + u"; the action was not approved."_s));
}

QCoro::Task<void> ClaudeCodeSessionBridge::setSessionModel(SessionPtr session, QString modelID) {
    QJsonObject payload{{u"model"_s, modelID}};
    auto setting = sendControl(u"set_model"_s, payload, session, config_.controlTimeout);
    co_await std::move(setting);
    std::lock_guard guard(lock_);
    session->currentModelID = modelID;
    session->currentPermissionMode.clear();
}

QCoro::Task<void> ClaudeCodeSessionBridge::setSessionPermissionMode(SessionPtr session, QString mode) {
    QJsonObject payload{{u"mode"_s, mode}};
    QJsonObject response;
    std::exception_ptr failure;
    try {
        auto setting = sendControl(u"set_permission_mode"_s, payload, session, config_.controlTimeout);
        response = co_await std::move(setting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const ClaudeCodeSessionError& e) {
            if (e.kind() == Kind::protocolFailure) throw ClaudeCodeSessionError::permissionModeUnsupported(mode);
            std::lock_guard guard(lock_);
            session->needsRestart = true;
            throw;
        }
    }
    if (!confirmsPermissionMode(response.value(u"mode"_s), mode)) {
        {
            std::lock_guard guard(lock_);
            session->needsRestart = true;
        }
        co_await releaseSession(session);
        throw ClaudeCodeSessionError::permissionModeUnsupported(mode);
    }
    std::lock_guard guard(lock_);
    session->currentPermissionMode = mode;
}

void ClaudeCodeSessionBridge::sendInterrupt(const SessionPtr& session) {
    std::weak_ptr<ClaudeCodeSessionBridge> weak = shared_from_this();
    spawn([weak, session]() -> QCoro::Task<void> {
        auto bridge = weak.lock();
        if (!bridge) co_return;
        try {
            const QJsonObject none;
            auto interrupting = bridge->sendControl(u"interrupt"_s, none, session, bridge->config_.interruptTimeout);
            co_await std::move(interrupting);
        } catch (...) {
        }
    });
}

QCoro::Task<void> ClaudeCodeSessionBridge::setModel(QString conversationID, QuickAnswerModelSelection selection) {
    if (selection.providerID != QuickAnswerProviderID::claudeCode) co_return;
    SessionPtr session;
    bool send = false;
    {
        std::lock_guard guard(lock_);
        auto it = sessions_.find(conversationID);
        if (it != sessions_.end() && it->second->isAlive && !it->second->isReleasing) {
            session = it->second;
            if (selection.effort != session->launchedEffort || selection.modelID == u"default")
                session->needsRestart = true;
            else
                send = session->currentModelID != selection.modelID;
        }
    }
    if (!send) co_return;
    bool failed = false;
    try {
        co_await setSessionModel(session, selection.modelID);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        std::lock_guard guard(lock_);
        session->needsRestart = true;
    }
}

QCoro::Task<void> ClaudeCodeSessionBridge::setApprovalMode(QString conversationID, QuickAnswerApprovalMode mode) {
    const QString permissionMode = permissionModeFor(mode);
    SessionPtr session;
    {
        std::lock_guard guard(lock_);
        auto it = sessions_.find(conversationID);
        if (it != sessions_.end() && it->second->isAlive && !it->second->isReleasing &&
            it->second->currentPermissionMode != permissionMode)
            session = it->second;
    }
    if (!session) co_return;
    co_await setSessionPermissionMode(session, permissionMode);
}

QCoro::Task<QuickAnswerMCPStatus> ClaudeCodeSessionBridge::mcpStatus(QString conversationID) {
    SessionPtr session;
    {
        std::lock_guard guard(lock_);
        auto it = sessions_.find(conversationID);
        if (it != sessions_.end() && it->second->isAlive && !it->second->isReleasing) session = it->second;
    }
    if (!session) co_return QuickAnswerMCPStatus::unknown();
    const QJsonObject none;
    auto asking = sendControl(u"mcp_status"_s, none, session, config_.interruptTimeout);
    const QJsonObject response = co_await std::move(asking);
    bool current = false;
    {
        std::lock_guard guard(lock_);
        auto it = sessions_.find(conversationID);
        current = it != sessions_.end() && it->second == session && session->isAlive && !session->isReleasing;
    }
    if (!current) co_return QuickAnswerMCPStatus::unknown();
    co_return QuickAnswerMCPStatus::fromMcpServersJSON(response);
}

// ---- turns

QuickAnswerTurnStream ClaudeCodeSessionBridge::startTurn(QuickAnswerProviderTurnRequest request) {
    QuickAnswerTurnStream stream;
    auto collector = std::make_shared<ClaudeTurnCollector>(stream);
    {
        std::lock_guard guard(lock_);
        if (activeTurns_.contains(request.conversationID)) {
            stream.finish(std::make_exception_ptr(
                ClaudeCodeSessionError::protocolFailure(u"conversation already has a turn in flight"_s)));
            return stream;
        }
        activeTurns_.insert(request.conversationID, collector);
    }
    std::weak_ptr<ClaudeCodeSessionBridge> weak = shared_from_this();
    spawn([weak, request = std::move(request), collector](CancellationToken token) -> QCoro::Task<void> {
        auto bridge = weak.lock();
        if (!bridge) {
            collector->stream.finish(cancellation());
            co_return;
        }
        std::exception_ptr failure;
        try {
            co_await bridge->runTurn(request, collector, token);
        } catch (...) {
            failure = std::current_exception();
        }
        QString text;
        SessionPtr session;
        std::optional<QString> model;
        {
            std::lock_guard guard(collector->lock);
            if (failure && (token.isCancelled() || collector->interruptFlag)) failure = cancellation();
            text = collector->text;
            session = collector->session;
            model = collector->resolvedModel;
        }
        if (!failure && model && session)
            logAgent(AppLogger::Level::info, u"claude_turn_completed"_s,
                     {{u"model"_s, *model}, {u"resumed"_s, session->resumed}});
        // The conversation is free before its stream ends, so an answer's end can start the next.
        bridge->closeTurn(collector, session, request.conversationID);
        if (failure) {
            collector->stream.finish(failure);
        } else {
            collector->stream.send(QuickAnswerTurnEvent::completed(text));
            collector->stream.finish();
        }
    });
    return stream;
}

QCoro::Task<void> ClaudeCodeSessionBridge::runTurn(QuickAnswerProviderTurnRequest request,
                                                   std::shared_ptr<ClaudeTurnCollector> collector,
                                                   CancellationToken token) {
    auto stopIfCancelled = [&] {
        token.checkCancelled();
        std::lock_guard guard(collector->lock);
        if (collector->interruptFlag) throw CancellationError();
    };
    stopIfCancelled();
    SessionPtr session = co_await ensureSession(request, token);
    stopIfCancelled();
    {
        std::lock_guard guard(lock_);
        if (activeTurns_.value(request.conversationID) != collector) throw CancellationError();
    }
    std::weak_ptr<ClaudeCodeSessionBridge> weak = shared_from_this();
    std::weak_ptr<Session> weakSession = session;
    std::weak_ptr<ClaudeTurnCollector> weakCollector = collector;
    collector->onSessionID = [weak, weakSession, weakCollector] {
        auto bridge = weak.lock();
        auto s = weakSession.lock();
        auto c = weakCollector.lock();
        if (!bridge || !s || !c) return;
        bool report = false;
        {
            std::lock_guard guard(bridge->lock_);
            if (!s->reportedSessionID) {
                bridge->sessionIDsByConversation_.insert(s->conversationID, s->sessionID);
                s->reportedSessionID = true;
                report = true;
            }
        }
        if (report) c->stream.send(QuickAnswerTurnEvent::threadStarted(s->sessionID));
    };
    const QJsonObject message = userMessage(request.question, request.images);
    {
        std::lock_guard guard(lock_);
        std::lock_guard turnGuard(collector->lock);
        if (token.isCancelled() || collector->interruptFlag) throw CancellationError();
        session->turn = collector;
        session->lastActivity = now();
        collector->session = session;
    }
    collector->stream.send(QuickAnswerTurnEvent::submissionStarted());
    {
        // A cancel that came while the submission was announced still keeps the question back.
        std::lock_guard guard(collector->lock);
        if (token.isCancelled() || collector->interruptFlag) throw CancellationError();
        collector->submitted = true;
    }
    writeLine(session, message);

    CancellationToken watchdogToken;
    spawn([weak, weakCollector, session, watchdogToken]() -> QCoro::Task<void> {
        if (auto bridge = weak.lock()) co_await bridge->watchTurn(weakCollector, session, watchdogToken);
    });
    const QString conversation = request.conversationID;
    auto registration = token.onCancel([weak, weakCollector, conversation] {
        if (auto bridge = weak.lock()) bridge->cancelTurn(conversation);
        if (auto c = weakCollector.lock()) c->finish(cancellation());
    });
    co_await collector->done.next();
    watchdogToken.cancel();
    std::exception_ptr outcome;
    {
        std::lock_guard guard(collector->lock);
        outcome = collector->outcome;
    }
    if (outcome) std::rethrow_exception(outcome);
}

QCoro::Task<void> ClaudeCodeSessionBridge::watchTurn(std::weak_ptr<ClaudeTurnCollector> weakCollector,
                                                     SessionPtr session, CancellationToken token) {
    try {
        for (;;) {
            co_await Clock::shared().sleep(std::chrono::milliseconds(200), token);
            auto collector = weakCollector.lock();
            if (!collector) co_return;
            bool alive = false;
            {
                std::lock_guard guard(lock_);
                alive = session->isAlive;
            }
            if (!alive) {
                collector->finish(std::make_exception_ptr(ClaudeCodeSessionError::processExited(-1)));
                co_return;
            }
            bool idle = false;
            {
                std::lock_guard guard(collector->lock);
                idle = now() - collector->lastActivity >= seconds(config_.turnIdleTimeout);
            }
            if (!idle) continue;
            {
                std::lock_guard guard(lock_);
                if (session->turn == collector) session->turn.reset();
            }
            co_await releaseSession(session);
            collector->finish(std::make_exception_ptr(ClaudeCodeSessionError::requestTimedOut(u"turn"_s)));
            co_return;
        }
    } catch (const CancellationError&) {
    }
}

void ClaudeCodeSessionBridge::closeTurn(const std::shared_ptr<ClaudeTurnCollector>& collector,
                                        const SessionPtr& session, const QString& conversationID) {
    bool drain = false;
    {
        std::lock_guard guard(lock_);
        if (activeTurns_.value(conversationID) == collector) activeTurns_.remove(conversationID);
        if (session) {
            if (session->turn == collector) session->turn.reset();
            session->lastActivity = now();
            std::lock_guard turnGuard(collector->lock);
            // Ended before the child finished the answer: its rest must not reach the next turn.
            if (collector->submitted && !collector->parser.reachedTerminal && session->isAlive &&
                !session->isReleasing) {
                session->draining = true;
                drain = true;
            }
        }
    }
    if (!session) return;
    denyPendingApprovals(session, u"turn ended"_s);
    if (!drain) return;
    std::weak_ptr<ClaudeCodeSessionBridge> weak = shared_from_this();
    std::weak_ptr<Session> weakSession = session;
    Clock::shared().after(seconds(config_.drainTimeout), nullptr, [weak, weakSession] {
        auto bridge = weak.lock();
        auto s = weakSession.lock();
        if (!bridge || !s) return;
        {
            std::lock_guard guard(bridge->lock_);
            if (!s->draining || !s->isAlive) return;
        }
        logAgent(AppLogger::Level::info, u"claude_session_recycled"_s, {{u"reason"_s, u"drain"_s}});
        spawn([bridge, s]() -> QCoro::Task<void> { co_await bridge->releaseSession(s); });
    });
}

void ClaudeCodeSessionBridge::cancelTurn(const QString& conversationID) {
    std::shared_ptr<ClaudeTurnCollector> collector;
    SessionPtr session;
    bool attached = false;
    {
        std::lock_guard guard(lock_);
        collector = activeTurns_.value(conversationID);
        if (!collector) return;
        if (auto it = sessions_.find(conversationID); it != sessions_.end()) session = it->second;
        {
            std::lock_guard turnGuard(collector->lock);
            if (collector->interruptFlag) return;
            collector->interruptFlag = true;
        }
        attached = session && session->isAlive && session->turn == collector;
        if (!attached) {
            // Not yet on its child: the turn ends here and its question is never written.
            activeTurns_.remove(conversationID);
        }
    }
    if (!attached) {
        collector->finish(cancellation());
        collector->stream.finish(cancellation());
        return;
    }
    denyPendingApprovals(session, u"cancelled"_s);
    sendInterrupt(session);
    // A child that does not stop its answer in time loses the turn: it ends as cancelled, and the
    // session drains what the child still writes.
    std::weak_ptr<ClaudeTurnCollector> weakCollector = collector;
    Clock::shared().after(seconds(config_.interruptTimeout), nullptr, [weakCollector] {
        if (auto c = weakCollector.lock()) c->finish(cancellation());
    });
}

// ---- account, catalog and hand-off

QCoro::Task<std::pair<int, QByteArray>> ClaudeCodeSessionBridge::runOneShot(AgentExecutable executable,
                                                                            QStringList arguments, double timeout) {
    ensureStoreFolder(config_.workingDirectory, u"agent materials"_s); // else the start fails there
    const QProcessEnvironment environment = claudeSessionEnvironment(QProcessEnvironment::systemEnvironment());
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(seconds(timeout));
    const QString folder = config_.workingDirectory;
    const QStringList all = executable.argumentPrefix + arguments;
    auto job = runOn(GlobalQueues::utility().executor(), [executable, all, limit, environment, folder] {
        return ProcessLauncher::runToCompletion(executable.executablePath, all, limit, {}, environment, folder, true);
    });
    const ProcessLauncher::RunResult run = co_await std::move(job);
    if (run.launchError) throw ClaudeCodeSessionError::of(Kind::launchFailed);
    if (run.timedOut) throw ClaudeCodeSessionError::requestTimedOut(arguments.isEmpty() ? u"one-shot"_s : arguments[0]);
    co_return std::pair(run.exitCode.value_or(run.signal.value_or(-1)), run.standardOutput);
}

QCoro::Task<void> ClaudeCodeSessionBridge::connectionStatus() {
    const AgentExecutable executable = resolveExecutable();
    QStringList arguments{u"auth"_s, u"status"_s, u"--json"_s};
    auto run = runOneShot(executable, arguments, config_.statusTimeout);
    const std::pair<int, QByteArray> ran = co_await std::move(run);
    const int status = ran.first;
    const QByteArray& output = ran.second;
    if (status == 127) throw ClaudeCodeSessionError::of(Kind::notInstalled);
    const std::optional<Account> account = claudeAccount(output);
    if (account && account->isLoggedIn) co_return;
    if (account || status != 0) throw ClaudeCodeSessionError::of(Kind::notSignedIn);
    throw ClaudeCodeSessionError::protocolFailure(u"auth status returned no JSON object"_s);
}

QCoro::Task<QList<QuickAnswerModelOption>> ClaudeCodeSessionBridge::modelOptions() {
    auto self = shared_from_this();
    std::optional<QList<QuickAnswerModelOption>> cached;
    {
        std::lock_guard guard(lock_);
        if (catalogCache_ && now() - catalogCache_->first < seconds(config_.catalogCacheInterval))
            cached = catalogCache_->second;
    }
    if (cached) co_return *cached;
    const AgentExecutable executable = resolveExecutable();
    ensureStoreFolder(config_.workingDirectory, u"agent materials"_s); // else the start fails there
    auto probe = std::make_shared<Session>();
    probe->sessionID = u"catalog-probe"_s;
    probe->currentPermissionMode = u"default"_s;
    probe->lastActivity = now();
    startChild(probe, executable, probeArguments(), config_.workingDirectory);
    QJsonObject response;
    std::exception_ptr failure;
    try {
        const QJsonObject none;
        auto initializing = sendControl(u"initialize"_s, none, probe, config_.controlTimeout);
        response = co_await std::move(initializing);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await releaseSession(probe);
    if (failure) std::rethrow_exception(failure);
    QList<QuickAnswerModelOption> models;
    for (const QJsonValue& element : response.value(u"models"_s).toArray())
        if (auto option = claudeModelOption(element)) models << *option;
    {
        std::lock_guard guard(lock_);
        catalogCache_ = std::pair(now(), models);
    }
    co_return models;
}

QCoro::Task<std::optional<QuickAnswerHandoffTarget>>
ClaudeCodeSessionBridge::handoffTarget(QString conversationID, QString sessionID, QuickAnswerModelSelection selection,
                                       QuickAnswerApprovalMode approvalMode) {
    auto self = shared_from_this();
    if (selection.providerID != QuickAnswerProviderID::claudeCode) co_return std::nullopt;
    const QString id = sessionID.trimmed();
    if (QUuid::fromString(id).isNull())
        throw ClaudeCodeSessionError::protocolFailure(u"invalid persisted session id"_s);
    SessionPtr running;
    {
        std::lock_guard guard(lock_);
        if (auto it = sessions_.find(conversationID);
            it != sessions_.end() && it->second->sessionID != id && it->second->isAlive)
            running = it->second;
    }
    auto stillAlive = [this](const SessionPtr& s) {
        std::lock_guard guard(lock_);
        return s->isAlive;
    };
    if (running) {
        co_await releaseSession(running);
        if (stillAlive(running)) throw ClaudeCodeSessionError::requestTimedOut(u"handoff_release"_s);
    }
    {
        std::lock_guard guard(lock_);
        sessionIDsByConversation_.insert(conversationID, id);
    }
    QuickAnswerProviderTurnRequest request;
    request.conversationID = conversationID;
    request.modelID = selection.modelID;
    request.effort = selection.effort;
    request.approvalMode = approvalMode;
    request.resumeSessionID = id;
    request.developerInstructions = developerInstructions(QuickAnswerProviderID::claudeCode);
    SessionPtr session = co_await ensureSession(request);
    co_await releaseSession(session);
    if (stillAlive(session)) throw ClaudeCodeSessionError::requestTimedOut(u"handoff_release"_s);

    const ClaudeDesktopDeepLink::Availability availability =
        config_.desktopAvailability ? config_.desktopAvailability() : ClaudeDesktopDeepLink::Availability{};
    if (availability.kind == ClaudeDesktopDeepLink::Availability::Kind::desktop) {
        const std::optional<QUrl> link = ClaudeDesktopDeepLink::resumeURL(id);
        if (!link) throw ClaudeCodeSessionError::protocolFailure(u"invalid persisted session id"_s);
        const QuickAnswerHandoffTarget target{QuickAnswerHandoffTarget::Kind::deepLink, *link};
        co_return target;
    }
    const AgentExecutable executable = resolveExecutable();
    const QString program =
        executable.argumentPrefix.isEmpty() ? executable.executablePath : executable.argumentPrefix.first();
    QString file;
    try {
        file = writeContinueInClaudeCommand(id, program, sessionFolder(conversationID));
    } catch (...) {
        throw ClaudeCodeSessionError::of(Kind::materialPreparationFailed);
    }
    const QuickAnswerHandoffTarget target{QuickAnswerHandoffTarget::Kind::terminalCommand, QUrl::fromLocalFile(file)};
    co_return target;
}

} // namespace ostrel
