#pragma once
// Gaze-directed delivery of dictation turns. For now the latched turn, which a session's end or
// cancel releases; GUI thread.

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace ostrel {

class DictalineGazeDeliveryCoordinator {
public:
    static DictalineGazeDeliveryCoordinator& shared();

    const std::optional<QString>& latchedSessionID() const { return latched_; }
    void latch(const QString& sessionID) { latched_ = sessionID; }
    // Releases the latched turn of that session; of any session when none is named or gaze
    // delivery is off.
    void cancel(const std::optional<QString>& sessionID);

    // One line of the gaze delivery log.
    struct LogRecord {
        QString event;
        std::optional<QString> sessionID;
        QVariantMap fields;
    };
    const QList<LogRecord>& log() const { return log_; }
    void appendLog(QString event, std::optional<QString> sessionID, QVariantMap fields = {});

    // The gaze overlay window, and whether a screenshot hid it.
    bool overlayVisible() const { return overlayVisible_; }
    void setOverlayVisible(bool visible) { overlayVisible_ = visible; }
    bool overlayHiddenForCapture() const { return overlayHiddenForCapture_; }
    // Hides a visible overlay while a screenshot of the session is taken ("overlay_capture_hide").
    void hideOverlayForCapture(const std::optional<QString>& sessionID);
    // Brings an overlay hidden for a capture back ("overlay_capture_restore"); any thread, applied
    // on the GUI thread.
    void endOverlayCaptureSuspension(const std::optional<QString>& sessionID);

private:
    std::optional<QString> latched_;
    QList<LogRecord> log_;
    bool overlayVisible_ = false;
    bool overlayHiddenForCapture_ = false;
};

} // namespace ostrel
