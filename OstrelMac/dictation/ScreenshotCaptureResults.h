#pragma once
// Region and window screenshots with where on screen they were taken, for the annotation of a
// dictation: the path of a screenshot file together with its capture geometry.

#include "capture/ROIScreenshotCaptureRequest.h"
#include "dictation/DictalineCaptureGeometry.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace ostrel {

using ScreenshotResultCompletion = std::function<void(std::optional<DictalineScreenshotCaptureResult>)>;

// The result of a finished region capture: none without a path; the geometry is there when the
// tool told the rectangle and the PNG's pixel size can be read, and fits one of `screens`.
void captureGeometry(const std::optional<QString>& path, const std::optional<CGRect>& regionRect,
                     const QList<DictalineScreenGeometry>& screens, const ScreenshotResultCompletion& completion);

// The frontmost window as a full-size PNG with its geometry; none without screen recording, a
// window, an image or a writable file. The screens are read now, the capture runs on a
// background queue, and the completion is called there.
void captureFrontmostWindowResult(ScreenshotResultCompletion completion);

} // namespace ostrel
