#pragma once
// The one way a store makes a folder inside the program's own folders: private, a component at a
// time, never through a link (AppPaths::ensureDirectory). A store that cannot have its folder says
// so in the log and makes nothing anywhere else. And the one way it reads a file back: the same
// way, never through a link.

#include "runtime/RegularFileReader.h"

#include <QString>

namespace ostrel {

// The most a picture the program keeps (a screenshot, a copied image) is read at: a screenshot of
// the largest screens is far smaller.
inline constexpr qint64 kMaxStoredImageBytes = qint64(32) << 20;

// Makes `folder` and its missing parents (0700). False when that fails, with a
// "store_folder_refused" record naming `store`, the folder below the program's own folder and why;
// errno then says why as well.
bool ensureStoreFolder(const QString& folder, const QString& store);

// Reads a file a store keeps, at most `maxBytes`, following no link (RegularFileReader::Links::
// none). One it refuses (a link in its place or on its way, a FIFO, a folder, a device, a file over
// the bound) or cannot read gets a "stored_file_refused" record naming `store`, the file below the
// program's own folder and why; the caller takes it for missing. Any thread.
RegularFileReader::Result readStoredFile(const QString& path, const QString& store, qint64 maxBytes);

} // namespace ostrel
