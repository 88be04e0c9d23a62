#pragma once
// The hotkey texts the getting-started surfaces name ("⌥ 1"), the latest recognised press and the
// preview switch. The application mirrors the hotkey service here, so a change in the settings
// shows at once on an open page, and hands the guide's preview switch back to the service.

#include "hotkeys/HotkeyManager.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class GuideHotkeys : public ObservableObject {
    Q_OBJECT
public:
    GuideHotkeys() = default;
    static GuideHotkeys& shared();
    // The same, sharing ownership with the registry, for holders that may outlive it.
    static std::shared_ptr<GuideHotkeys> sharedOwned();

    Published<QString> transcriptHotkey{this, HotkeyManager::defaultTranscriptHotkey};
    Published<QString> qaHotkey{this, HotkeyManager::defaultQAHotkey};
    Published<QString> promptHotkey{this, HotkeyManager::defaultPromptHotkey};
    Published<QString> screenshotHotkey{this, QString()};
    // Written in this order for every recognised press: the string, then one more pulse.
    Published<std::optional<QString>> lastDetectedHotkey{this};
    Published<int> lastDetectedHotkeyPulse{this, 0};

    // While on, a recognised press only reports itself: it starts no recording and takes no
    // screenshot.
    bool hotkeyPreviewOnly() const { return previewOnly_; }
    void setHotkeyPreviewOnly(bool on);
    std::function<void(bool)> onHotkeyPreviewOnlyChanged;

private:
    bool previewOnly_ = false;
};

// The notice texts that carry a hotkey: "%@" becomes the hotkey as shown ("Right Ctrl").
QString guideHotkeyText(const QString& format, const QString& hotkey);

} // namespace ostrel
