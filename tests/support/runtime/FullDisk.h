#pragma once
// A folder whose disk can be made full on demand. Where the test may mount, it is a tiny tmpfs
// filled to the last block, so writes fail with ENOSPC as on a real full disk; elsewhere the
// process's file-size limit is set to 0 (SIGXFSZ ignored), so writes fail with EFBIG, which
// takes the same failure path.

#include <QString>
#include <QTemporaryDir>
#include <sys/resource.h>

namespace ostrel::test {

class FullDisk {
public:
    FullDisk();
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Empty when the folder can be used; otherwise why not.
    const QString& unavailable() const { return unavailable_; }
    QString path() const { return folder_; }
    bool isRealFileSystem() const { return mounted_; }

    // Makes every further write into the folder fail, then lets them succeed again. With room
    // `leaving`, small files are still written and only a larger one fails.
    void fill(qint64 leaving = 0);
    void release();

private:
    QTemporaryDir dir_;
    QString folder_;
    QString unavailable_;
    bool mounted_ = false;
    bool filled_ = false;
    rlimit savedLimit_{};
    void (*savedHandler_)(int) = nullptr;
};

} // namespace ostrel::test
