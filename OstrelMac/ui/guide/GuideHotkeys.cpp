#include "ui/guide/GuideHotkeys.h"

#include "hotkeys/HotkeyLabels.h"
#include "runtime/ServiceRegistry.h"

namespace ostrel {

GuideHotkeys& GuideHotkeys::shared() { return *sharedOwned(); }

std::shared_ptr<GuideHotkeys> GuideHotkeys::sharedOwned() {
    return ServiceRegistry::instance().resolveShared<GuideHotkeys>([] { return std::make_shared<GuideHotkeys>(); });
}

void GuideHotkeys::setHotkeyPreviewOnly(bool on) {
    previewOnly_ = on;
    if (onHotkeyPreviewOnlyChanged) onHotkeyPreviewOnlyChanged(on);
}

QString guideHotkeyText(const QString& format, const QString& hotkey) {
    QString text = format;
    text.replace(QStringLiteral("%@"), hotkeyLabel(hotkey));
    return text;
}

} // namespace ostrel
