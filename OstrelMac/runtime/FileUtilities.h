#pragma once
// Small file-system helpers shared by every layer.

#include <QString>

namespace ostrel {

// Removes a file, a link or a whole folder, ignoring every failure (a missing item included).
// A link is removed itself, never the folder it points to.
void removeItemQuietly(const QString& path);

// Transcripts, memories and sign-in state are for this user only, whatever the umask: `root`
// and every folder under it become 0700, every regular file loses its group and other rights
// (0600 for an ordinary file). Links are left alone and never followed. Returns the number of
// items whose rights could not be changed (0 when all are private, or when `root` is missing).
int tightenPrivateTree(const QString& root);

// Creates `path` empty with 0600 when missing; an existing regular file loses its group and
// other rights. For files made by libraries that would apply the umask (a database). False
// when it cannot be made private.
bool ensurePrivateFile(const QString& path);

} // namespace ostrel
