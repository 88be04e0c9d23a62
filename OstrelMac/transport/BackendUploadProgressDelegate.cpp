#include "transport/BackendUploadProgressDelegate.h"

#include <algorithm>

namespace ostrel {

void BackendUploadProgressDelegate::didSendBodyData(qint64 totalBytesSent, qint64 totalBytesExpectedToSend) const {
    if (totalBytesExpectedToSend < 1 || !onProgress) return;
    const double fraction = double(totalBytesSent) / double(totalBytesExpectedToSend);
    onProgress(std::clamp(fraction, 0.0, 1.0));
}

} // namespace ostrel
