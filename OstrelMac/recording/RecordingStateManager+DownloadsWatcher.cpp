#include "recording/RecordingStateManager.h"

#include "foundation/UserDefaultsFlag.h"
#include "platform/FileServices.h"
#include "platform/Platform.h"
#include "runtime/AppPaths.h"
#include "runtime/MainActor.h"

#include <QPointer>

namespace ostrel {

void RecordingStateManager::startDownloadsMaterialWatcher() {
    assertMainThread();
    if (materialSession.downloadsMaterialWatcher) return;
    if (!userDefaultsFlag(QStringLiteral("settings.internal.downloadsMaterialWatcher"), *deps_.defaults)) return;
    const QString folder = AppPaths::shared().downloads();
    if (folder.isEmpty()) return;
    auto queue = std::make_unique<SerialQueue>(QString::fromLatin1(DownloadsMaterialWatcher::queueLabel), deps_.clock);
    QPointer<RecordingStateManager> weak(this);
    auto watcher =
        DownloadsMaterialWatcher::make(folder, Platform::shared().fileServices(), *queue, *deps_.clock,
                                       Clock::fromSeconds(DownloadsMaterialWatcher::defaultStableIntervalSeconds),
                                       [weak](const DownloadsMaterialWatcher::Candidate& candidate) {
                                           if (weak) weak->handleDownloadsMaterialCandidate(candidate);
                                       });
    if (!queue->sync([&] { return watcher->start(); })) return; // the turn goes on without it
    materialSession.downloadsMaterialWatcher = std::move(watcher);
    materialSession.downloadsMaterialWatcherQueue = std::move(queue);
}

void RecordingStateManager::flushDownloadsMaterialCandidates() {
    assertMainThread();
    if (!materialSession.downloadsMaterialWatcher) return;
    const auto candidates = materialSession.downloadsMaterialWatcherQueue->sync(
        [&] { return materialSession.downloadsMaterialWatcher->flushCandidates(); });
    for (const auto& candidate : candidates) handleDownloadsMaterialCandidate(candidate);
}

void RecordingStateManager::stopDownloadsMaterialWatcher() {
    assertMainThread();
    if (!materialSession.downloadsMaterialWatcher) return;
    materialSession.downloadsMaterialWatcherQueue->sync([&] { materialSession.downloadsMaterialWatcher->stop(); });
    materialSession.downloadsMaterialWatcher.reset();
    materialSession.downloadsMaterialWatcherQueue.reset(); // runs what is left on it, then ends its thread
}

} // namespace ostrel
