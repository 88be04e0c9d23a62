#pragma once
// What the selection and screen-context capture knows of the screen: the frontmost window, the
// recently fetched address of a browser window, and the scaling and JPEG encoding of window
// images. GUI thread, except the static image helpers.

#include "runtime/Clock.h"
#include "runtime/Geometry.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class ScreenCaptureManager {
public:
    struct WindowInfo {
        std::optional<QString> title;
        std::optional<QString> processName; // the application's localized name
        std::optional<QString> bundleID;
        qint32 ownerPID = 0;
        quint32 windowID = 0;
        CGRect bounds;
    };

    ScreenCaptureManager();
    ~ScreenCaptureManager();
    static ScreenCaptureManager& shared();

    // The frontmost application's focused window when listed, else its largest on-screen window.
    std::optional<WindowInfo> frontmostWindowInfo() const;

    // The address of that browser window when fetched at most 3 s ago; absent for other
    // applications. A missing or older-than-0.75 s entry is refreshed in the background, so
    // this never waits for the browser.
    std::optional<QString> browserURL(const std::optional<QString>& bundleID, qint32 ownerPID, quint32 windowID);

    // The image with its longer side brought down to `maxDimension` (sides truncated, at least
    // 1); an image within it comes back unchanged.
    static std::optional<QImage> scaledImage(const QImage& image, int maxDimension);
    // JPEG at `quality` (clamped to 0…1).
    static std::optional<QByteArray> jpegData(const QImage& image, double quality);

    // The script asking a scriptable browser for its active tab's address; nullopt for others.
    static std::optional<QString> browserTabURLScript(const QString& bundleID);

private:
    struct CachedURL {
        QString url;
        Clock::Duration fetchedAt{};
    };
    using Key = QPair<qint32, quint32>;
    void refresh(const QString& bundleID, Key key);

    // Shared with the background refreshes, which may finish after the manager is gone.
    struct Cache {
        std::mutex mutex;
        QHash<Key, CachedURL> entries;
        QSet<Key> refreshing;
    };
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

} // namespace ostrel
