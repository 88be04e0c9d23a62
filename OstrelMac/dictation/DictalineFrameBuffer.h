#pragma once
// The frames of the current dictation turn: one per distinct window the user was in (the start
// window, each window changed to, the release window), each taken at most once. GUI thread.

#include "dictation/DictalineFrame.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>

namespace ostrel {

class DictalineFrameBuffer {
public:
    DictalineFrameBuffer();
    static DictalineFrameBuffer& shared();

    bool active() const { return active_; }
    // The frames so far, left in place (the scene prefetch reads them during the turn).
    const QList<DictalineFrame>& frames() const { return frames_; }

    // Opens a turn and takes its start frame.
    void startTurn();
    // One frame of the frontmost window unless it is excluded or already has one. Callers call
    // it only while active().
    void captureFrame(DictalineFrame::Reason reason);
    // Adds a frame taken elsewhere, while active, with the picture its screenshot was made from.
    void append(DictalineFrame frame, QImage screenshot = {});
    // The window's picture a scene frame's screenshot was made from, as the window server gave
    // it (before it was scaled and compressed), while the turn lasts: a start frame's, or, in a
    // turn without one, the first frame's that has a screenshot; null for other frames. The
    // screen text is read from it: a window that scrolled shows its lines in the same pixels.
    QImage screenshotImage(const QString& frameID) const { return images_.value(frameID); }
    // The turn's frames; the buffer is then empty and inactive.
    QList<DictalineFrame> takeFrames();
    // Drops the turn's frames and closes it.
    void reset();

    // "<app or Unknown> — <title> #<number>".
    static QString windowKey(const std::optional<QString>& appName, const std::optional<QString>& title,
                             quint32 windowNumber);
    // This application's own windows and the system's overlays never get a frame.
    static bool isExcluded(const std::optional<QString>& appName, const std::optional<QString>& bundleID);

    static constexpr int maxScreenshotDimension = 1280;
    static constexpr double screenshotQuality = 0.75;

private:
    bool active_ = false;
    QDateTime turnStart_;
    QList<DictalineFrame> frames_;
    QSet<quint32> seenWindowIDs_;
    // Whether a frame of this reason taken now may be the scene's: a start frame, or the first
    // frame with a screenshot of a turn that has no start frame.
    bool mayBeScene(DictalineFrame::Reason reason) const;

    // Only the pictures of frames that may be the scene's (the first start frame with a
    // screenshot, else the first frame with one): a window's picture may be tens of megabytes.
    QHash<QString, QImage> images_;
};

} // namespace ostrel
