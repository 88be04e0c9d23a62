#pragma once
// Turns an upload's byte counts into the fraction a progress handler expects.

#include <QtGlobal>
#include <functional>

namespace ostrel {

class BackendUploadProgressDelegate {
public:
    explicit BackendUploadProgressDelegate(std::function<void(double)> onProgress)
        : onProgress(std::move(onProgress)) {}

    // Reports sent / expected, held to 0...1. Nothing while the size is unknown or zero
    // (expected below 1).
    void didSendBodyData(qint64 totalBytesSent, qint64 totalBytesExpectedToSend) const;

    const std::function<void(double)> onProgress;
};

} // namespace ostrel
