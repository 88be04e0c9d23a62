#include "FullDisk.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace ostrel::test {

namespace {

const char* fillerName = "/.filler";

} // namespace

FullDisk::FullDisk() {
    if (!dir_.isValid()) {
        unavailable_ = QStringLiteral("no temporary folder");
        return;
    }
    folder_ = dir_.filePath(QStringLiteral("disk"));
    QDir().mkpath(folder_);
    const QByteArray native = QFile::encodeName(folder_);
    mounted_ = ::mount("tmpfs", native.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") == 0;
}

FullDisk::~FullDisk() {
    release();
    if (mounted_) ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
}

void FullDisk::fill(qint64 leaving) {
    if (filled_) return;
    filled_ = true;
    if (mounted_) {
        const QByteArray filler = QFile::encodeName(folder_ + QLatin1String(fillerName));
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        static const char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        while (::write(fd, block, 1) > 0) {
        }
        const off_t size = ::lseek(fd, 0, SEEK_END);
        if (leaving > 0 && ::ftruncate(fd, std::max<off_t>(0, size - off_t(leaving))) != 0)
            unavailable_ = QStringLiteral("could not make room on the full disk");
        ::close(fd);
        return;
    }
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &savedLimit_);
    rlimit none = savedLimit_;
    none.rlim_cur = rlim_t(leaving); // the limit is per file
    ::setrlimit(RLIMIT_FSIZE, &none);
}

void FullDisk::release() {
    if (!filled_) return;
    filled_ = false;
    if (mounted_) {
        QFile::remove(folder_ + QLatin1String(fillerName));
        return;
    }
    ::setrlimit(RLIMIT_FSIZE, &savedLimit_);
    std::signal(SIGXFSZ, savedHandler_);
}

} // namespace ostrel::test
