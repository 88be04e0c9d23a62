#pragma once
// One screenshot being taken during a recording: the turn it belongs to, the suspension of
// selection capture it holds, the overlays it hid and, for a region, the running capture.

#include "capture/ROIScreenshotCaptureRequest.h"
#include "capture/SelectionCaptureCoordinator.h"

#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace ostrel {

struct PendingScreenshotCaptureOperation {
    QUuid id;
    std::optional<QString> sessionID;
    bool preservesSpatialGeometry = true;
    EventDrivenCaptureSuspensionToken selectionSuspensionToken;
    bool suppressesGazeOverlay = false;
    bool suppressesAnnotationOverlay = false;
    std::shared_ptr<ROIScreenshotCaptureRequest> roiRequest;
};

} // namespace ostrel
