#pragma once
// Names a history item keeps for its files are joined to the item's folder only when they are bare
// file names, so a stored name can never reach outside the folder.

#include <QString>

namespace ostrel {

inline bool isBareFileName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\') &&
           !name.contains(QChar(0));
}

} // namespace ostrel
