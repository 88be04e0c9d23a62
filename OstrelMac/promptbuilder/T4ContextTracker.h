#pragma once
// The context capture of a prompt recording. For now its session id and the timeline it
// collected; finishing a capture hands both over with the recording's audio. GUI thread.

#include "backend/T4CaptureBundle.h"

#include <QList>
#include <QString>

namespace ostrel {

class T4ContextTracker {
public:
    static T4ContextTracker& shared();

    bool isCapturing() const { return capturing_; }
    const QString& sessionId() const { return sessionId_; }

    // A new capture under a fresh session id.
    void start();
    void appendTimeline(const QString& entry);
    // A region screenshot taken during the capture (its file path); kept until the capture ends.
    void recordROICapture(const QString& path);
    // A local resource the capture offers the refine step.
    void addResourceCandidate(const T4LocalResourceCandidate& candidate);
    const QList<QString>& roiCapturePaths() const { return roiCapturePaths_; }
    // Ends the capture without collecting anything.
    void stop();
    // Ends the capture and collects it with the audio (standard Base64 of the WAV file).
    T4CaptureBundle finishCapture(const QString& audioBase64);

private:
    bool capturing_ = false;
    QString sessionId_;
    QList<QString> timeline_;
    QList<QString> roiCapturePaths_;
    QList<T4LocalResourceCandidate> resourceCandidates_;
};

} // namespace ostrel
