#pragma once
// The hotkey texts the getting-started surfaces name ("⌥ 1"). The hotkey service lives above
// this layer: the application mirrors its current hotkeys here, so a change in the settings
// shows at once on an open page.

#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QString>

namespace ostrel {

class GuideHotkeys : public ObservableObject {
    Q_OBJECT
public:
    GuideHotkeys() = default;
    static GuideHotkeys& shared();

    Published<QString> transcriptHotkey{this, QStringLiteral("Fn")};
    Published<QString> qaHotkey{this, QStringLiteral("\u2325 1")};
    Published<QString> promptHotkey{this, QStringLiteral("\u2325 2")};
    Published<QString> screenshotHotkey{this, QString()};
};

// The notice texts that carry a hotkey: "%@" becomes the hotkey.
QString guideHotkeyText(const QString& format, const QString& hotkey);

} // namespace ostrel
