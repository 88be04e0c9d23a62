#pragma once
// The desktop's settings panel for a permission: GNOME's and KDE's own panels where the desktop
// and its settings program are there; elsewhere nothing opens and the caller is told so.

#include "platform/SystemSettings.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

class LinuxSystemSettings : public SystemSettings {
public:
    struct Command {
        QString program;
        QStringList arguments;
        friend bool operator==(const Command&, const Command&) = default;
    };
    // The command for a desktop named as XDG_CURRENT_DESKTOP names it; none for other desktops.
    static std::optional<Command> command(SystemSettingsPane pane, const QString& currentDesktop);

    bool openPrivacyPane(SystemSettingsPane pane) override;
    // X11 lets any program read the screen and the keyboard: only the microphone is asked for
    // (by the sound server, where it asks at all).
    bool asksForPermission(SystemSettingsPane pane) const override { return pane == SystemSettingsPane::microphone; }
};

} // namespace ostrel
