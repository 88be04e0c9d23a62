#pragma once
// The way to a path, walked from "/" one step at a time by folder handles. Each link on it is read
// and followed by the walk itself, never by the system, and each link and folder it passes must
// lie where no one but this user or root can replace it: in a folder of theirs that no one else
// may write, or in a sticky one as an entry of theirs. The program's own folders and the links
// the user made to their state files are both reached this way, so nothing another user can
// change decides where they lead. What was checked stays open: nothing swapped meanwhile is used
// in its place.

#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace ostrel {

class PathChain {
public:
    // A file descriptor closed with its owner.
    class Fd {
    public:
        Fd() = default;
        explicit Fd(int fd) : fd_(fd) {}
        Fd(Fd&& other) noexcept : fd_(other.release()) {}
        Fd& operator=(Fd&& other) noexcept;
        Fd(const Fd&) = delete;
        Fd& operator=(const Fd&) = delete;
        ~Fd();
        int get() const { return fd_; }
        int release();

    private:
        int fd_ = -1;
    };

    enum class Problem {
        none,
        othersCanChange, // a link or folder on the way lies where another user can replace it
        linkRefused,     // the caller's rule refused a link
        loop,            // the links lead round, or more of them than the system follows
        notFolder,       // something on the way is not a folder
        changed,         // what was looked at changed before it was opened
        failed,          // a call failed (err)
    };

    struct Walk {
        Problem problem = Problem::none;
        int err = 0;
        QByteArray where;       // the entry at fault, as walked (no link in its path)
        struct stat whereIn {}; // the folder holding it
        // The folder holding the last entry, open (O_PATH), its state and its path (no link in it).
        Fd folder;
        struct stat folderSt {};
        QByteArray folderPath;
        // The last entry: its name in `folder` ("." when the way ends in `folder` itself), whether
        // it is there and then its state, never a link's (the links are followed).
        QByteArray name;
        bool exists = false;
        struct stat entrySt {};
        // Missing: whether the missing entry was named by a link (it leads nowhere yet).
        bool missingInLink = false;
        int links = 0;

        bool ok() const { return problem == Problem::none; }
        QByteArray path() const;
    };

    // Called for each link before it is followed, with its path and the number followed before
    // it; false refuses it (linkRefused).
    using LinkRule = std::function<bool(const QByteArray& path, int before)>;

    // Walks to the absolute `path` and stops at its last entry, which is not opened. A missing
    // entry ends the walk early, with `exists` false and `name` the missing one.
    static Walk walk(const QByteArray& path, const LinkRule& allowLink = {});

    // Whether no one but this user or root can replace `entry` in `folder`: the folder is theirs
    // and no one else may write it, or it is sticky and the entry is theirs.
    static bool entryIsSafeIn(const struct stat& folder, const struct stat& entry);
    // Whether an entry this user makes in `folder` could be replaced by no one else.
    static bool safeToMakeIn(const struct stat& folder);
    static bool userOrRoot(uid_t uid);
    // Whether anyone but the folder's owner and root may write in it. Its group counts only when
    // that group is the user's own and no one else's (a private group, as systems with umask 002
    // give each user).
    static bool othersCanWrite(const struct stat& folder);

    // The path of the open `fd` as the system has it now, no link in it; empty when unknown.
    static QByteArray physicalPath(int fd);

    // `name` in `folder`, with one "/" between them.
    static QByteArray joined(const QByteArray& folder, const QByteArray& name);

    // Why the walk stopped short, said of the path it was asked for ("the way to it passes ...").
    static QString reason(const Walk& walk);
    // Why an entry at `path` in `folder` could be replaced by another user.
    static QString whyReplaceable(const QByteArray& path, const struct stat& folder);
};

} // namespace ostrel
