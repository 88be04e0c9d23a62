#include "platform/sim/SimDesktop.h"

#include <QFileInfo>
#include <mutex>

#include <atomic>
#include <utility>

namespace ostrel {

void SimDesktop::setDownloadOrigins(const QString& path, const std::optional<QStringList>& origins) {
    std::lock_guard lock(mutex_);
    downloadOrigins_.insert(path, origins);
}

void SimDesktop::touchFolder(const QString& folder) {
    std::vector<FolderWatcher> due;
    {
        std::lock_guard lock(mutex_);
        log(QStringLiteral("folder change %1").arg(folder));
        for (const auto& [id, w] : folderWatches_)
            if (w.folder == folder) due.push_back(w);
    }
    for (const FolderWatcher& w : due) w.queue->post(w.onChange);
}

namespace {
class SimFolderWatch final : public FolderWatch {
public:
    SimFolderWatch(std::function<void()> onCancel) : onCancel_(std::move(onCancel)) {}
    ~SimFolderWatch() override { cancel(); }
    void cancel() override {
        if (onCancel_) std::exchange(onCancel_, {})();
    }

private:
    std::function<void()> onCancel_;
};
} // namespace

std::unique_ptr<FolderWatch> SimFileServices::watchFolder(const QString& folder, std::shared_ptr<Executor> queue,
                                                          std::function<void()> onChange) {
    if (!QFileInfo(folder).isDir()) return nullptr; // as a real desktop cannot open it
    std::lock_guard lock(desktop_.mutex_);
    const quint64 id = desktop_.nextFolderWatch_++;
    // Each call is guarded so that nothing reaches the watcher once it was cancelled.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto guarded = [alive, onChange = std::move(onChange)] {
        if (*alive) onChange();
    };
    desktop_.folderWatches_[id] = SimDesktop::FolderWatcher{folder, std::move(queue), guarded};
    desktop_.log(QStringLiteral("watch %1").arg(folder));
    SimDesktop* desktop = &desktop_;
    return std::make_unique<SimFolderWatch>([desktop, id, alive] {
        *alive = false;
        std::lock_guard cancelLock(desktop->mutex_);
        desktop->folderWatches_.erase(id);
    });
}

std::optional<QStringList> SimFileServices::downloadOrigins(const QString& path) const {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.downloadOrigins_.value(path);
}

} // namespace ostrel
