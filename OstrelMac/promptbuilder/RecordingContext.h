#pragma once
// A second model of a prompt recording's context: four timed tracks filled by a recorder with
// timers. Nothing runs the recorder; the prompt builder records context with the prompt context
// tracker and its capture records, and these types only hold data.

#include "runtime/Clock.h"
#include "runtime/NotificationCenter.h"
#include "runtime/SerialQueue.h"
#include "runtime/json/EnumText.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <variant>

namespace ostrel {

struct PointerEvent {
    double x = 0;
    double y = 0;
    std::optional<QString> hitTest{}; // what lies under the pointer
    std::optional<QString> appName{};
    friend bool operator==(const PointerEvent&, const PointerEvent&) = default;
};

struct VisualFrameEvent {
    QString filename{};
    QString filePath{};
    QString description{};
    friend bool operator==(const VisualFrameEvent&, const VisualFrameEvent&) = default;
};

struct WindowEvent {
    QString appName{};
    QString windowTitle{};
    std::optional<QString> filePath{};
    std::optional<QString> url{};
    friend bool operator==(const WindowEvent&, const WindowEvent&) = default;
};

enum class UserActionType { regionCapture, textSelected, fileDropped };

constexpr auto enumText(UserActionType) {
    using enum UserActionType;
    return std::to_array<EnumCase<UserActionType>>(
        {{regionCapture, "region_capture"}, {textSelected, "text_selected"}, {fileDropped, "file_dropped"}});
}

struct UserActionEvent {
    UserActionType actionType = UserActionType::regionCapture;
    QString detail{};
    std::optional<QString> resourcePath{};
    std::optional<QString> sourceFile{};
    friend bool operator==(const UserActionEvent&, const UserActionEvent&) = default;
};

using TrackPayload = std::variant<PointerEvent, VisualFrameEvent, WindowEvent, UserActionEvent>;

struct TrackEvent {
    double relativeTime = 0; // seconds since the context's start
    TrackPayload payload{};
    friend bool operator==(const TrackEvent&, const TrackEvent&) = default;
};

class RecordingContext {
public:
    RecordingContext(QDateTime startTime, QString sessionID);

    const QDateTime startTime;
    const QString sessionID;
    QList<TrackEvent> pointerEvents;
    QList<TrackEvent> visualFrameEvents;
    QList<TrackEvent> windowEvents;
    QList<TrackEvent> userActionEvents;
    // Made on first use: a context that is only held starts no thread.
    SerialQueue& queue();

private:
    std::unique_ptr<SerialQueue> queue_;
};

class ViewportChangeDetector {
public:
    std::optional<QByteArray> lastThumbnail;
    qint64 thumbnailSize = 0;
    double threshold = 0;
};

class ContextRecorder {
public:
    std::shared_ptr<RecordingContext> context;
    bool isRecording = false;
    std::optional<TimerHandle> pointerTimer;
    std::optional<TimerHandle> visualTimer;
    std::optional<TimerHandle> windowTimer;
    std::optional<NotificationToken> workspaceObserver;
    const std::unique_ptr<ViewportChangeDetector> viewportDetector = std::make_unique<ViewportChangeDetector>();
    std::optional<QString> lastWindowKey;
    qint64 frameCounter = 0;
};

} // namespace ostrel
