#include "ui/guide/GuideHotkeys.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

GuideHotkeys& GuideHotkeys::shared() { return ServiceRegistry::instance().resolve<GuideHotkeys>(); }

QString guideHotkeyText(const QString& format, const QString& hotkey) {
    QString text = format;
    text.replace(QStringLiteral("%@"), hotkey);
    return text;
}

} // namespace ostrel
