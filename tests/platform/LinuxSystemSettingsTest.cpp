#include "platform/linux/LinuxSystemSettings.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Command = LinuxSystemSettings::Command;
using Pane = SystemSettingsPane;

TEST(LinuxSystemSettingsTest, OpensTheDesktopsOwnPanelOrSaysItCannot) {
    const QStringList sound{QStringLiteral("sound")};
    const QStringList privacy{QStringLiteral("privacy")};
    const std::vector<std::tuple<Pane, QString, std::optional<Command>>> cases{
        {Pane::microphone, QStringLiteral("ubuntu:GNOME"), Command{QStringLiteral("gnome-control-center"), sound}},
        {Pane::screenRecording, QStringLiteral("GNOME"), Command{QStringLiteral("gnome-control-center"), privacy}},
        {Pane::inputMonitoring, QStringLiteral("gnome"), Command{QStringLiteral("gnome-control-center"), privacy}},
        {Pane::microphone, QStringLiteral("KDE"),
         Command{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}}},
        {Pane::screenRecording, QStringLiteral("KDE"), std::nullopt},
        {Pane::microphone, QStringLiteral("XFCE"), std::nullopt},
        {Pane::microphone, QString(), std::nullopt},
    };
    for (const auto& [pane, desktop, expected] : cases)
        EXPECT_EQ(LinuxSystemSettings::command(pane, desktop), expected) << desktop.toStdString();
}

TEST(LinuxSystemSettingsTest, X11AsksForNoScreenOrKeyboardPermission) {
    const LinuxSystemSettings settings;
    EXPECT_TRUE(settings.asksForPermission(Pane::microphone));
    EXPECT_FALSE(settings.asksForPermission(Pane::screenRecording));
    EXPECT_FALSE(settings.asksForPermission(Pane::inputMonitoring));
}

} // namespace
} // namespace ostrel
