#pragma once
// A registry of the potentially slow operations in progress (accessibility queries, scripts,
// selection capture). Callers announce the start and end of each; both are logged with their
// timing, and every main-thread stall record names the most recently started operation that
// is still running. Callable from any thread.

#include "foundation/AppLogger.h"
#include "runtime/Clock.h"

#include <QString>
#include <mutex>

namespace ostrel {

class UIFreezeDiagnostics {
public:
    using Fields = AppLogger::Fields;

    struct ActiveOperation {
        QString id;
        QString category;
        QString name;
        QString source;
        QString targetBundleID;
        qint64 targetPID = 0;
        QString thread; // "main" or "background"
        // Uptime; kept in integer ticks so a 400 ms operation never measures as 399 ms.
        Clock::Duration startedAt{0};
    };

    UIFreezeDiagnostics() = delete;

    // `clock` (the shared one when null) measures every time; an operation is begun, ended and
    // aged on the same clock, which for stall records is the monitor's.

    // Registers the operation, logs its start and returns its identifier.
    static QString beginOperation(const QString& category, const QString& name, const QString& source,
                                  const QString& targetBundleID, qint64 targetPID, const Fields& fields = {},
                                  Clock* clock = nullptr);
    // Unregisters the operation and logs its end; an identifier not registered writes nothing.
    static void endOperation(const QString& id, const QString& outcome, const Fields& fields = {},
                             Clock* clock = nullptr);

    static Fields operationFields(const ActiveOperation& operation, const QString& phase);
    static Fields frontmostAppFields();
    // Empty off the main thread: the recording state lives there.
    static Fields recordingStateFields();
    static Fields activeOperationFields(Clock* clock = nullptr);

    // Later values replace earlier ones under the same key.
    static void merge(Fields& into, const Fields& from);
};

} // namespace ostrel
