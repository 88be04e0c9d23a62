#include "ui/parts/FileIcons.h"

#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"

#include <QPixmap>

namespace ostrel {

QIcon fileIcon(const QString& path) {
    const QIcon themed = Platform::shared().workspace().fileIcon(path);
    if (!themed.isNull()) return themed;
    return SymbolTable::icon(QStringLiteral("doc"), 64, Palette::slate500());
}

} // namespace ostrel
