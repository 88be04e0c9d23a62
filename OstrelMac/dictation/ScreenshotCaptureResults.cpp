#include "dictation/ScreenshotCaptureResults.h"

#include "capture/ScreenCaptureManager.h"
#include "runtime/Clock.h"
#include "runtime/GlobalQueues.h"

namespace ostrel {

namespace {
QRectF toQt(const CGRect& r) { return QRectF(r.minX(), r.minY(), r.width(), r.height()); }
} // namespace

void captureGeometry(const std::optional<QString>& path, const std::optional<CGRect>& regionRect,
                     const QList<DictalineScreenGeometry>& screens, const ScreenshotResultCompletion& completion) {
    if (!completion) return;
    if (!path) {
        completion(std::nullopt);
        return;
    }
    std::optional<DictalineCaptureGeometry> geometry;
    const std::optional<QSizeF> pixelSize = screenshotPixelSize(*path);
    if (regionRect && pixelSize)
        geometry = DictalineCaptureGeometry::make(toQt(*regionRect), DictalineCaptureGeometry::Source::roiScreenshot,
                                                  pixelSize, screens, DictalineCaptureGeometry::Token::make());
    completion(DictalineScreenshotCaptureResult{*path, geometry, Clock::shared().now()});
}

void captureFrontmostWindowResult(ScreenshotResultCompletion completion) {
    const QList<DictalineScreenGeometry> screens = DictalineScreenGeometry::currentScreens();
    GlobalQueues::userInitiated().async([screens, completion = std::move(completion)] {
        if (!completion) return;
        const auto shot = ScreenCaptureManager::shared().captureFrontmostWindowShot();
        if (!shot) {
            completion(std::nullopt);
            return;
        }
        const auto geometry =
            DictalineCaptureGeometry::make(toQt(shot->bounds), DictalineCaptureGeometry::Source::activeWindow,
                                           QSizeF(shot->pixelSize), screens, DictalineCaptureGeometry::Token::make());
        completion(DictalineScreenshotCaptureResult{shot->path, geometry, Clock::shared().now()});
    });
}

} // namespace ostrel
