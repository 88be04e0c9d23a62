#include "providers/CursorACPBridge.h"

#include "foundation/AppLogger.h"
#include "providers/ProviderProgressDecoders.h"
#include "runtime/AppPaths.h"
#include "runtime/AsyncChannel.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/ProcessLauncher.h"
#include "runtime/json/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

// The words of an agent's error that mean no one is signed in.
bool isAuthenticationMessage(const QString& message) {
    const QString lower = message.toLower();
    for (const char* phrase : {"authentication required", "auth required", "not logged in", "not signed in",
                               "unauthenticated", "unauthorized", "please log in", "please login"})
        if (lower.contains(QLatin1String(phrase))) return true;
    return false;
}

using Kind = CursorACPError::Kind;

const QString kRPC = u"2.0"_s;

void logAgent(AppLogger::Level level, const QString& action, AppLogger::Fields fields = {}) {
    fields.insert(u"action"_s, action);
    AppLogger::shared().log(level, AppLogger::Event::zoteroLaneAgent, fields);
}

Clock::Duration seconds(double s) { return Clock::fromSeconds(std::max(s, 0.0)); }

QByteArray lineOf(const QJsonObject& message) { return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n'; }

QJsonObject cancelledAnswer(const QJsonValue& id) {
    return {{u"jsonrpc"_s, kRPC},
            {u"id"_s, id},
            {u"result"_s, QJsonObject{{u"outcome"_s, QJsonObject{{u"outcome"_s, u"cancelled"_s}}}}}};
}

QJsonObject errorAnswer(const QJsonValue& id, int code, const QString& message) {
    return {{u"jsonrpc"_s, kRPC}, {u"id"_s, id}, {u"error"_s, QJsonObject{{u"code"_s, code}, {u"message"_s, message}}}};
}

bool isProtocolFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CursorACPError& e) {
        return e.kind() == Kind::protocolFailure;
    } catch (...) {
        return false;
    }
}

// The question as a text block, then each image as JPEG or PNG data.
QJsonArray promptBlocks(const QString& question, const QList<QuickAnswerProviderImage>& images) {
    static const QByteArray jpegMagic = QByteArrayLiteral("\xFF\xD8\xFF");
    QJsonArray prompt{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, question}}};
    for (const auto& image : images)
        prompt.append(QJsonObject{{u"type"_s, u"image"_s},
                                  {u"mimeType"_s, image.data.startsWith(jpegMagic) ? u"image/jpeg"_s : u"image/png"_s},
                                  {u"data"_s, QString::fromLatin1(image.data.toBase64())}});
    return prompt;
}

// The params of session/new and session/load. Built outside the coroutines: braced lists in an
// awaited call do not compile there.
QJsonObject sessionParams(const std::optional<QString>& sessionID, const QString& folder) {
    QJsonObject params{{u"cwd"_s, folder}, {u"mcpServers"_s, QJsonArray()}};
    if (sessionID) params.insert(u"sessionId"_s, *sessionID);
    return params;
}

QJsonObject pairParams(const QString& k1, const QString& v1, const QString& k2, const QString& v2) {
    return {{k1, v1}, {k2, v2}};
}

// The task's value, or a CancellationError as soon as `token` is cancelled; the task itself goes
// on for whoever else waits on it.
template <typename T>
QCoro::Task<T> valueUnlessCancelled(TaskHandle<T> task, CancellationToken token) {
    if (!task.isFinished() && !token.isCancelled()) {
        AsyncChannel<bool> settled;
        auto relay = token.onCancel([settled] { settled.finish(); });
        spawn([task, settled]() -> QCoro::Task<void> {
            try {
                auto waiting = task.value();
                co_await std::move(waiting);
            } catch (...) {
            }
            settled.finish();
        });
        co_await settled.next();
    }
    token.checkCancelled();
    auto value = task.value();
    co_return co_await std::move(value);
}

// Children on the main loop through the process launcher.
class LauncherController final : public CursorProcessControlling {
public:
    ~LauncherController() override {
        if (launcher_) launcher_->deleteLater();
    }

    void launch(const LaunchRequest& spec, std::function<void(const QByteArray&)> onLine,
                std::function<void(const QByteArray&)> onStandardError, std::function<void(int)> onExit) override {
        auto* launcher = new ProcessLauncher();
        launcher_ = launcher;
        QObject::connect(launcher, &ProcessLauncher::standardOutputLine, launcher,
                         [onLine](const QString& line) { onLine(line.toUtf8()); });
        QObject::connect(launcher, &ProcessLauncher::standardErrorBytes, launcher,
                         [onStandardError](const QByteArray& bytes) { onStandardError(bytes); });
        QObject::connect(launcher, &ProcessLauncher::exited, launcher,
                         [onExit](const ProcessLauncher::ExitStatus& status) {
                             onExit(status.exitCode.value_or(status.signal.value_or(-1)));
                         });
        ProcessLauncher::LaunchOptions options;
        options.program = spec.executable;
        options.arguments = spec.arguments;
        options.environment = spec.environment;
        options.workingDirectory = spec.workingDirectory;
        options.endsWithParent = true;
        options.ownProcessGroup = true;
        launcher->launch(options);
    }
    void writeLine(const QByteArray& line) override {
        onMain([line](ProcessLauncher* l) { l->write(line); });
    }
    void closeStandardInput() override {
        onMain([](ProcessLauncher* l) { l->closeStandardInput(); });
    }
    void terminate() override {
        onMain([](ProcessLauncher* l) { l->terminate(); });
    }

private:
    void onMain(std::function<void(ProcessLauncher*)> fn) {
        QPointer<ProcessLauncher> launcher = launcher_;
        if (!launcher) return;
        auto main = Executor::main();
        if (main->isCurrent()) {
            fn(launcher);
            return;
        }
        main->post([launcher, fn] {
            if (launcher) fn(launcher);
        });
    }
    QPointer<ProcessLauncher> launcher_;
};

} // namespace

class CursorTurnCollector {
public:
    CursorTurnCollector(QuickAnswerTurnStream stream, std::function<QDateTime()> clock)
        : stream(std::move(stream)), clock(std::move(clock)), lastActivity(this->clock()) {}

    // With the lock held: the events of one update.
    QList<QuickAnswerTurnEvent> consume(const QJsonObject& update) {
        if (interruptFlag) return {};
        lastActivity = clock();
        if (auto progress = cursorProgressEvents(update)) return {QuickAnswerTurnEvent::progress(*progress)};
        const QJsonObject content = update.value(u"content"_s).toObject();
        if (update.value(u"sessionUpdate"_s).toString() == u"agent_message_chunk" &&
            content.value(u"type"_s).toString() == u"text") {
            const QString text = content.value(u"text"_s).toString();
            if (!text.isEmpty()) {
                accumulated += text;
                return {QuickAnswerTurnEvent::delta(text)};
            }
        }
        return {};
    }
    void deliver(const QJsonObject& update) {
        QList<QuickAnswerTurnEvent> events;
        {
            std::lock_guard guard(lock);
            events = consume(update);
        }
        for (auto& e : events) stream.send(std::move(e));
    }
    void emitApproval(QuickAnswerApprovalRequest request) {
        {
            std::lock_guard guard(lock);
            lastActivity = clock();
        }
        stream.send(QuickAnswerTurnEvent::approvalRequested(std::move(request)));
    }

    QuickAnswerTurnStream stream;
    std::function<QDateTime()> clock;
    std::mutex lock;
    QString accumulated;
    QDateTime lastActivity;
    bool interruptFlag = false;
    bool timedOutFlag = false;
    std::optional<QString> storedSessionID;
    // Cancelled by a Stop (and by the turn's own cancellation): ends the start-up's waits.
    CancellationToken stop;
    // Finished once the agent has let go of the question (answered it, or its process ended).
    AsyncChannel<bool> settled;
    // After a Stop, ends the process of an agent that does not answer its cancel in time.
    TimerHandle grace;
};

CursorACPBridge::CursorACPBridge(Configuration configuration) : config_(std::move(configuration)) {}

CursorACPBridge::~CursorACPBridge() {
    if (recycler_) recycler_->cancel();
}

QString CursorACPBridge::defaultWorkspaceDirectory() { return AppPaths::shared().applicationSupport() + u"/cursor"_s; }

std::unique_ptr<CursorProcessControlling> CursorACPBridge::makeProcessController() {
    return std::make_unique<LauncherController>();
}

std::shared_ptr<CursorACPBridge> CursorACPBridge::makeShared() {
    Configuration c;
    c.processFactory = &CursorACPBridge::makeProcessController;
    c.executableResolver = [] { return CursorAgentExecutable::resolve(AppPaths::shared().home()); };
    c.layout = {defaultWorkspaceDirectory()};
    return std::make_shared<CursorACPBridge>(std::move(c));
}

QDateTime CursorACPBridge::now() const { return Clock::shared().now(); }

void CursorACPBridge::prepareWorkspace() const {
    try {
        config_.layout.preparePolicyFolders(developerInstructions(QuickAnswerProviderID::cursor));
        config_.layout.writeCLIConfig();
    } catch (...) {
        throw CursorACPError::of(Kind::materialPreparationFailed);
    }
}

// ---- processes and the channel

QCoro::Task<CursorACPBridge::Process> CursorACPBridge::process(CursorPolicyTier tier, CancellationToken token) {
    auto self = shared_from_this();
    for (;;) {
        std::optional<TaskHandle<Process>> task;
        Process ready;
        // No lock is held where the coroutine returns or suspends.
        {
            std::lock_guard guard(lock_);
            auto it = processes_.find(tier);
            const bool hasBringUp = bringUp_.contains(tier);
            if (it != processes_.end() && it->second->isAlive && it->second->release == Release::none && !hasBringUp)
                ready = it->second;
            else if (hasBringUp) {
                task = bringUp_.at(tier);
            } else {
                std::weak_ptr<CursorACPBridge> weak = self;
                task = spawn([weak, tier]() -> QCoro::Task<Process> {
                    auto bridge = weak.lock();
                    if (!bridge) throw CancellationError();
                    std::exception_ptr failure;
                    Process p;
                    try {
                        p = co_await bridge->launch(tier);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    {
                        std::lock_guard g(bridge->lock_);
                        bridge->bringUp_.erase(tier);
                    }
                    if (failure) std::rethrow_exception(failure);
                    co_return p;
                });
                bringUp_.emplace(tier, *task);
            }
        }
        if (ready) co_return ready;
        auto waiting = valueUnlessCancelled(*task, token);
        Process p = co_await std::move(waiting);
        bool alive = false;
        {
            std::lock_guard guard(lock_);
            alive = p->isAlive;
        }
        if (!alive) throw CursorACPError::processExited(-1);
        co_return p;
    }
}

QCoro::Task<CursorACPBridge::Process> CursorACPBridge::launch(CursorPolicyTier tier) {
    const CursorAgentExecutable executable = config_.executableResolver();
    prepareWorkspace();
    auto p = std::make_shared<ACPProcess>();
    p->tier = tier;
    p->controller = config_.processFactory();
    p->lastActivity = now();

    CursorProcessControlling::LaunchRequest spec;
    spec.executable = executable.executablePath;
    spec.arguments = executable.arguments(tier);
    spec.workingDirectory = config_.layout.policyDirectory(tier);
    spec.environment = QProcessEnvironment::systemEnvironment();
    spec.environment.insert(u"CURSOR_CONFIG_DIR"_s, config_.layout.root);

    std::weak_ptr<CursorACPBridge> weak = shared_from_this();
    std::weak_ptr<ACPProcess> weakProcess = p;
    try {
        p->controller->launch(
            spec,
            [weak, weakProcess](const QByteArray& line) {
                auto bridge = weak.lock();
                auto proc = weakProcess.lock();
                if (bridge && proc) bridge->handleLine(line, proc);
            },
            [weak, weakProcess](const QByteArray& bytes) {
                auto bridge = weak.lock();
                auto proc = weakProcess.lock();
                if (!bridge || !proc) return;
                std::lock_guard guard(bridge->lock_);
                proc->standardError.append(bytes);
            },
            [weak, weakProcess](int status) {
                auto bridge = weak.lock();
                auto proc = weakProcess.lock();
                if (bridge && proc) bridge->handleExit(status, proc);
            });
    } catch (...) {
        throw CursorACPError::of(Kind::launchFailed);
    }
    {
        std::lock_guard guard(lock_);
        processes_[tier] = p;
    }
    ensureRecycler();
    const QJsonObject params{
        {u"protocolVersion"_s, 1},
        {u"clientCapabilities"_s,
         QJsonObject{{u"fs"_s, QJsonObject{{u"readTextFile"_s, false}, {u"writeTextFile"_s, false}}},
                     {u"terminal"_s, false}}},
        {u"clientInfo"_s,
         QJsonObject{{u"name"_s, u"ostrel-mac"_s}, {u"title"_s, u"Ostrel"_s}, {u"version"_s, u"1"_s}}}};
    QJsonValue initialized;
    try {
        auto initializing = send(p, u"initialize"_s, params);
        initialized = co_await std::move(initializing);
    } catch (...) {
        endProcess(p, Release::cancel);
        throw;
    }
    const auto method = signInWithoutAsking(initialized.toObject().value(u"authMethods"_s), spec.environment);
    {
        std::lock_guard guard(lock_);
        if (method) p->silentAuthMethod = method;
    }
    logAgent(AppLogger::Level::info, u"cursor_acp_ready"_s, {{u"tier"_s, toString(tier)}});
    co_return p;
}

void CursorACPBridge::ensureRecycler() {
    std::lock_guard guard(lock_);
    if (recycler_) return;
    std::weak_ptr<CursorACPBridge> weak = shared_from_this();
    recycler_ = spawn([weak](CancellationToken token) -> QCoro::Task<void> {
        for (;;) {
            co_await Clock::shared().sleep(std::chrono::seconds(30), token);
            auto bridge = weak.lock();
            if (!bridge) co_return;
            bridge->recycleIdleProcesses();
        }
    });
}

QCoro::Task<QJsonValue> CursorACPBridge::send(Process p, QString method, QJsonObject params, bool unbounded,
                                              CancellationToken token) {
    AsyncChannel<QJsonValue> box;
    qint64 id = 0;
    {
        std::lock_guard guard(lock_);
        if (!p->isAlive) throw CursorACPError::processExited(-1);
        if (token.isCancelled()) throw CancellationError();
        id = p->nextRequestID++;
        // A request being sent is activity too: the recycler must not end a process just asked.
        p->lastActivity = now();
        p->pending[id] = [box](Result result) {
            if (auto* error = std::get_if<std::exception_ptr>(&result)) {
                box.finish(*error);
            } else {
                box.send(std::get<QJsonValue>(result));
                box.finish();
            }
        };
    }
    std::weak_ptr<CursorACPBridge> weak = shared_from_this();
    auto take = [weak, p, id]() -> std::function<void(Result)> {
        auto bridge = weak.lock();
        if (!bridge) return {};
        std::lock_guard guard(bridge->lock_);
        auto it = p->pending.find(id);
        if (it == p->pending.end()) return {};
        auto completion = std::move(it->second);
        p->pending.erase(it);
        return completion;
    };
    TimerHandle timeout;
    if (!unbounded)
        timeout = Clock::shared().after(seconds(config_.requestTimeout), nullptr, [weak, take, p, method] {
            auto completion = take();
            if (!completion) return;
            if (auto bridge = weak.lock()) bridge->endProcess(p, Release::failure);
            completion(std::make_exception_ptr(CursorACPError::requestTimedOut(method)));
        });
    auto registration = token.onCancel([take] {
        if (auto completion = take()) completion(std::make_exception_ptr(CancellationError()));
    });
    writeMessage(p, {{u"jsonrpc"_s, kRPC}, {u"id"_s, id}, {u"method"_s, method}, {u"params"_s, params}});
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

void CursorACPBridge::notify(const Process& process, const QString& method, const QJsonObject& params) {
    writeMessage(process, {{u"jsonrpc"_s, kRPC}, {u"method"_s, method}, {u"params"_s, params}});
}

void CursorACPBridge::writeMessage(const Process& process, const QJsonObject& message) {
    process->controller->writeLine(lineOf(message));
}

void CursorACPBridge::handleLine(const QByteArray& line, const Process& process) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return;
    handleMessage(doc.object(), process);
}

void CursorACPBridge::handleMessage(const QJsonObject& message, const Process& process) {
    const QJsonValue rawID = message.value(u"id"_s);
    const bool hasID = rawID.isDouble() || rawID.isString();
    const QString method = message.value(u"method"_s).toString();
    {
        std::lock_guard guard(lock_);
        process->lastActivity = now();
    }
    if (method.isEmpty()) {
        const std::optional<qint64> id = json::optInt64Lenient(message, u"id"_s);
        if (!id) return;
        std::function<void(Result)> completion;
        {
            std::lock_guard guard(lock_);
            auto it = process->pending.find(*id);
            if (it == process->pending.end()) return;
            completion = std::move(it->second);
            process->pending.erase(it);
        }
        if (const QJsonValue error = message.value(u"error"_s); error.isObject()) {
            const QJsonValue text = error.toObject().value(u"message"_s);
            const QString said = text.isString() ? text.toString() : u"unknown error"_s;
            // An agent that wants a sign-in answers "Authentication required" (code -32000).
            completion(std::make_exception_ptr(isAuthenticationMessage(said) ? CursorACPError::of(Kind::notSignedIn)
                                                                             : CursorACPError::protocolFailure(said)));
        } else {
            completion(message.value(u"result"_s));
        }
        return;
    }
    const QJsonObject params = message.value(u"params"_s).toObject();
    if (!hasID) {
        if (method == u"session/update") handleSessionUpdate(params, process);
        return;
    }
    if (method == u"session/request_permission") {
        handlePermissionRequest(rawID, params, process);
        return;
    }
    writeMessage(process, errorAnswer(rawID, -32601, u"Ostrel QuickAnswer does not implement this agent request."_s));
    logAgent(AppLogger::Level::warn, u"cursor_agent_request_unsupported"_s, {{u"method"_s, method}});
}

std::optional<QString> CursorACPBridge::signInWithoutAsking(const QJsonValue& authMethods,
                                                            const QProcessEnvironment& environment) {
    auto isSet = [&](const QString& name) { return !name.isEmpty() && !environment.value(name).isEmpty(); };
    for (const QJsonValue& value : authMethods.toArray()) {
        const QJsonObject method = value.toObject();
        const QString id = method.value(u"id"_s).toString();
        if (id.isEmpty()) continue;
        // The protocol's form lists the variables; older agents named one in "varName".
        if (const QJsonArray vars = method.value(u"vars"_s).toArray(); !vars.isEmpty()) {
            if (std::all_of(vars.begin(), vars.end(), [&](const QJsonValue& v) {
                    const QJsonObject var = v.toObject();
                    return var.value(u"optional"_s).toBool() || isSet(var.value(u"name"_s).toString());
                }))
                return id;
            continue;
        }
        if (method.value(u"type"_s).toString() == u"env_var" && isSet(method.value(u"varName"_s).toString())) return id;
        static const QRegularExpression apiKey(QStringLiteral("^([a-z0-9]+)-api-key$"));
        if (const auto match = apiKey.match(id); match.hasMatch() && isSet(match.captured(1).toUpper() + u"_API_KEY"_s))
            return id;
    }
    return std::nullopt;
}

QCoro::Task<QJsonValue> CursorACPBridge::newSession(Process p, QJsonObject params, CancellationToken token) {
    std::exception_ptr signIn;
    QJsonValue answer;
    try {
        auto opening = send(p, u"session/new"_s, params, false, token);
        answer = co_await std::move(opening);
    } catch (const CursorACPError& e) {
        if (e.kind() != Kind::notSignedIn) throw;
        signIn = std::current_exception();
    }
    if (!signIn) co_return answer;
    std::optional<QString> method;
    {
        std::lock_guard guard(lock_);
        if (!p->triedAuthentication) method = p->silentAuthMethod;
        p->triedAuthentication = true;
    }
    if (!method) std::rethrow_exception(signIn);
    logAgent(AppLogger::Level::info, u"cursor_acp_authenticate"_s, {{u"method"_s, *method}});
    auto signingIn = send(p, u"authenticate"_s, QJsonObject{{u"methodId"_s, *method}}, false, token);
    co_await std::move(signingIn);
    auto reopening = send(p, u"session/new"_s, params, false, token);
    QJsonValue again = co_await std::move(reopening);
    co_return again;
}

bool CursorACPBridge::endProcess(const Process& process, Release why) {
    {
        std::lock_guard guard(lock_);
        if (!process->isAlive || process->release != Release::none) return false;
        process->release = why;
    }
    process->controller->closeStandardInput();
    process->controller->terminate();
    handleExit(-1, process);
    return true;
}

void CursorACPBridge::handleExit(int status, const Process& process) {
    std::vector<std::function<void(Result)>> completions;
    std::vector<std::shared_ptr<CursorTurnCollector>> turns;
    Release release = Release::none;
    QString reason;
    {
        std::lock_guard guard(lock_);
        if (!process->isAlive) return;
        release = process->release;
        // An agent that ended on its own before its first question tells why on its standard error.
        if (release == Release::none && !process->hasPrompted) reason = process->standardError.lastLine();
        process->isAlive = false;
        for (auto& [id, completion] : process->pending) completions.push_back(std::move(completion));
        process->pending.clear();
        process->pendingApprovals.clear();
        for (auto it = process->sessionsByConversation.cbegin(); it != process->sessionsByConversation.cend(); ++it)
            if (auto turn = activeTurns_.value(it.key())) turns.push_back(turn);
        process->sessionsByConversation.clear();
        process->conversationsBySession.clear();
        auto registered = processes_.find(process->tier);
        if (registered != processes_.end() && registered->second == process) processes_.erase(registered);
    }
    logAgent(AppLogger::Level::warn, u"cursor_acp_exited"_s,
             {{u"tier"_s, toString(process->tier)}, {u"status"_s, status}});
    std::exception_ptr error;
    if (release == Release::cancel)
        error = std::make_exception_ptr(CancellationError());
    else if (release == Release::failure)
        error = std::make_exception_ptr(CursorACPError::processExited(-1));
    else if (status == 127)
        error = std::make_exception_ptr(CursorACPError::of(Kind::notInstalled));
    else
        error = std::make_exception_ptr(CursorACPError::processExited(status, reason));
    for (auto& completion : completions) completion(error);
    for (auto& turn : turns) {
        std::lock_guard guard(turn->lock);
        turn->lastActivity = turn->clock();
    }
}

void CursorACPBridge::recycleIdleProcesses() {
    std::vector<Process> chosen;
    {
        std::lock_guard guard(lock_);
        const QDateTime current = now();
        for (auto& [tier, p] : processes_) {
            if (!p->isAlive || p->release != Release::none) continue;
            const bool busy = std::any_of(p->sessionsByConversation.keyBegin(), p->sessionsByConversation.keyEnd(),
                                          [&](const QString& c) { return activeTurns_.contains(c); });
            if (busy || p->lastActivity.msecsTo(current) < qint64(config_.idleRecycleInterval * 1000)) continue;
            chosen.push_back(p);
        }
    }
    for (auto& p : chosen) {
        logAgent(AppLogger::Level::info, u"cursor_acp_recycled"_s, {{u"tier"_s, toString(p->tier)}});
        endProcess(p, Release::cancel);
    }
}

void CursorACPBridge::shutdown() {
    std::vector<Process> alive;
    {
        std::lock_guard guard(lock_);
        for (auto& [tier, p] : processes_)
            if (p->isAlive) alive.push_back(p);
    }
    for (auto& p : alive) {
        {
            std::lock_guard guard(lock_);
            if (p->release == Release::none) p->release = Release::cancel;
        }
        p->controller->closeStandardInput();
        p->controller->terminate();
    }
}

// ---- session updates and permission requests

void CursorACPBridge::handleSessionUpdate(const QJsonObject& params, const Process& process) {
    const QJsonValue session = params.value(u"sessionId"_s);
    const QJsonValue update = params.value(u"update"_s);
    if (!session.isString() || !update.isObject()) return;
    std::shared_ptr<CursorTurnCollector> collector;
    {
        std::lock_guard guard(lock_);
        const auto conversation = process->conversationsBySession.find(session.toString());
        if (conversation == process->conversationsBySession.end()) return;
        collector = activeTurns_.value(*conversation);
        if (!collector) return;
        std::lock_guard turnGuard(collector->lock);
        if (collector->storedSessionID != session.toString()) return;
    }
    collector->deliver(update.toObject());
}

void CursorACPBridge::handlePermissionRequest(const QJsonValue& id, const QJsonObject& params, const Process& process) {
    const QString session = params.value(u"sessionId"_s).toString();
    if (session.isEmpty()) {
        writeMessage(process, errorAnswer(id, -32602, u"Permission request is missing sessionId."_s));
        return;
    }
    const QJsonObject toolCall = params.value(u"toolCall"_s).toObject();
    std::optional<QString> allow, reject;
    for (const QJsonValue& v : params.value(u"options"_s).toArray()) {
        const QJsonObject option = v.toObject();
        const QString kind = option.value(u"kind"_s).toString();
        if (!allow && kind == u"allow_once" && option.value(u"optionId"_s).isString())
            allow = option.value(u"optionId"_s).toString();
        if (!reject && kind == u"reject_once" && option.value(u"optionId"_s).isString())
            reject = option.value(u"optionId"_s).toString();
    }
    const QString toolKind = toolCall.value(u"kind"_s).toString();
    QuickAnswerApprovalKind kind = QuickAnswerApprovalKind::permissions;
    if (toolKind == u"execute")
        kind = QuickAnswerApprovalKind::command;
    else if (toolKind == u"edit" || toolKind == u"delete" || toolKind == u"move")
        kind = QuickAnswerApprovalKind::fileChange;
    std::optional<QString> reason;
    for (const QJsonValue& v : toolCall.value(u"content"_s).toArray()) {
        if (!v.isObject()) continue;
        const QJsonObject element = v.toObject();
        QJsonValue text = element.value(u"text"_s);
        if (!text.isString()) text = element.value(u"content"_s).toObject().value(u"text"_s);
        if (!text.isString()) continue;
        if (const QString trimmed = text.toString().trimmed(); !trimmed.isEmpty()) reason = trimmed;
        break;
    }
    const QString approvalID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::shared_ptr<CursorTurnCollector> collector;
    {
        std::lock_guard guard(lock_);
        if (process->isAlive && process->release == Release::none) {
            const auto conversation = process->conversationsBySession.find(session);
            if (conversation != process->conversationsBySession.end()) collector = activeTurns_.value(*conversation);
            if (collector) {
                std::lock_guard turnGuard(collector->lock);
                if (collector->storedSessionID != session || collector->interruptFlag) collector.reset();
            }
        }
        if (collector) process->pendingApprovals.insert(approvalID, PendingApproval{id, session, allow, reject});
    }
    if (!collector) {
        writeMessage(process, cancelledAnswer(id));
        return;
    }
    const QString title = toolCall.value(u"title"_s).toString();
    collector->emitApproval({approvalID, kind, reason, title.isEmpty() ? std::nullopt : std::optional(title)});
}

void CursorACPBridge::cancelPendingApprovals(const QString& sessionID, const Process& process) {
    QList<PendingApproval> removed;
    {
        std::lock_guard guard(lock_);
        for (auto it = process->pendingApprovals.begin(); it != process->pendingApprovals.end();) {
            if (it->sessionID == sessionID) {
                removed << *it;
                it = process->pendingApprovals.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& approval : removed) writeMessage(process, cancelledAnswer(approval.requestID));
}

void CursorACPBridge::resolveApproval(const QString& id, QuickAnswerApprovalDecision decision) {
    Process owner;
    PendingApproval approval;
    {
        std::lock_guard guard(lock_);
        for (auto& [tier, p] : processes_) {
            if (!p->isAlive) continue;
            auto it = p->pendingApprovals.find(id);
            if (it == p->pendingApprovals.end()) continue;
            approval = *it;
            p->pendingApprovals.erase(it);
            owner = p;
            break;
        }
        // The agent works on the answer from now: the time the user took to give it is not its
        // silence, or an answer given late would be cut off by the idle watchdog moments later.
        if (owner) {
            const auto conversation = owner->conversationsBySession.find(approval.sessionID);
            if (conversation != owner->conversationsBySession.end())
                if (const auto turn = activeTurns_.value(*conversation)) {
                    std::lock_guard turnGuard(turn->lock);
                    if (turn->storedSessionID == approval.sessionID) turn->lastActivity = turn->clock();
                }
        }
    }
    if (!owner) return;
    const auto option =
        decision == QuickAnswerApprovalDecision::allowOnce ? approval.allowOnceOptionID : approval.rejectOnceOptionID;
    if (!option) {
        writeMessage(owner, cancelledAnswer(approval.requestID));
        return;
    }
    writeMessage(owner,
                 {{u"jsonrpc"_s, kRPC},
                  {u"id"_s, approval.requestID},
                  {u"result"_s,
                   QJsonObject{{u"outcome"_s, QJsonObject{{u"outcome"_s, u"selected"_s}, {u"optionId"_s, *option}}}}}});
}

// ---- turns and sessions

QuickAnswerTurnStream CursorACPBridge::startTurn(QuickAnswerProviderTurnRequest request) {
    QuickAnswerTurnStream stream;
    auto collector = std::make_shared<CursorTurnCollector>(stream, [] { return Clock::shared().now(); });
    {
        std::lock_guard guard(lock_);
        // A stopped turn still winding down makes way: the new one waits for the agent (runTurn).
        if (const auto running = activeTurns_.value(request.conversationID)) {
            std::lock_guard turnGuard(running->lock);
            if (!running->interruptFlag) {
                stream.finish(std::make_exception_ptr(
                    CursorACPError::protocolFailure(u"conversation already has a turn in flight"_s)));
                return stream;
            }
        }
        activeTurns_.insert(request.conversationID, collector);
    }
    std::weak_ptr<CursorACPBridge> weak = shared_from_this();
    spawn([weak, request = std::move(request), collector](CancellationToken token) -> QCoro::Task<void> {
        auto bridge = weak.lock();
        if (!bridge) {
            collector->stream.finish(std::make_exception_ptr(CancellationError()));
            co_return;
        }
        std::exception_ptr failure;
        try {
            co_await bridge->runTurn(request, collector, token);
        } catch (...) {
            failure = std::current_exception();
        }
        // The conversation is free before its stream ends: a question asked as soon as it ends runs.
        {
            std::lock_guard guard(bridge->lock_);
            if (bridge->activeTurns_.value(request.conversationID) == collector)
                bridge->activeTurns_.remove(request.conversationID);
        }
        if (failure)
            collector->stream.finish(failure);
        else
            collector->stream.finish();
    });
    return stream;
}

QCoro::Task<void> CursorACPBridge::runTurn(QuickAnswerProviderTurnRequest request,
                                           std::shared_ptr<CursorTurnCollector> collector, CancellationToken token) {
    // A cancel ends the turn as cancelled wherever it finds it, and the prompt is never sent
    // after one.
    auto stopIfInterrupted = [&] {
        token.checkCancelled();
        std::lock_guard guard(collector->lock);
        if (collector->interruptFlag) throw CancellationError();
    };
    const CursorPolicyTier tier = cursorPolicyTier(request.approvalMode);
    // Until the prompt is sent a Stop ends every wait at once: an agent slow to start, or to
    // answer a session request, must not hold the turn (nor the conversation) open.
    const CancellationToken stop = collector->stop;
    const auto relay = token.onCancel([stop] { stop.cancel(); });
    stopIfInterrupted();
    // An earlier question of the conversation that was stopped but that the agent still holds:
    // its session must be free (or its process ended) before this one is asked.
    for (;;) {
        std::shared_ptr<CursorTurnCollector> earlier;
        {
            std::lock_guard guard(lock_);
            earlier = promptsInFlight_.value(request.conversationID);
        }
        if (!earlier) break;
        co_await earlier->settled.next(stop);
        stopIfInterrupted();
    }
    auto starting = process(tier, stop);
    Process p = co_await std::move(starting);
    auto opening = ensureSession(request, p, stop);
    const QString sessionID = co_await std::move(opening);
    {
        std::lock_guard guard(lock_);
        if (activeTurns_.value(request.conversationID) != collector) throw CancellationError();
    }
    stopIfInterrupted();
    auto modelling = applyModel(request.modelID, sessionID, p, stop);
    co_await std::move(modelling);
    auto moding = applyMode(sessionID, p, stop);
    co_await std::move(moding);
    {
        std::lock_guard guard(lock_);
        std::lock_guard turnGuard(collector->lock);
        if (token.isCancelled() || collector->interruptFlag) throw CancellationError();
        collector->storedSessionID = sessionID;
        promptsInFlight_.insert(request.conversationID, collector);
        p->hasPrompted = true;
    }
    CancellationToken watchdogToken;
    spawn([weak = weak_from_this(), collector = std::weak_ptr(collector), p, sessionID,
           watchdogToken](CancellationToken) -> QCoro::Task<void> {
        if (auto bridge = weak.lock()) co_await bridge->watchTurn(collector, p, sessionID, watchdogToken);
    });
    collector->stream.send(QuickAnswerTurnEvent::submissionStarted());

    const QJsonArray prompt = promptBlocks(request.question, request.images);
    std::exception_ptr failure;
    std::optional<QString> completedText;
    try {
        QJsonObject params;
        params[u"sessionId"_s] = sessionID;
        params[u"prompt"_s] = prompt;
        auto prompting = send(p, u"session/prompt"_s, params, true, token);
        const QJsonValue answer = co_await std::move(prompting);
        {
            std::lock_guard guard(lock_);
            p->lastActivity = now();
        }
        const QJsonValue stop = answer.toObject().value(u"stopReason"_s);
        std::lock_guard guard(collector->lock);
        if (collector->interruptFlag) throw CancellationError(); // an interrupted answer is never delivered as complete
        if (!stop.isString()) throw CursorACPError::protocolFailure(u"session/prompt returned no stopReason"_s);
        if (stop.toString() == u"end_turn")
            completedText = collector->accumulated;
        else if (stop.toString() == u"cancelled" && collector->timedOutFlag)
            throw CursorACPError::requestTimedOut(u"turn"_s);
        else if (stop.toString() == u"cancelled")
            throw CancellationError();
        else
            throw CursorACPError::turnFailed(stop.toString());
    } catch (const CancellationError&) {
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
        std::lock_guard guard(collector->lock);
        if (token.isCancelled() || collector->interruptFlag)
            failure = std::make_exception_ptr(CancellationError());
        else if (collector->timedOutFlag)
            failure = std::make_exception_ptr(CursorACPError::requestTimedOut(u"turn"_s));
    }
    watchdogToken.cancel();
    cancelPendingApprovals(sessionID, p);
    // The session is free for the conversation's next question.
    {
        std::lock_guard guard(lock_);
        if (promptsInFlight_.value(request.conversationID) == collector)
            promptsInFlight_.remove(request.conversationID);
        std::lock_guard turnGuard(collector->lock);
        collector->grace.cancel();
    }
    collector->settled.finish();
    if (failure) std::rethrow_exception(failure);
    collector->stream.send(QuickAnswerTurnEvent::completed(*completedText));
}

void CursorACPBridge::bindSessionLocked(const QString& conversationID, const QString& sessionID,
                                        const Process& process) {
    for (auto& [tier, other] : processes_) {
        if (other == process) continue;
        const auto old = other->sessionsByConversation.find(conversationID);
        if (old == other->sessionsByConversation.end()) continue;
        other->conversationsBySession.remove(*old);
        other->currentModelBySession.remove(*old);
        other->currentModeBySession.remove(*old);
        other->sessionsByConversation.erase(old);
    }
    process->sessionsByConversation.insert(conversationID, sessionID);
    process->conversationsBySession.insert(sessionID, conversationID);
    sessionIDsByConversation_.insert(conversationID, sessionID);
}

QCoro::Task<QString> CursorACPBridge::ensureSession(QuickAnswerProviderTurnRequest request, Process p,
                                                    CancellationToken token) {
    const QString conversation = request.conversationID;
    QString candidate, existing;
    {
        std::lock_guard guard(lock_);
        existing = p->sessionsByConversation.value(conversation);
        candidate = sessionIDsByConversation_.value(conversation);
    }
    if (!existing.isEmpty()) co_return existing;
    if (candidate.isEmpty() && request.resumeSessionID) candidate = request.resumeSessionID->trimmed();
    const QString folder = config_.layout.conversationDirectory(conversation);
    try {
        CursorWorkspaceLayout::writeRuleFile(folder, request.developerInstructions);
    } catch (...) {
        throw CursorACPError::of(Kind::materialPreparationFailed);
    }
    if (!candidate.isEmpty()) {
        auto loading = loadSession(candidate, conversation, folder, p, token);
        co_await std::move(loading);
        co_return candidate;
    }
    auto creating = newSession(p, sessionParams(std::nullopt, folder), token);
    const QJsonObject answer = (co_await std::move(creating)).toObject();
    const QString sessionID = answer.value(u"sessionId"_s).toString().trimmed();
    if (sessionID.isEmpty()) throw CursorACPError::protocolFailure(u"session/new returned no session id"_s);
    const auto models = parseCursorModelList(answer);
    std::shared_ptr<CursorTurnCollector> collector;
    {
        std::lock_guard guard(lock_);
        bindSessionLocked(conversation, sessionID, p);
        if (const QJsonValue m = answer.value(u"models"_s).toObject().value(u"currentModelId"_s); m.isString())
            p->currentModelBySession.insert(sessionID, m.toString());
        if (const QJsonValue m = answer.value(u"modes"_s).toObject().value(u"currentModeId"_s); m.isString())
            p->currentModeBySession.insert(sessionID, m.toString());
        if (!models.isEmpty()) p->catalog = std::pair(now(), models);
        collector = activeTurns_.value(conversation);
    }
    if (collector) collector->stream.send(QuickAnswerTurnEvent::threadStarted(sessionID));
    logAgent(AppLogger::Level::info, u"cursor_session_started"_s, {{u"tier"_s, toString(p->tier)}});
    co_return sessionID;
}

QCoro::Task<void> CursorACPBridge::loadSession(QString sessionID, QString conversationID, QString folder, Process p,
                                               CancellationToken token) {
    try {
        auto loading = send(p, u"session/load"_s, sessionParams(sessionID, folder), false, token);
        co_await std::move(loading);
    } catch (...) {
        if (isProtocolFailure(std::current_exception())) throw CursorACPError::of(Kind::sessionLoadFailed);
        throw;
    }
    {
        std::lock_guard guard(lock_);
        bindSessionLocked(conversationID, sessionID, p);
        p->currentModelBySession.remove(sessionID);
        p->currentModeBySession.remove(sessionID);
    }
    logAgent(AppLogger::Level::info, u"cursor_session_loaded"_s, {{u"tier"_s, toString(p->tier)}});
}

QCoro::Task<void> CursorACPBridge::applyModel(QString modelID, QString sessionID, Process p, CancellationToken token) {
    if (modelID.isEmpty()) co_return;
    bool current = false;
    {
        std::lock_guard guard(lock_);
        current = p->currentModelBySession.value(sessionID) == modelID;
    }
    if (current) co_return;
    try {
        auto setting =
            send(p, u"session/set_model"_s, pairParams(u"sessionId"_s, sessionID, u"modelId"_s, modelID), false, token);
        co_await std::move(setting);
    } catch (...) {
        if (isProtocolFailure(std::current_exception())) throw CursorACPError::modelUnavailable(modelID);
        throw;
    }
    std::lock_guard guard(lock_);
    p->currentModelBySession.insert(sessionID, modelID);
}

QCoro::Task<void> CursorACPBridge::applyMode(QString sessionID, Process p, CancellationToken token) {
    bool current = false;
    {
        std::lock_guard guard(lock_);
        current = p->currentModeBySession.value(sessionID) == u"agent";
    }
    if (current) co_return;
    auto setting =
        send(p, u"session/set_mode"_s, pairParams(u"sessionId"_s, sessionID, u"modeId"_s, u"agent"_s), false, token);
    co_await std::move(setting);
    std::lock_guard guard(lock_);
    p->currentModeBySession.insert(sessionID, u"agent"_s);
}

QCoro::Task<void> CursorACPBridge::watchTurn(std::weak_ptr<CursorTurnCollector> weakCollector, Process p,
                                             QString sessionID, CancellationToken token) {
    try {
        for (;;) {
            co_await Clock::shared().sleep(std::chrono::milliseconds(200), token);
            auto collector = weakCollector.lock();
            bool alive = false;
            {
                std::lock_guard guard(lock_);
                alive = p->isAlive;
            }
            if (!collector || !alive) co_return;
            {
                std::lock_guard guard(collector->lock);
                if (collector->lastActivity.msecsTo(collector->clock()) < qint64(config_.turnIdleTimeout * 1000))
                    continue;
                collector->timedOutFlag = true;
            }
            notify(p, u"session/cancel"_s, {{u"sessionId"_s, sessionID}});
            co_await Clock::shared().sleep(seconds(config_.cancelGracePeriod), token);
            // Ended for this turn's silence: the other turns on it fail, they were not cancelled.
            endProcess(p, Release::failure);
            co_return;
        }
    } catch (const CancellationError&) {
    }
}

void CursorACPBridge::cancelTurn(const QString& conversationID) {
    std::shared_ptr<CursorTurnCollector> collector;
    Process owner;
    QString session;
    {
        std::lock_guard guard(lock_);
        collector = activeTurns_.value(conversationID);
        if (!collector) return;
        std::optional<QString> stored;
        {
            std::lock_guard turnGuard(collector->lock);
            stored = collector->storedSessionID;
        }
        for (auto& [tier, p] : processes_)
            if (p->isAlive && stored && p->sessionsByConversation.value(conversationID) == *stored) {
                owner = p;
                session = *stored;
            }
        std::lock_guard turnGuard(collector->lock);
        if (collector->interruptFlag) return;
        collector->interruptFlag = true;
    }
    // Ends a start-up wait; its callbacks take the bridge's lock.
    collector->stop.cancel();
    if (!owner) return;
    cancelPendingApprovals(session, owner);
    notify(owner, u"session/cancel"_s, {{u"sessionId"_s, session}});
    // The question was out: the turn ends for its caller now. The agent gets the grace period to
    // let go of it, as after an idle time-out; one that does not (hung on a tool or the network)
    // is ended, and the next question of the conversation reopens the session in a new process.
    collector->stream.finish(std::make_exception_ptr(CancellationError()));
    std::weak_ptr<CursorACPBridge> weak = weak_from_this();
    std::weak_ptr<CursorTurnCollector> weakCollector = collector;
    const TimerHandle grace =
        Clock::shared().after(seconds(config_.cancelGracePeriod), nullptr, [weak, weakCollector, owner] {
            auto bridge = weak.lock();
            auto turn = weakCollector.lock();
            if (!bridge || !turn || turn->settled.isFinished()) return;
            logAgent(AppLogger::Level::warn, u"cursor_cancel_unanswered"_s, {{u"tier"_s, toString(owner->tier)}});
            // As for a silent turn: the other turns on it fail, they were not cancelled.
            bridge->endProcess(owner, Release::failure);
        });
    std::lock_guard guard(collector->lock);
    if (collector->settled.isFinished())
        grace.cancel();
    else
        collector->grace = grace;
}

void CursorACPBridge::forgetConversation(const QString& conversationID) {
    cancelTurn(conversationID);
    std::lock_guard guard(lock_);
    for (auto& [tier, p] : processes_)
        if (auto it = p->sessionsByConversation.find(conversationID); it != p->sessionsByConversation.end()) {
            p->conversationsBySession.remove(*it);
            p->sessionsByConversation.erase(it);
        }
    sessionIDsByConversation_.remove(conversationID);
}

// ---- provider operations

QCoro::Task<void> CursorACPBridge::connectionStatus() {
    const CursorAgentExecutable executable = config_.executableResolver();
    prepareWorkspace();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"CURSOR_CONFIG_DIR"_s, config_.layout.root);
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(seconds(config_.statusTimeout));
    // Run to its end (every byte read, then the exit) off the main loop.
    auto job = runOn(GlobalQueues::utility().executor(), [executable, environment, timeout,
                                                          folder = config_.layout.catalogDirectory()] {
        return ProcessLauncher::runToCompletion(executable.executablePath, executable.statusArguments(), timeout, {},
                                                environment, folder, true);
    });
    const ProcessLauncher::RunResult run = co_await std::move(job);
    if (run.launchError) throw CursorACPError::of(Kind::launchFailed);
    if (run.timedOut) throw CursorACPError::requestTimedOut(u"status"_s);
    const int status = run.exitCode.value_or(run.signal.value_or(-1));
    if (status == 127) throw CursorACPError::of(Kind::notInstalled);
    const auto signedIn = readCursorStatusOutput(run.standardOutput);
    if (signedIn == true) co_return;
    if (signedIn == false || status != 0) throw CursorACPError::of(Kind::notSignedIn);
    throw CursorACPError::protocolFailure(u"status returned no JSON object"_s);
}

QCoro::Task<QList<QuickAnswerModelOption>> CursorACPBridge::modelOptions() {
    auto starting = process(CursorPolicyTier::ask);
    Process p = co_await std::move(starting);
    std::optional<QList<QuickAnswerModelOption>> cached;
    {
        std::lock_guard guard(lock_);
        if (p->catalog && p->catalog->first.msecsTo(now()) < qint64(config_.catalogCacheInterval * 1000))
            cached = p->catalog->second;
    }
    if (cached) co_return *cached;
    auto creating = newSession(p, sessionParams(std::nullopt, config_.layout.catalogDirectory()));
    const QJsonValue answer = co_await std::move(creating);
    if (!answer.isObject()) throw CursorACPError::protocolFailure(u"session/new returned no object"_s);
    const auto models = parseCursorModelList(answer.toObject());
    {
        std::lock_guard guard(lock_);
        p->catalog = std::pair(now(), models);
    }
    co_return models;
}

QCoro::Task<void> CursorACPBridge::setModel(QString conversationID, QuickAnswerModelSelection selection) {
    if (selection.providerID != QuickAnswerProviderID::cursor) co_return;
    Process owner;
    QString session;
    {
        std::lock_guard guard(lock_);
        for (auto& [tier, p] : processes_)
            if (p->isAlive && p->release == Release::none && p->sessionsByConversation.contains(conversationID)) {
                owner = p;
                session = p->sessionsByConversation.value(conversationID);
                break;
            }
    }
    if (!owner) co_return;
    auto applying = applyModel(selection.modelID, session, owner);
    co_await std::move(applying);
}

QCoro::Task<void> CursorACPBridge::setApprovalMode(QString conversationID, QuickAnswerApprovalMode mode) {
    const CursorPolicyTier tier = cursorPolicyTier(mode);
    QString session;
    {
        std::lock_guard guard(lock_);
        session = sessionIDsByConversation_.value(conversationID);
    }
    if (session.isEmpty()) co_return;
    auto starting = process(tier);
    Process p = co_await std::move(starting);
    bool settled = false;
    {
        std::lock_guard guard(lock_);
        const bool here = p->sessionsByConversation.value(conversationID) == session;
        const bool elsewhere = std::any_of(processes_.begin(), processes_.end(), [&](const auto& entry) {
            return entry.second != p && entry.second->sessionsByConversation.contains(conversationID);
        });
        settled = here && !elsewhere;
    }
    if (settled) co_return;
    const QString folder = config_.layout.conversationDirectory(conversationID);
    try {
        CursorWorkspaceLayout::writeRuleFile(folder, developerInstructions(QuickAnswerProviderID::cursor));
    } catch (...) {
        throw CursorACPError::of(Kind::materialPreparationFailed);
    }
    auto loading = loadSession(session, conversationID, folder, p);
    co_await std::move(loading);
}

} // namespace ostrel
