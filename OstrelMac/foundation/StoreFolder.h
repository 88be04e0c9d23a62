#pragma once
// The one way a store makes a folder inside the program's own folders: private, a component at a
// time, never through a link (AppPaths::ensureDirectory). A store that cannot have its folder says
// so in the log and makes nothing anywhere else.

#include <QString>

namespace ostrel {

// Makes `folder` and its missing parents (0700). False when that fails, with a
// "store_folder_refused" record naming `store`, the folder below the program's own folder and why;
// errno then says why as well.
bool ensureStoreFolder(const QString& folder, const QString& store);

} // namespace ostrel
