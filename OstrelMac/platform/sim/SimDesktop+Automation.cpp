#include "platform/sim/SimDesktop.h"

#include <mutex>

namespace ostrel {

void SimDesktop::setScriptAnswer(AutomationPurpose purpose, const AutomationResult& answer, const QString& target,
                                 Clock::Duration latency) {
    std::lock_guard lock(mutex_);
    scriptAnswers_[{purpose, target}] = ScriptAnswer{answer, latency};
}

QList<AutomationScript> SimDesktop::scriptsRun() const {
    std::lock_guard lock(mutex_);
    return ownCopy(scriptsRun_);
}

AutomationResult SimAutomation::run(const AutomationScript& script, Clock::Duration timeout) {
    std::optional<SimDesktop::ScriptAnswer> answer;
    {
        std::lock_guard lock(desktop_.mutex_);
        desktop_.scriptsRun_.append(script);
        desktop_.log(QStringLiteral("script %1 %2").arg(toString(script.purpose), script.targetBundleIdentifier));
        auto it = desktop_.scriptAnswers_.find({script.purpose, script.targetBundleIdentifier});
        if (it == desktop_.scriptAnswers_.end()) it = desktop_.scriptAnswers_.find({script.purpose, QString()});
        if (it != desktop_.scriptAnswers_.end()) answer = it->second;
    }
    if (!answer) {
        AutomationResult none;
        none.detail = QStringLiteral("no scripted answer");
        return none;
    }
    if (answer->latency > timeout) {
        desktop_.passTime(timeout);
        AutomationResult late;
        late.status = AutomationResult::Status::timedOut;
        late.detail = QStringLiteral("no answer within the time-out");
        return late;
    }
    desktop_.passTime(answer->latency);
    return answer->result;
}

} // namespace ostrel
