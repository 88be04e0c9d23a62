#include "foundation/UIFreezeDiagnostics.h"

#include "foundation/RecordingStateSource.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <QHash>
#include <QUuid>

namespace ostrel {

namespace {

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

QHash<QString, UIFreezeDiagnostics::ActiveOperation>& activeOperations() {
    static QHash<QString, UIFreezeDiagnostics::ActiveOperation> operations;
    return operations;
}

Clock::Duration uptime(Clock* clock) { return (clock ? *clock : Clock::shared()).uptime(); }

qint64 wholeMilliseconds(Clock::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

QString modeName(const std::optional<RecordingMode>& mode) {
    return mode ? recordingModeName(*mode) : QStringLiteral("nil");
}

} // namespace

void UIFreezeDiagnostics::merge(Fields& into, const Fields& from) {
    for (auto it = from.begin(); it != from.end(); ++it) into.insert(it.key(), it.value());
}

UIFreezeDiagnostics::Fields UIFreezeDiagnostics::operationFields(const ActiveOperation& op, const QString& phase) {
    return {{QStringLiteral("phase"), phase},
            {QStringLiteral("operation_id"), op.id},
            {QStringLiteral("op_category"), op.category},
            {QStringLiteral("op_name"), op.name},
            {QStringLiteral("op_source"), op.source},
            {QStringLiteral("target_bundle_id"), op.targetBundleID},
            {QStringLiteral("target_pid"), op.targetPID},
            {QStringLiteral("thread"), op.thread}};
}

UIFreezeDiagnostics::Fields UIFreezeDiagnostics::frontmostAppFields() {
    // An operation can end after the desktop services are gone (a script answering at shut-down).
    // Asked at every ping of the stall monitor: what the desktop's events keep, with no round trip.
    Platform* platform = ServiceRegistry::instance().get<Platform>();
    const auto app = platform ? platform->workspace().frontmostApplicationAsLastSeen() : std::nullopt;
    const QString bundleID = app && !app->bundleIdentifier.isEmpty() ? app->bundleIdentifier : QStringLiteral("nil");
    return {{QStringLiteral("front_bundle_id"), bundleID},
            {QStringLiteral("front_pid"), app ? app->processIdentifier : qint64(0)}};
}

UIFreezeDiagnostics::Fields UIFreezeDiagnostics::recordingStateFields() {
    if (!isMainThread()) return {};
    const RecordingStateSource& state = RecordingStateSource::shared();
    return {{QStringLiteral("recording_mode"), modeName(state.recordingMode())},
            {QStringLiteral("is_recording"), state.isRecording()},
            {QStringLiteral("is_processing"), state.isProcessing()}};
}

UIFreezeDiagnostics::Fields UIFreezeDiagnostics::activeOperationFields(Clock* clock) {
    const Clock::Duration now = uptime(clock);
    std::optional<ActiveOperation> latest;
    {
        std::lock_guard lock(registryLock());
        for (const ActiveOperation& op : std::as_const(activeOperations()))
            if (!latest || op.startedAt > latest->startedAt) latest = op;
    }
    if (!latest) return {{QStringLiteral("active_operation"), QStringLiteral("none")}};
    return {{QStringLiteral("active_operation"), latest->category + QLatin1Char('.') + latest->name},
            {QStringLiteral("active_operation_id"), latest->id},
            {QStringLiteral("active_operation_source"), latest->source},
            {QStringLiteral("active_operation_age_ms"), wholeMilliseconds(now - latest->startedAt)},
            {QStringLiteral("active_operation_thread"), latest->thread},
            {QStringLiteral("active_target_bundle_id"), latest->targetBundleID},
            {QStringLiteral("active_target_pid"), latest->targetPID}};
}

QString UIFreezeDiagnostics::beginOperation(const QString& category, const QString& name, const QString& source,
                                            const QString& targetBundleID, qint64 targetPID, const Fields& fields,
                                            Clock* clock) {
    const Clock::Duration startedAt = uptime(clock);
    ActiveOperation op;
    op.id = QString::number(wholeMilliseconds(startedAt)) + QLatin1Char('-') +
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(6);
    op.category = category;
    op.name = name;
    op.source = source;
    op.targetBundleID = targetBundleID;
    op.targetPID = targetPID;
    op.thread = isMainThread() ? QStringLiteral("main") : QStringLiteral("background");
    op.startedAt = startedAt;
    {
        std::lock_guard lock(registryLock());
        activeOperations().insert(op.id, op);
    }
    Fields record = operationFields(op, QStringLiteral("operation_start"));
    merge(record, frontmostAppFields());
    merge(record, recordingStateFields());
    merge(record, fields);
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::uiFreezeDiagnostic, record);
    return op.id;
}

void UIFreezeDiagnostics::endOperation(const QString& id, const QString& outcome, const Fields& fields, Clock* clock) {
    const Clock::Duration now = uptime(clock);
    std::optional<ActiveOperation> op;
    {
        std::lock_guard lock(registryLock());
        auto it = activeOperations().find(id);
        if (it == activeOperations().end()) return;
        op = *it;
        activeOperations().erase(it);
    }
    const qint64 elapsedMs = wholeMilliseconds(now - op->startedAt);
    Fields record = operationFields(*op, QStringLiteral("operation_end"));
    record.insert(QStringLiteral("status"), outcome);
    record.insert(QStringLiteral("elapsed_ms"), elapsedMs);
    merge(record, frontmostAppFields());
    merge(record, recordingStateFields());
    merge(record, fields);
    AppLogger::shared().log(elapsedMs >= 400 ? AppLogger::Level::warn : AppLogger::Level::info,
                            AppLogger::Event::uiFreezeDiagnostic, record);
}

} // namespace ostrel
