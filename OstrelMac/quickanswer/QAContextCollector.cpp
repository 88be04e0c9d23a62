#include "quickanswer/QAContextCollector.h"

#include "capture/RecentImageEncodings.h"
#include "capture/ScreenCaptureManager.h"
#include "capture/SelectedTextReader.h"
#include "gaze/ContextSharingMode.h"
#include "gaze/GazeDisplayBinding.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

namespace ostrel {

QCoro::Task<QAContext> QAContextCollector::collect(std::optional<QString> screenshotPath, QStringList roiImagePaths) {
    assertMainThread();
    QAContext context;
    const bool minimal = currentContextSharingMode() == ContextSharingMode::minimal;
    ScreenCaptureManager& screens = ScreenCaptureManager::shared();

    std::optional<ScreenCaptureManager::WindowInfo> window;
    if (!minimal) {
        window = screens.frontmostWindowInfo();
        if (window) {
            context.windowTitle = window->title;
            context.processName = window->processName;
            context.bundleID = window->bundleID;
        }
    }
    QStringList paths = roiImagePaths;
    if (screenshotPath) paths.append(*screenshotPath);
    // Without screenshots the window's picture is taken now and encoded on a pool thread while
    // the selection is read: the encoding takes milliseconds of the release's road.
    std::optional<Job<std::optional<QString>>> windowScreenshot;
    if (window && paths.isEmpty())
        if (std::optional<QImage> image = screens.captureWindowImage(*window)) {
            auto encode = [image = std::move(*image)] {
                return RecentImageEncodings::shared().jpegBase64(image, windowScreenshotMaxDimension,
                                                                 windowScreenshotQuality);
            };
            windowScreenshot.emplace(GlobalQueues::userInitiated().run(std::move(encode)));
        }
    if (const std::optional<RunningApplication> front = Platform::shared().workspace().frontmostApplication()) {
        if (QASelectionReading* installed = ServiceRegistry::instance().get<QASelectionReading>()) {
            auto read = installed->readSelectedText(qint32(front->processIdentifier));
            context.selectedText = co_await std::move(read);
        } else {
            SelectedTextReader reader;
            auto read = reader.read(qint32(front->processIdentifier));
            context.selectedText = co_await std::move(read);
        }
    }
    if (!minimal) {
        if (window) context.browserURL = screens.browserURL(window->bundleID, window->ownerPID, window->windowID);
        context.documentURL = frontmostDocumentURL();
    }

    for (const QString& path : std::as_const(paths)) {
        if (QFileInfo(path).isFile()) {
            const QImage image(path);
            if (!image.isNull())
                if (const std::optional<QImage> scaled = ScreenCaptureManager::scaledImage(image, roiMaxDimension))
                    if (const std::optional<QByteArray> jpeg = ScreenCaptureManager::jpegData(*scaled, roiJPEGQuality))
                        context.roiImages.append(QString::fromLatin1(jpeg->toBase64()));
        }
        QFile::remove(path); // the screenshot was the question's alone
    }
    if (windowScreenshot) context.windowScreenshot = co_await std::move(*windowScreenshot);
    co_return context;
}

} // namespace ostrel
