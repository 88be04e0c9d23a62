#pragma once
// The gaze delivery log: one JSON object per line for every step of a gaze-directed dictation
// turn ("ts", "session_id", "phase" and the caller's fields, keys sorted). Several threads write
// it, the GUI thread among them, so the lines are appended on the log's own queue, in the order
// they came, and the file is only ever appended to: a file that cannot be opened for appending
// loses the line, never its older content.

#include "runtime/SerialQueue.h"

#include <QString>
#include <QVariantMap>
#include <optional>

namespace ostrel {

class DictalineGazeDeliveryLog {
public:
    static constexpr const char* fileName = "dictaline-gaze-delivery.jsonl";

    // The log of the process, in the application's log folder.
    static DictalineGazeDeliveryLog& shared();
    explicit DictalineGazeDeliveryLog(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    // Values may be strings, numbers, booleans, lists and maps of these; a field of any other
    // kind is left out. Never fails toward the caller, and never waits for the disk.
    void append(const QString& phase, const std::optional<QString>& sessionID, const QVariantMap& fields);
    // Waits until the lines appended so far are in the file. Not on the GUI thread.
    void flush() const;

    // The line append() writes, without its line feed; none when it cannot be built.
    static std::optional<QByteArray> line(const QString& timestamp, const QString& phase,
                                          const std::optional<QString>& sessionID, const QVariantMap& fields);

    // Numbers from floating-point values as the log writes them: 3 decimals, -1 when not finite.
    static double rounded(double value);

private:
    QString path_;
    SerialQueue queue_{QStringLiteral("com.ostrel.gaze-delivery-log")}; // last: drained before the rest goes
};

} // namespace ostrel
