#include "runtime/StateFileLink.h"

#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Clock.h"
#include "runtime/FileUtilities.h"
#include "runtime/NotificationCenter.h"
#include "runtime/PathChain.h"
#include "runtime/ServiceRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtDebug>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

struct ClosingFd {
    int fd = -1;
    ~ClosingFd() {
        if (fd >= 0) ::close(fd);
    }
};

// A followed link: the folder of the file it leads to and the file, both open.
struct OpenedTarget {
    StateFileLink::Resolution resolution;
    ClosingFd folder;
    QByteArray name;
    ClosingFd file;
    struct stat st {};
};

StateFileLink::Resolution refusedAs(StateFileLink::Refusal why, const QString& named) {
    StateFileLink::Resolution r;
    r.kind = StateFileLink::Resolution::Kind::refused;
    r.refusal = why;
    r.target = named;
    return r;
}

StateFileLink::Refusal refusalForOpenError(int e) {
    using Refusal = StateFileLink::Refusal;
    if (e == ELOOP) return Refusal::loop;
    if (e == ENOENT || e == ENOTDIR) return Refusal::missing;
    return Refusal::changed;
}

// Opens the link `linkName` in the folder `linkPath` and every link it leads to (PathChain): every
// entry passed must lie where only this user or root can replace it, and below the program's own
// folders no link but the state file's own is followed. The file it ends at must lie in a folder
// of theirs that no one else can write. What was checked stays open, so nothing swapped meanwhile
// is used in its place.
void walkChain(const QByteArray& linkPath, const QByteArray& linkName, const QString& named, OpenedTarget& out) {
    using Refusal = StateFileLink::Refusal;
    using Problem = PathChain::Problem;
    const QByteArray statePath = PathChain::joined(linkPath, linkName);
    PathChain::Walk w = PathChain::walk(statePath, [&statePath](const QByteArray& path, int before) {
        return (before == 0 && path == statePath) || !AppPaths::ownFolderOf(QFile::decodeName(path));
    });
    switch (w.problem) {
    case Problem::none:
        break;
    case Problem::othersCanChange:
        out.resolution = refusedAs(Refusal::openFolder, named);
        return;
    case Problem::linkRefused:
        out.resolution = refusedAs(Refusal::ownFolders, named);
        return;
    case Problem::loop:
        out.resolution = refusedAs(Refusal::loop, named);
        return;
    case Problem::notFolder:
        out.resolution = refusedAs(Refusal::missing, named);
        return;
    case Problem::changed:
        out.resolution = refusedAs(Refusal::changed, named);
        return;
    case Problem::failed:
        out.resolution = refusedAs(refusalForOpenError(w.err), named);
        return;
    }
    if (!w.exists) {
        out.resolution = refusedAs(Refusal::missing, named);
        return;
    }
    if (w.name == ".") {
        out.resolution = refusedAs(Refusal::notRegular, named); // the chain ends at a folder
        return;
    }
    const QByteArray path = w.path();
    // Below the program's own folders nothing is read or written through a link, not even there.
    if (AppPaths::ownFolderOf(QFile::decodeName(path))) {
        out.resolution = refusedAs(Refusal::ownFolders, named);
        return;
    }
    // Another user who can write the folder could swap the file for their own at any time.
    if (!PathChain::userOrRoot(w.folderSt.st_uid) || PathChain::othersCanWrite(w.folderSt)) {
        out.resolution = refusedAs(Refusal::openFolder, named);
        return;
    }
    // Looked at before it is opened: opening a device or a FIFO is already an effect.
    if (!S_ISREG(w.entrySt.st_mode)) {
        out.resolution = refusedAs(Refusal::notRegular, named);
        return;
    }
    out.folder.fd = ::openat(w.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out.folder.fd < 0) {
        out.resolution = refusedAs(refusalForOpenError(errno), named);
        return;
    }
    out.name = w.name;
    out.file.fd =
        ::openat(out.folder.fd, w.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (out.file.fd < 0 || ::fstat(out.file.fd, &out.st) != 0) {
        out.resolution = refusedAs(errno == ELOOP ? Refusal::changed : refusalForOpenError(errno), named);
        return;
    }
    if (!S_ISREG(out.st.st_mode) || out.st.st_dev != w.entrySt.st_dev || out.st.st_ino != w.entrySt.st_ino) {
        out.resolution = refusedAs(Refusal::changed, named);
        return;
    }
    if (out.st.st_uid != ::geteuid()) {
        out.resolution = refusedAs(Refusal::otherOwner, named);
        return;
    }
    out.resolution.kind = StateFileLink::Resolution::Kind::followed;
    out.resolution.target = QFile::decodeName(path);
}

// Opens what the link at `path` leads to (walkChain) and checks that the link still leads to it.
void openThroughLink(const QString& path, OpenedTarget& out) {
    const QFileInfo info(AppPaths::clean(QFileInfo(path).absoluteFilePath()));
    // The link's own folder as every stored file's: no link on its way below the program's folders.
    ClosingFd linkFolder;
    linkFolder.fd = AppPaths::openDirectory(info.absolutePath());
    if (linkFolder.fd < 0) return; // the caller's own open fails the same way
    const QByteArray linkName = QFile::encodeName(info.fileName());
    struct stat lst {};
    if (::fstatat(linkFolder.fd, linkName.constData(), &lst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(lst.st_mode))
        return; // no link: kind noLink

    char named[PATH_MAX + 1];
    const ssize_t n = ::readlinkat(linkFolder.fd, linkName.constData(), named, PATH_MAX);
    const QString target = n > 0 ? QFile::decodeName(QByteArray(named, int(n))) : QString();

    const QByteArray linkPath = PathChain::physicalPath(linkFolder.fd);
    if (linkPath.isEmpty()) {
        out.resolution = refusedAs(StateFileLink::Refusal::changed, target);
        return;
    }
    walkChain(linkPath, linkName, target, out);
    if (out.resolution.kind != StateFileLink::Resolution::Kind::followed) return;
    struct stat now {};
    if (::fstatat(linkFolder.fd, linkName.constData(), &now, 0) != 0 || now.st_dev != out.st.st_dev ||
        now.st_ino != out.st.st_ino)
        out.resolution = refusedAs(StateFileLink::Refusal::changed, target);
}

// The refusals of this run: each place is told once.
struct StateLinkRefusals {
    std::mutex mutex;
    QSet<QString> told;
    QList<StateFileLink::Refused> untold;
};

std::shared_ptr<StateLinkRefusals> stateLinkRefusals() {
    return ServiceRegistry::instance().resolveShared<StateLinkRefusals>(
        [] { return std::make_shared<StateLinkRefusals>(); });
}

} // namespace

QString StateFileLink::toString(Refusal refusal) {
    switch (refusal) {
    case Refusal::otherOwner:
        return QStringLiteral("other_owner");
    case Refusal::openFolder:
        return QStringLiteral("open_folder");
    case Refusal::ownFolders:
        return QStringLiteral("own_folders");
    case Refusal::notRegular:
        return QStringLiteral("not_regular");
    case Refusal::missing:
        return QStringLiteral("missing");
    case Refusal::loop:
        return QStringLiteral("loop");
    case Refusal::changed:
        return QStringLiteral("changed");
    }
    return QString();
}

std::optional<StateFileLink::Refusal> StateFileLink::refusalFromString(const QString& text) {
    for (Refusal r : {Refusal::otherOwner, Refusal::openFolder, Refusal::ownFolders, Refusal::notRegular,
                      Refusal::missing, Refusal::loop, Refusal::changed})
        if (toString(r) == text) return r;
    return std::nullopt;
}

StateFileLink::Resolution StateFileLink::resolve(const QString& path) {
    OpenedTarget opened;
    openThroughLink(path, opened);
    return opened.resolution;
}

RegularFileReader::Result StateFileLink::read(const QString& path, qint64 maxBytes, Resolution* found) {
    OpenedTarget opened;
    openThroughLink(path, opened);
    if (found) *found = opened.resolution;
    switch (opened.resolution.kind) {
    case Resolution::Kind::noLink:
        return RegularFileReader::read(path, maxBytes);
    case Resolution::Kind::refused: {
        RegularFileReader::Result r;
        r.status = RegularFileReader::Result::Status::link;
        r.error = QStringLiteral("%1: a link stands in its place").arg(path);
        return r;
    }
    case Resolution::Kind::followed:
        break;
    }
    // What was opened and checked is read, whatever the names do meanwhile.
    return RegularFileReader::readOpen(opened.file.fd, opened.resolution.target, maxBytes);
}

std::optional<QString> StateFileLink::write(const QString& path, const QByteArray& bytes, mode_t mode) {
    OpenedTarget opened;
    openThroughLink(path, opened);
    if (opened.resolution.kind == Resolution::Kind::refused) {
        if (!setAside(path, opened.resolution, Clock::shared()))
            return QStringLiteral("could not write %1: a link stands in its place and could not be set aside")
                .arg(path);
    }
    if (opened.resolution.kind != Resolution::Kind::followed) return AtomicFileWriter::tryWrite(path, bytes, mode);
    try {
        AtomicFileWriter::replaceInFolder(opened.folder.fd, opened.resolution.target, opened.name, bytes,
                                          mode & opened.st.st_mode & 07777, opened.st.st_dev, opened.st.st_ino);
        return std::nullopt;
    } catch (const AtomicFileWriteError& error) {
        return error.description();
    }
}

std::optional<QString> StateFileLink::setAside(const QString& path, const Resolution& found, const Clock& clock) {
    const QString stamp = clock.now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = path + QStringLiteral(".link-") + stamp;
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = path + QStringLiteral(".link-") + stamp + QLatin1Char('-') + QString::number(n);
    // A rename moves the link itself; what it leads to is not touched.
    if (!renameBeside(path, target)) {
        qWarning("ostrel: a link in place of %s could not be set aside (%s)", qPrintable(QFileInfo(path).fileName()),
                 std::strerror(errno));
        return std::nullopt;
    }
    qWarning("ostrel: a link in place of %s was refused (%s) and set aside as %s; the file it names was not touched",
             qPrintable(QFileInfo(path).fileName()), qPrintable(toString(found.refusal)),
             qPrintable(QFileInfo(target).fileName()));
    const std::shared_ptr<StateLinkRefusals> all = stateLinkRefusals();
    {
        std::lock_guard lock(all->mutex);
        if (all->told.contains(path)) return target;
        all->told.insert(path);
        all->untold.append({path, found.target, found.refusal, target});
    }
    NotificationCenter::defaultCenter().post(refusedNotification, nullptr, {{QStringLiteral("path"), path}});
    return target;
}

QList<StateFileLink::Refused> StateFileLink::takeUntold() {
    const std::shared_ptr<StateLinkRefusals> all = stateLinkRefusals();
    std::lock_guard lock(all->mutex);
    return std::exchange(all->untold, {});
}

} // namespace ostrel
