#include "quickanswer/AgentBridge.h"

#include "foundation/AppLogger.h"
#include "quickanswer/AgentStreamJSONParser.h"
#include "runtime/AppPaths.h"
#include "runtime/AsyncChannel.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Clock.h"
#include "runtime/RegularFileReader.h"
#include "runtime/ServiceRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <cmath>

namespace ostrel {

using namespace Qt::StringLiterals;
using BridgeKind = AgentBridgeError::Kind;

namespace {

constexpr qsizetype kRawCaptureBytes = 4 * 1024 * 1024;
constexpr qsizetype kStderrTailBytes = 64 * 1024;

void logAgent(AppLogger::Level level, const QString& action, AppLogger::Fields fields = {}) {
    fields.insert(u"action"_s, action);
    AppLogger::shared().log(level, AppLogger::Event::zoteroLaneAgent, fields);
}

void logInvalidStream(const QString& site, AppLogger::Fields fields = {}) {
    fields.insert(u"site"_s, site);
    logAgent(AppLogger::Level::error, u"invalid_stream_site"_s, fields);
}

std::optional<QString> utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// What the child sent through the attempt's one queue, in arrival order.
struct ProcessSignal {
    enum class Kind { line, lineDropped, standardError, terminated, timeout };
    Kind kind = Kind::line;
    QByteArray bytes;
    int status = 0;
};

} // namespace

// ---- the session registry

AgentSessionRegistry::AgentSessionRegistry(QString filePath) : path_(std::move(filePath)) {
    const RegularFileReader::Result file = RegularFileReader::read(path_);
    if (!file.ok()) return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.bytes);
    if (!doc.isObject()) return;
    const QJsonObject object = doc.object();
    QMap<QString, QString> read;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) return; // not this file's shape: start empty
        read.insert(it.key(), it.value().toString());
    }
    sessions_ = read;
}

std::optional<QString> AgentSessionRegistry::session(const QString& key) const {
    std::lock_guard guard(lock_);
    if (!sessions_.contains(key)) return std::nullopt;
    return sessions_.value(key);
}

QCoro::Task<void> AgentSessionRegistry::set(QString key, std::optional<QString> sessionID) {
    // Only the queue changes the map, so what a job reads is what the last write left.
    auto job = queue_.run([this, key, sessionID] {
        QMap<QString, QString> next;
        {
            std::lock_guard guard(lock_);
            next = sessions_;
        }
        if (sessionID) {
            if (next.value(key) == *sessionID && next.contains(key)) return;
            next.insert(key, *sessionID);
        } else if (!next.remove(key)) {
            return;
        }
        save(next); // throws, leaving the registry as it was
        std::lock_guard guard(lock_);
        sessions_ = next;
    });
    co_await std::move(job);
}

void AgentSessionRegistry::save(const QMap<QString, QString>& sessions) const {
    QJsonObject object; // the write makes a missing folder, never through a link
    for (auto it = sessions.begin(); it != sessions.end(); ++it) object.insert(it.key(), it.value());
    AgentMaterialStore::writeAtomically(QJsonDocument(object).toJson(QJsonDocument::Indented), path_);
}

// ---- the runner

struct AgentBridge::Execution {
    QUuid generation;
    QString key;
    AsyncChannel<AgentEvent> channel;
    std::mutex lock;
    std::optional<TaskHandle<void>> task;
    std::shared_ptr<AgentProcessControlling> controller;
    bool terminal = false;
};

AgentBridge::AgentBridge(Configuration configuration)
    : config_(std::move(configuration)), registry_(config_.supportDirectory + u"/agent-sessions.json"_s),
      materialStore_(config_.supportDirectory) {}

std::shared_ptr<AgentBridge> AgentBridge::shared() {
    return ServiceRegistry::instance().resolveShared<AgentBridge>([] {
        Configuration c;
        c.processFactory = &AgentProcessControlling::makeDefault;
        c.executableResolver = [] { return AgentExecutable::resolve(); };
        c.supportDirectory = AppPaths::shared().applicationSupport();
        return std::make_shared<AgentBridge>(std::move(c));
    });
}

QString AgentBridge::documentKey(const AgentTurn& turn) {
    std::optional<ZoteroLaneIdentity> identity = turn.primaryDocumentIdentity;
    if (!identity && !turn.materials.isEmpty()) identity = turn.materials.first().identity;
    if (!identity) return {};
    return QString::number(identity->libraryID) + u'/' + identity->attachmentKey;
}

AgentEventStream AgentBridge::stream(AgentTurn turn) {
    auto execution = std::make_shared<Execution>();
    execution->generation = turn.generation;
    execution->key = documentKey(turn);
    ExecutionPtr replaced;
    {
        std::lock_guard guard(lock_);
        if (ExecutionPtr old = activeByKey_.value(execution->key)) {
            if (activeByGeneration_.value(old->generation) == old) activeByGeneration_.remove(old->generation);
            replaced = old;
        }
        activeByKey_.insert(execution->key, execution);
        activeByGeneration_.insert(execution->generation, execution);
    }
    if (replaced) cancelExecution(replaced);

    std::weak_ptr<AgentBridge> weak = shared_from_this();
    std::weak_ptr<Execution> weakExecution = execution;
    TaskHandle<void> task =
        spawn([weak, weakExecution, turn = std::move(turn)](CancellationToken token) -> QCoro::Task<void> {
            auto bridge = weak.lock();
            auto running = weakExecution.lock();
            if (!bridge || !running) co_return;
            co_await bridge->run(turn, running, token);
        });
    bool terminal = false;
    {
        std::lock_guard guard(execution->lock);
        execution->task = task;
        terminal = execution->terminal;
    }
    if (terminal) task.cancel();
    const QUuid generation = execution->generation;
    return AgentEventStream(execution->channel, [weak, generation] {
        if (auto bridge = weak.lock()) bridge->cancel(generation);
    });
}

void AgentBridge::cancel(const QUuid& generation) {
    ExecutionPtr execution;
    {
        std::lock_guard guard(lock_);
        execution = activeByGeneration_.take(generation);
        if (execution && activeByKey_.value(execution->key) == execution) activeByKey_.remove(execution->key);
    }
    if (execution) cancelExecution(execution);
}

void AgentBridge::cancelExecution(const ExecutionPtr& execution) {
    std::optional<TaskHandle<void>> task;
    std::shared_ptr<AgentProcessControlling> controller;
    {
        std::lock_guard guard(execution->lock);
        if (execution->terminal) return;
        execution->terminal = true;
        task = execution->task;
        controller = execution->controller;
    }
    logAgent(AppLogger::Level::info, u"agent_execution_cancelled"_s, {{u"had_process"_s, bool(controller)}});
    if (task) task->cancel();
    if (controller) controller->terminate();
    execution->channel.finish(std::make_exception_ptr(CancellationError()));
}

bool AgentBridge::isCurrent(const ExecutionPtr& execution) const {
    std::lock_guard guard(lock_);
    return activeByGeneration_.value(execution->generation) == execution &&
           activeByKey_.value(execution->key) == execution;
}

void AgentBridge::remove(const ExecutionPtr& execution) {
    std::lock_guard guard(lock_);
    if (activeByKey_.value(execution->key) == execution) activeByKey_.remove(execution->key);
    if (activeByGeneration_.value(execution->generation) == execution)
        activeByGeneration_.remove(execution->generation);
}

void AgentBridge::finish(const ExecutionPtr& execution, std::exception_ptr error,
                         const std::optional<AgentResult>& result) {
    if (!isCurrent(execution)) return; // cancelled or replaced: its stream has ended already
    {
        std::lock_guard guard(execution->lock);
        if (execution->terminal) return;
        execution->terminal = true;
    }
    if (error) {
        execution->channel.finish(error);
    } else {
        execution->channel.send(AgentEvent::done(result.value_or(AgentResult{})));
        execution->channel.finish();
    }
    remove(execution);
}

void AgentBridge::deliver(const ExecutionPtr& execution, AgentEvent event) {
    if (!isCurrent(execution)) return;
    {
        std::lock_guard guard(execution->lock);
        if (execution->terminal) return;
    }
    execution->channel.send(std::move(event));
}

QCoro::Task<void> AgentBridge::run(AgentTurn turn, ExecutionPtr execution, CancellationToken token) {
    auto self = shared_from_this();
    const Clock::Duration deadline = Clock::shared().uptime() + Clock::fromSeconds(config_.timeout);
    auto timeLeft = [deadline] {
        return std::max(0.0, std::chrono::duration<double>(deadline - Clock::shared().uptime()).count());
    };
    auto preparationError = [] {
        try {
            throw;
        } catch (const CancellationError&) {
            return std::current_exception();
        } catch (const AgentBridgeError&) {
            return std::current_exception();
        } catch (...) {
            return std::make_exception_ptr(AgentBridgeError::of(BridgeKind::materialPreparationFailed));
        }
    };

    QString folder;
    try {
        folder = materialStore_.directory(turn);
    } catch (...) {
        finish(execution, preparationError(), std::nullopt);
        co_return;
    }
    // Runs about the same item share its folder: none cleans it while another's child reads it.
    const std::shared_ptr<AsyncMutex> folderLock = materialStore_.folderLock(folder);
    AsyncMutex::Guard folderGuard = co_await folderLock->lock();
    if (token.isCancelled()) co_return;

    PreparedAgentMaterial material;
    std::exception_ptr failure;
    try {
        material = materialStore_.prepare(turn, false);
    } catch (...) {
        failure = preparationError();
    }
    if (failure) {
        finish(execution, failure, std::nullopt);
        co_return;
    }
    std::optional<QString> sessionID = registry_.session(execution->key);
    logAgent(AppLogger::Level::info, u"agent_attempt_started"_s,
             {{u"timeout_s"_s, qint64(std::floor(timeLeft()))}, {u"has_resume"_s, sessionID.has_value()}});
    bool retried = false;
    for (;;) {
        std::optional<AttemptFailure> attemptFailure;
        std::optional<AgentResult> result;
        std::exception_ptr other;
        try {
            auto attempt = runAttempt(material, sessionID, execution, timeLeft(), token);
            AgentResult answered = co_await std::move(attempt);
            result = std::move(answered);
        } catch (const AttemptFailure& f) {
            attemptFailure = f;
        } catch (...) {
            other = std::current_exception();
        }
        if (result) {
            finish(execution, nullptr, result);
            co_return;
        }
        if (!attemptFailure) {
            try {
                std::rethrow_exception(other);
            } catch (...) {
                other = preparationError();
            }
            finish(execution, other, std::nullopt);
            co_return;
        }
        const BridgeKind kind = attemptFailure->error.kind();
        // A run refused for want of a sign-in started no session worth resuming: the one stored
        // before it (if any) stays.
        if (kind == BridgeKind::notSignedIn) {
            try {
                auto kept = registry_.set(execution->key, sessionID);
                co_await std::move(kept);
            } catch (...) {
            }
        }
        const bool retryable = kind == BridgeKind::processFailed || kind == BridgeKind::claudeRejected ||
                               kind == BridgeKind::budgetExhausted || kind == BridgeKind::invalidStream;
        if (!sessionID || retried || attemptFailure->emittedDelta || !retryable || !isCurrent(execution)) {
            finish(execution, std::make_exception_ptr(attemptFailure->error), std::nullopt);
            co_return;
        }
        // The stored session could not be resumed: forget it and start afresh with the dialogue.
        try {
            auto forgotten = registry_.set(execution->key, std::nullopt);
            co_await std::move(forgotten);
        } catch (...) {
            failure = std::make_exception_ptr(AgentBridgeError::of(BridgeKind::sessionRegistryFailed));
        }
        if (!failure) {
            try {
                material = materialStore_.prepare(turn, true);
            } catch (...) {
                failure = preparationError();
            }
        }
        if (failure) {
            finish(execution, failure, std::nullopt);
            co_return;
        }
        sessionID.reset();
        retried = true;
        logAgent(AppLogger::Level::info, u"agent_attempt_started"_s,
                 {{u"timeout_s"_s, qint64(std::floor(timeLeft()))}, {u"has_resume"_s, false}});
    }
}

QCoro::Task<AgentResult> AgentBridge::runAttempt(PreparedAgentMaterial material, std::optional<QString> resumeSessionID,
                                                 ExecutionPtr execution, double timeLeft, CancellationToken token) {
    auto self = shared_from_this();
    AgentStreamJSONParser parser;
    bool emittedDelta = false;
    std::optional<AgentResult> recorded;
    QByteArray tail;
    qint64 stderrCount = 0;
    QByteArray raw;
    AsyncChannel<ProcessSignal> incoming;
    std::shared_ptr<AgentProcessControlling> controller = config_.processFactory();
    // With no time left the attempt fails as soon as it looks at its queue.
    TimerHandle timer;
    if (timeLeft <= 0)
        incoming.send({ProcessSignal::Kind::timeout, {}, 0});
    else
        timer = Clock::shared().after(Clock::fromSeconds(timeLeft), nullptr, [incoming] {
            incoming.send({ProcessSignal::Kind::timeout, {}, 0});
        });
    auto cleanUp = [&] {
        timer.cancel();
        incoming.finish();
        std::lock_guard guard(execution->lock);
        execution->controller.reset();
    };

    AgentExecutable executable;
    try {
        executable = config_.executableResolver();
    } catch (...) {
        cleanUp();
        throw AttemptFailure{AgentBridgeError::of(BridgeKind::notInstalled), false};
    }
    AgentProcessControlling::LaunchRequest request;
    request.executable = executable.executablePath;
    request.arguments =
        executable.argumentPrefix + agentArguments(material.prompt, material.directory, resumeSessionID);
    request.workingDirectory = material.directory;
    request.environment = agentEnvironment(QProcessEnvironment::systemEnvironment());
    request.nullStandardInput = true;
    if (token.isCancelled()) {
        cleanUp();
        throw CancellationError();
    }
    AgentProcessControlling::Callbacks callbacks;
    callbacks.onLine = [incoming](const QByteArray& line) { incoming.send({ProcessSignal::Kind::line, line, 0}); };
    callbacks.onLineDropped = [incoming](qsizetype) { incoming.send({ProcessSignal::Kind::lineDropped, {}, 0}); };
    callbacks.onStandardError = [incoming](const QByteArray& bytes) {
        incoming.send({ProcessSignal::Kind::standardError, bytes, 0});
    };
    callbacks.onExit = [incoming](int status) {
        incoming.send({ProcessSignal::Kind::terminated, {}, status});
        incoming.finish();
    };
    try {
        controller->launch(request, std::move(callbacks));
    } catch (...) {
        cleanUp();
        throw AttemptFailure{AgentBridgeError::of(BridgeKind::processLaunchFailed), false};
    }
    bool terminal = false;
    {
        std::lock_guard guard(execution->lock);
        execution->controller = controller;
        terminal = execution->terminal;
    }
    if (terminal) controller->terminate();

    auto diagnostic = [&] { return AgentProcessDiagnostic{stderrCount, utf8(tail).value_or(QString())}; };
    auto readerError = [&](const ParserFailure& f) {
        if (f.isAuthenticationFailure()) return AgentBridgeError::of(BridgeKind::notSignedIn);
        if (f.subtype() == u"error_max_budget_usd") return AgentBridgeError::of(BridgeKind::budgetExhausted);
        return AgentBridgeError::claudeRejected(diagnostic());
    };

    bool terminated = false;
    std::exception_ptr failure;
    std::optional<AgentResult> success;
    try {
        while (!success) {
            std::optional<ProcessSignal> signal = co_await incoming.next(token);
            if (token.isCancelled() || !isCurrent(execution)) throw CancellationError();
            if (!signal) {
                logInvalidStream(u"stream_ended_no_terminated"_s, {{u"did_terminate"_s, false}});
                throw AgentBridgeError::of(BridgeKind::invalidStream);
            }
            switch (signal->kind) {
            case ProcessSignal::Kind::line: {
                const QByteArray line = signal->bytes + '\n';
                raw.append(line.first(std::min(line.size(), std::max<qsizetype>(0, kRawCaptureBytes - raw.size()))));
                QList<AgentEvent> events;
                try {
                    events = parser.consume(line);
                } catch (const ParserFailure& f) {
                    throw readerError(f);
                }
                for (const AgentEvent& event : events) {
                    switch (event.kind) {
                    case AgentEvent::Kind::sessionStarted: {
                        // Announced only once the registry's file holds it.
                        bool stored = true;
                        try {
                            auto storing = registry_.set(execution->key, event.text);
                            co_await std::move(storing);
                        } catch (...) {
                            stored = false;
                        }
                        if (!stored) throw AgentBridgeError::of(BridgeKind::sessionRegistryFailed);
                        if (token.isCancelled() || !isCurrent(execution)) throw CancellationError();
                        deliver(execution, event);
                        break;
                    }
                    case AgentEvent::Kind::delta:
                        emittedDelta = true;
                        deliver(execution, event);
                        break;
                    case AgentEvent::Kind::done:
                        if (!recorded) recorded = event.result;
                        break;
                    case AgentEvent::Kind::providerProgress:
                    case AgentEvent::Kind::providerApproval:
                        break;
                    }
                }
                break;
            }
            case ProcessSignal::Kind::lineDropped:
                logInvalidStream(u"stdout_parse"_s, {{u"detail"_s, u"output line over 16 MiB"_s}});
                throw AgentBridgeError::of(BridgeKind::invalidStream);
            case ProcessSignal::Kind::standardError:
                stderrCount += signal->bytes.size();
                tail.append(signal->bytes);
                if (tail.size() > kStderrTailBytes) tail.remove(0, tail.size() - kStderrTailBytes);
                break;
            case ProcessSignal::Kind::terminated:
                terminated = true;
                logAgent(AppLogger::Level::info, u"agent_process_terminated"_s, {{u"status"_s, signal->status}});
                if (signal->status == 127) throw AgentBridgeError::of(BridgeKind::notInstalled);
                if (signal->status != 0) throw AgentBridgeError::processFailed(signal->status, diagnostic());
                if (!recorded) {
                    logInvalidStream(u"no_terminal_after_clean_exit"_s);
                    throw AgentBridgeError::of(BridgeKind::invalidStream);
                }
                success = recorded;
                break;
            case ProcessSignal::Kind::timeout:
                logAgent(AppLogger::Level::warn, u"agent_attempt_timeout"_s);
                throw AgentBridgeError::of(BridgeKind::timedOut);
            }
        }
    } catch (const CancellationError&) {
        cleanUp();
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (success) {
        cleanUp();
        co_return *success;
    }
    AgentBridgeError error = AgentBridgeError::of(BridgeKind::invalidStream);
    try {
        std::rethrow_exception(failure);
    } catch (const AgentBridgeError& e) {
        error = e;
    } catch (const std::exception& e) {
        logInvalidStream(u"non_bridge_error_wrapped"_s, {{u"detail"_s, QString::fromUtf8(e.what()).left(160)}});
    } catch (...) {
        logInvalidStream(u"non_bridge_error_wrapped"_s, {{u"detail"_s, u"unknown"_s}});
    }
    if (!terminated) controller->terminate();
    QByteArray report = (u"== AgentBridge failure: "_s + error.rendering() + u" ==\n== stderr tail ==\n"_s +
                         utf8(tail).value_or(u"<non-utf8>"_s) + u"\n== raw stdout ("_s + QString::number(raw.size()) +
                         u" bytes) ==\n"_s)
                            .toUtf8();
    report.append(raw);
    AtomicFileWriter::tryWrite(material.directory + u"/stream-fail.raw"_s, report); // a report that fails is lost
    cleanUp();
    throw AttemptFailure{error, emittedDelta};
}

} // namespace ostrel
