#include "providers/QuickAnswerProgress.h"

#include "runtime/Text.h"

#include <algorithm>

namespace ostrel {

QuickAnswerProgress QuickAnswerProgress::start(QuickAnswerProviderID provider, const QDateTime& at) {
    QuickAnswerProgress p;
    p.runID = QUuid::createUuid();
    p.providerID = provider;
    p.startedAt = at;
    p.lastActivityAt = at;
    return p;
}

QString withoutControlCharacters(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (c != U'\t' && c != U'\n') {
            const QChar::Category category = QChar::category(c);
            if (category == QChar::Other_Control || category == QChar::Other_Format) continue;
        }
        out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

void QuickAnswerProgress::apply(const QuickAnswerProgressEvent& event, const QDateTime& at) {
    if (outcome || phase == QuickAnswerProgressPhase::cancelling) return;
    // A retry notice is no progress: the run keeps its last activity and looks stalled.
    if (event.kind == QuickAnswerProgressEvent::Kind::reconnecting) {
        const QString notice = graphemePrefix(withoutControlCharacters(event.text).trimmed(), 200);
        reconnectingNotice = notice;
        return;
    }
    lastActivityAt = at;
    reconnectingNotice.reset();
    switch (event.kind) {
    case QuickAnswerProgressEvent::Kind::reconnecting:
        return;
    case QuickAnswerProgressEvent::Kind::phase:
        phase = event.phaseValue;
        return;
    case QuickAnswerProgressEvent::Kind::heartbeat:
        return;
    case QuickAnswerProgressEvent::Kind::thinkingDelta:
        applyThinking(event.text);
        return;
    case QuickAnswerProgressEvent::Kind::tool:
        applyTool(event);
        return;
    }
}

void QuickAnswerProgress::applyThinking(const QString& text) {
    if (text.isEmpty()) return;
    phase = QuickAnswerProgressPhase::thinking;
    // Cut before filtering, so one huge delta costs no more than a small one.
    const QString head = graphemePrefix(text, maxThinkingCharacters + 1);
    const QString combined = thinking + withoutControlCharacters(head);
    const bool deltaTooLong = graphemeCount(head) > maxThinkingCharacters;
    if (detailsTruncated || deltaTooLong || graphemeCount(combined) > maxThinkingCharacters) detailsTruncated = true;
    thinking = graphemePrefix(combined, maxThinkingCharacters);
}

void QuickAnswerProgress::applyTool(const QuickAnswerProgressEvent& event) {
    const QString& id = event.text;
    if (id.isEmpty() || id.toUtf8().size() > maxToolIDBytes) return;
    auto found = std::find_if(activities.begin(), activities.end(), [&](const auto& a) { return a.id == id; });
    if (found != activities.end()) {
        if (event.toolKind) found->kind = *event.toolKind;
        if (event.toolStatus && !isTerminal(found->status)) found->status = *event.toolStatus;
    } else {
        if (activities.size() >= maxActivities) {
            auto evicted =
                std::find_if(activities.begin(), activities.end(), [](const auto& a) { return isTerminal(a.status); });
            activities.erase(evicted != activities.end() ? evicted : activities.begin());
            detailsTruncated = true;
        }
        activities.append({id, event.toolKind.value_or(QuickAnswerToolKind::other),
                           event.toolStatus.value_or(QuickAnswerToolStatus::pending)});
    }
    phase = activeActivities().isEmpty() ? QuickAnswerProgressPhase::processing : QuickAnswerProgressPhase::working;
}

void QuickAnswerProgress::beginCancelling(const QDateTime& at) {
    if (outcome || phase == QuickAnswerProgressPhase::cancelling) return;
    phase = QuickAnswerProgressPhase::cancelling;
    lastActivityAt = at;
    waitingForApproval = false;
}

QList<QuickAnswerToolActivity> QuickAnswerProgress::activeActivities() const {
    QList<QuickAnswerToolActivity> out;
    for (const QuickAnswerToolActivity& a : activities)
        if (!isTerminal(a.status)) out.append(a);
    return out;
}

int QuickAnswerProgress::elapsedSeconds(const QDateTime& now) const {
    const QDateTime end = finishedAt.value_or(now);
    const qint64 ms = startedAt.msecsTo(end);
    return ms <= 0 ? 0 : int(ms / 1000);
}

bool QuickAnswerProgress::isStalled(const QDateTime& now) const {
    if (outcome || phase == QuickAnswerProgressPhase::cancelling || waitingForApproval) return false;
    if (reconnectingNotice) return true;
    return lastActivityAt.msecsTo(now) >= qint64(stallSeconds * 1000);
}

} // namespace ostrel
