#include "promptbuilder/T4DeliveryManager.h"

#include "runtime/GlobalQueues.h"
#include "runtime/ProcessLauncher.h"
#include "runtime/UserDefaults.h"

#include <QCoroSignal>
#include <QStringDecoder>

#include <csignal>
#include <memory>

namespace ostrel {

namespace {

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace

QCoro::Task<T4DeliveryResult> T4DeliveryManager::deliverViaCLI(QString prompt, QString targetCommand, Options options) {
    const Clock& clock = Clock::shared();
    const Clock::Duration start = clock.uptime();
    auto elapsed = [&clock, start] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - start).count());
    };

    // The check waits on a pool, so the GUI goes on while the search path is looked through.
    auto check = [program = options.whichProgram, targetCommand, environment = options.environment] {
        return ProcessLauncher::runToCompletion(program, {targetCommand}, std::chrono::seconds(10), {}, environment);
    };
    auto checking = GlobalQueues::userInitiated().run(check);
    const ProcessLauncher::RunResult which = co_await std::move(checking);
    if (which.launchError)
        co_return T4DeliveryResult{false,
                                   QStringLiteral("Failed to check OpenCode installation: ") + *which.launchError,
                                   std::nullopt, elapsed()};
    if (which.exitCode != 0)
        co_return T4DeliveryResult{false, QStringLiteral("OpenCode not found. Install from: ") + projectAddress,
                                   std::nullopt, elapsed()};
    const QString model = UserDefaults::standard().stringForKey(modelKey).value_or(defaultModel);

    // A child that exits before reading its input must not end the app with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    auto launcher = std::make_unique<ProcessLauncher>();
    auto output = std::make_shared<QByteArray>();
    // Kept as the bytes came, so the answer is given exactly and only when it is UTF-8.
    QObject::connect(launcher.get(), &ProcessLauncher::standardOutputChunk, launcher.get(),
                     [output](const QByteArray& bytes) { output->append(bytes); });
    ProcessLauncher::LaunchOptions launch;
    launch.program = options.envProgram;
    launch.arguments = {targetCommand, QStringLiteral("run"), QStringLiteral("--model"), model};
    launch.environment = options.environment;
    launch.endsWithParent = true;
    launch.rawStandardOutput = true;
    try {
        launcher->launch(launch);
    } catch (const std::exception& e) {
        co_return T4DeliveryResult{false, QStringLiteral("Failed to execute OpenCode: ") + QString::fromUtf8(e.what()),
                                   std::nullopt, elapsed()};
    }
    // Armed before the prompt is written: a child that never reads cannot hold the delivery.
    auto timedOut = std::make_shared<bool>(false);
    ProcessLauncher* running = launcher.get();
    const TimerHandle timeout = Clock::shared().after(options.timeout, running, [running, timedOut] {
        if (!running->isRunning()) return;
        *timedOut = true;
        running->terminate();
    });
    running->write(prompt.toUtf8());
    running->closeStandardInput();
    if (!running->exitStatus()) {
        auto exited = qCoro(running, &ProcessLauncher::exited);
        co_await std::move(exited);
    }
    timeout.cancel();
    const qint64 ms = elapsed();
    if (*timedOut)
        co_return T4DeliveryResult{
            false,
            QStringLiteral("OpenCode execution timed out after ") +
                QString::number(std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count()) +
                QStringLiteral("s"),
            std::nullopt, ms};
    const auto status = running->exitStatus();
    if (status && status->exitCode == 0)
        co_return T4DeliveryResult{true, QStringLiteral("Delivered to OpenCode successfully"), strictUtf8(*output), ms};
    const auto error = strictUtf8(running->standardErrorTail());
    co_return T4DeliveryResult{
        false, QStringLiteral("OpenCode failed: ") + error.value_or(QStringLiteral("Unknown error")), std::nullopt, ms};
}

} // namespace ostrel
