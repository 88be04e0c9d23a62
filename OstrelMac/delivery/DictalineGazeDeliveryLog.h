#pragma once
// The gaze delivery log: one JSON object per line for every step of a gaze-directed dictation
// turn ("ts", "session_id", "phase" and the caller's fields, keys sorted). Several threads write
// it, so each line is appended under one lock and the file is only ever appended to: a file that
// cannot be opened for appending loses the line, never its older content.

#include <QString>
#include <QVariantMap>
#include <mutex>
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
    // kind is left out. Never fails toward the caller.
    void append(const QString& phase, const std::optional<QString>& sessionID, const QVariantMap& fields);

    // The line append() writes, without its line feed; none when it cannot be built.
    static std::optional<QByteArray> line(const QString& timestamp, const QString& phase,
                                          const std::optional<QString>& sessionID, const QVariantMap& fields);

    // Numbers from floating-point values as the log writes them: 3 decimals, -1 when not finite.
    static double rounded(double value);

private:
    QString path_;
    std::mutex mutex_;
};

} // namespace ostrel
