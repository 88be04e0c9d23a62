#include "platform/Automation.h"

#include "runtime/GlobalQueues.h"
#include "runtime/ProcessLauncher.h"
#include "runtime/Text.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <utility>

namespace ostrel {

QCoro::Task<AutomationResult> Automation::runInBackground(AutomationScript script, Clock::Duration timeout) {
    auto body = [this, script = std::move(script), timeout] { return run(script, timeout); };
    auto job = GlobalQueues::userInitiated().run(std::move(body));
    AutomationResult result = co_await job;
    co_return result;
}

void Automation::runScript(AutomationScript script, std::function<void(std::optional<QString>)> completion,
                           Clock::Duration timeout) {
    GlobalQueues::userInitiated().async(
        [this, script = std::move(script), completion = std::move(completion), timeout] {
            const AutomationResult result = run(script, timeout);
            completion(result.succeeded() ? result.output : std::nullopt);
        });
}

AutomationResult ProcessAutomation::run(const AutomationScript& script, Clock::Duration timeout) {
    AutomationResult result;
    if (!QFileInfo(program_).isExecutable()) {
        result.status = AutomationResult::Status::notAvailable;
        result.detail = QStringLiteral("%1 is not on this system").arg(program_);
        return result;
    }
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    const auto run =
        ProcessLauncher::runToCompletion(program_, {QStringLiteral("-e"), script.source},
                                         std::max(limit, std::chrono::milliseconds(1)), {}, std::nullopt, {}, true);
    if (run.launchError) {
        result.detail = *run.launchError;
        return result;
    }
    if (run.timedOut) {
        result.status = AutomationResult::Status::timedOut;
        result.detail = QStringLiteral("no answer within %1 ms").arg(limit.count());
        return result;
    }
    if (run.exitCode != 0) {
        result.detail = run.exitCode ? QStringLiteral("exit status %1").arg(*run.exitCode)
                                     : QStringLiteral("ended by signal %1").arg(run.signal.value_or(0));
        return result;
    }
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(run.standardOutput);
    if (decoder.hasError()) {
        result.detail = QStringLiteral("output is not UTF-8");
        return result;
    }
    result.status = AutomationResult::Status::succeeded;
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    if (!trimmed.isEmpty()) result.output = trimmed;
    return result;
}

void Automation::setBrowserTabSource(std::shared_ptr<BrowserTabSource> source) {
    std::lock_guard lock(sourceMutex_);
    browserTabSource_ = std::move(source);
}

std::shared_ptr<BrowserTabSource> Automation::browserTabSource() const {
    std::lock_guard lock(sourceMutex_);
    return browserTabSource_;
}

} // namespace ostrel
