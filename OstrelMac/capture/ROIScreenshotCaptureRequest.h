#pragma once
// One interactive region capture: the region tool runs as a child program writing a PNG into the
// private temporary folder. It ends once, either by the tool's exit (the completion gets the
// path, or none when the user aborted or the tool failed) or by cancel() (the tool is stopped
// and the completion gets none at once); a file the tool still writes after a cancel is deleted.
// Thread-safe; the tool itself is driven from the GUI thread.

#include "runtime/Geometry.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class ROIScreenshotCaptureRequest : public std::enable_shared_from_this<ROIScreenshotCaptureRequest> {
public:
    using Completion = std::function<void(std::optional<QString> path)>;

    // `finishOwnership` runs once when the request ends, however it ends.
    explicit ROIScreenshotCaptureRequest(Completion completion = {}, std::function<void()> finishOwnership = {});

    // Ends the request if it has not ended: stops a running tool, deletes its file and calls
    // the completion with none on this thread.
    void cancel();
    bool isCancelled() const;
    bool isFinished() const;
    // Where on screen the region was, when the tool said so.
    std::optional<CGRect> capturedRect() const;
    // The PNG path chosen when the tool started.
    std::optional<QString> temporaryFilePath() const;

    // Starts `command` (program and arguments; the PNG path is appended) after `delaySeconds`.
    // Called once, by the manager.
    void run(QStringList command, double delaySeconds);
    // The single end of the request; a later call only deletes the file of a cancelled one.
    void finish(std::optional<QString> path);

    // "WxH+X+Y" as the tool prints it; none for anything else or an empty region.
    static std::optional<CGRect> parseGeometry(const QString& line);

private:
    void start(const QStringList& command);
    static void deleteFile(const std::optional<QString>& path);

    mutable std::mutex lock_;
    Completion completion_;
    std::function<void()> finishOwnership_;
    std::optional<QString> temporaryFilePath_;
    std::function<void()> terminate_;
    bool finished_ = false;
    bool cancelled_ = false;
    std::optional<CGRect> rect_;
};

} // namespace ostrel
