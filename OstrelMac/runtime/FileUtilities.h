#pragma once
// Small file-system helpers shared by every layer.

#include <QDateTime>
#include <QString>
#include <optional>

namespace ostrel {

// Removes a file, a link or a whole folder, ignoring every failure (a missing item included).
// A link is removed itself, never the folder it points to.
void removeItemQuietly(const QString& path);

// Transcripts, memories and sign-in state are for this user only, whatever the umask: `root`
// and every folder under it become 0700, every regular file loses its group and other rights
// (0600 for an ordinary file). Links are left alone and never followed. Returns the number of
// items whose rights could not be changed (0 when all are private, or when `root` is missing).
int tightenPrivateTree(const QString& root);
// The same for the folder open as `folderFd`, whatever its path leads to now.
int tightenPrivateTreeIn(int folderFd);

// Creates `path` empty with 0600 when missing; an existing regular file loses its group and
// other rights. For files made by libraries that would apply the umask (a database). False
// when it cannot be made private, and when a link is in its place (it is never followed).
bool ensurePrivateFile(const QString& path);

// `path` made absolute with the links in its folder's path resolved and its last component
// kept as it is, for openers that refuse a link anywhere in the path. Unchanged but absolute
// when the folder is missing.
QString withResolvedFolder(const QString& path);

// What stands at `path` when it is there but no regular file: "symbolic link", "folder",
// "FIFO", "socket" or "device" (a link is never followed). Empty when nothing or a regular file
// is there.
QString nonRegularItemKind(const QString& path);

// Renames whatever stands at `path` (a link itself, never what it names) to
// "<path>.corrupt-<UTC yyyyMMddTHHmmssZ>", with "-<n>" when that is taken. The new path, or
// nullopt when the rename failed.
std::optional<QString> moveItemAside(const QString& path, const QDateTime& now);

// Renames whatever stands at `path` to `target`, a name in the same folder, inside that folder as
// AppPaths::openDirectory() reaches it: never in a folder that a way another user can change
// leads to. False, with errno set, when the folder cannot be reached or the rename fails.
bool renameBeside(const QString& path, const QString& target);

} // namespace ostrel
