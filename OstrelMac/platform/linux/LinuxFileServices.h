#pragma once
// Folder watching over inotify (one reader thread per watch), download origins from the
// extended attributes browsers write on Linux ("user.xdg.origin.url", "user.xdg.referrer.url").

#include "platform/FileServices.h"

namespace ostrel {

class LinuxFileServices final : public FileServices {
public:
    std::unique_ptr<FolderWatch> watchFolder(const QString& folder, std::shared_ptr<Executor> queue,
                                             std::function<void()> onChange) override;
    std::optional<QStringList> downloadOrigins(const QString& path) const override;
};

} // namespace ostrel
