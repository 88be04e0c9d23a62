#include "platform/linux/LinuxSystemSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace ostrel {

std::optional<LinuxSystemSettings::Command> LinuxSystemSettings::command(SystemSettingsPane pane,
                                                                         const QString& currentDesktop) {
    const QStringList desktops = currentDesktop.toUpper().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (desktops.contains(QStringLiteral("GNOME")) || desktops.contains(QStringLiteral("UNITY"))) {
        switch (pane) {
        case SystemSettingsPane::microphone:
            return Command{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}};
        case SystemSettingsPane::screenRecording:
        case SystemSettingsPane::inputMonitoring:
            return Command{QStringLiteral("gnome-control-center"), {QStringLiteral("privacy")}};
        }
    }
    if (desktops.contains(QStringLiteral("KDE"))) {
        switch (pane) {
        case SystemSettingsPane::microphone:
            return Command{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}};
        case SystemSettingsPane::screenRecording:
        case SystemSettingsPane::inputMonitoring:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool LinuxSystemSettings::openPrivacyPane(SystemSettingsPane pane) {
    const auto cmd = command(pane, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    if (!cmd) return false;
    const QString program = QStandardPaths::findExecutable(cmd->program);
    if (program.isEmpty()) return false;
    return QProcess::startDetached(program, cmd->arguments);
}

} // namespace ostrel
