#include "platform/linux/LinuxFileServices.h"

#include <QFile>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ostrel {

namespace {

class InotifyWatch final : public FolderWatch {
public:
    InotifyWatch(int fd, int wakeFd, std::shared_ptr<Executor> queue, std::function<void()> onChange)
        : fd_(fd), wakeFd_(wakeFd), alive_(std::make_shared<std::atomic<bool>>(true)) {
        thread_ = std::thread([fd, wakeFd, queue = std::move(queue), onChange = std::move(onChange), alive = alive_] {
            char buffer[4096];
            for (;;) {
                pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) continue;
                if (fds[1].revents) return;
                if (!(fds[0].revents & POLLIN)) continue;
                // Several events read at once are one change for the watcher.
                if (::read(fd, buffer, sizeof buffer) <= 0) continue;
                queue->post([alive, onChange] {
                    if (*alive) onChange();
                });
            }
        });
    }
    ~InotifyWatch() override { cancel(); }

    void cancel() override {
        if (!thread_.joinable()) return;
        *alive_ = false;
        const quint64 one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
        ::close(fd_);
        ::close(wakeFd_);
    }

private:
    int fd_;
    int wakeFd_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::thread thread_;
};

std::optional<QString> readAttribute(const QByteArray& path, const char* name) {
    const ssize_t size = ::getxattr(path.constData(), name, nullptr, 0);
    if (size <= 0) return std::nullopt;
    QByteArray value(size, '\0');
    const ssize_t got = ::getxattr(path.constData(), name, value.data(), value.size());
    if (got <= 0) return std::nullopt;
    value.truncate(got);
    const QString text = QString::fromUtf8(value).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

} // namespace

std::unique_ptr<FolderWatch> LinuxFileServices::watchFolder(const QString& folder, std::shared_ptr<Executor> queue,
                                                            std::function<void()> onChange) {
    if (!queue) return nullptr;
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return nullptr;
    const QByteArray native = QFile::encodeName(folder);
    const uint32_t mask = IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_CLOSE_WRITE |
                          IN_DELETE_SELF | IN_MOVE_SELF;
    if (::inotify_add_watch(fd, native.constData(), mask | IN_ONLYDIR) < 0) {
        ::close(fd);
        return nullptr;
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<InotifyWatch>(fd, wakeFd, std::move(queue), std::move(onChange));
}

std::optional<QStringList> LinuxFileServices::downloadOrigins(const QString& path) const {
    const QByteArray native = QFile::encodeName(path);
    QStringList origins;
    for (const char* name : {"user.xdg.origin.url", "user.xdg.referrer.url"})
        if (const auto value = readAttribute(native, name)) origins.append(*value);
    if (origins.isEmpty()) return std::nullopt;
    return origins;
}

} // namespace ostrel
