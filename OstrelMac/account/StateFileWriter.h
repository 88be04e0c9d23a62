#pragma once
// How the account layer's small state files (profiles, recovery records) reach the disk: the
// whole content at once, through a temporary file that then replaces the old one, so a reader
// never sees half a file and a failed write leaves the old file as it was. Stores take a writer
// so tests can hand them one whose disk is full.

#include "runtime/Error.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace ostrel {

class SerialQueue;

// A file could not be written. The codes are the platform's file-write error codes, so callers
// can tell a full disk (640) from everything else.
class FileWriteError : public Error {
public:
    enum class Case { unknown = 512, noPermission = 513, outOfSpace = 640, volumeReadOnly = 642 };

    // `step` and `errnoValue` say where the write failed and the system's code, when known
    // ("folder" with ELOOP: a link on the way to the file).
    FileWriteError(Case c, QString path, QString reason, QString step = {}, int errnoValue = 0);
    static FileWriteError outOfSpace(const QString& path) {
        return FileWriteError(Case::outOfSpace, path, QStringLiteral("no space left on the device"));
    }

    Case errorCase() const { return case_; }
    int code() const { return int(case_); }
    bool isOutOfSpace() const { return case_ == Case::outOfSpace; }
    const QString& path() const { return path_; }
    // Why, without the path.
    const QString& reason() const { return reason_; }
    const QString& step() const { return step_; }
    int errnoValue() const { return errno_; }

private:
    Case case_;
    QString path_;
    QString reason_;
    QString step_;
    int errno_ = 0;
};

class StateFileWriter {
public:
    virtual ~StateFileWriter() = default;

    // Replaces `path` with `bytes`, creating its folder when missing. Throws FileWriteError and
    // then leaves any old file untouched.
    virtual void writeAtomically(const QString& path, const QByteArray& bytes) = 0;

    // The disk writer unless a test installed another in the registry.
    static StateFileWriter& shared();
    // The shared writer, kept alive by the caller: for writes queued past the services' end.
    static std::shared_ptr<StateFileWriter> sharedOwned();
};

class DiskStateFileWriter final : public StateFileWriter {
public:
    void writeAtomically(const QString& path, const QByteArray& bytes) override;
};

// A store's own queue for the writes of its state files it asks for in order without waiting for
// them. Its end runs what is pending first. Made and ended on the GUI thread.
class StateFileQueue {
public:
    explicit StateFileQueue(const QString& label);
    ~StateFileQueue();
    StateFileQueue(const StateFileQueue&) = delete;
    StateFileQueue& operator=(const StateFileQueue&) = delete;

    void async(std::function<void()> job) const;
    // Waits until the jobs queued so far have ended: at quit and in tests.
    void flush() const;
    // Every live queue's flush, at quit.
    static void flushAll();
    // The same wait for any thread: marks every live queue after the jobs queued so far; the
    // function returned waits until each mark is reached. GUI thread.
    static std::function<void()> allFlushed();

private:
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace ostrel
