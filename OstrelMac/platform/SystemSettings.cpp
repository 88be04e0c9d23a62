#include "platform/SystemSettings.h"

#include "platform/Workspace.h"

namespace ostrel {

QUrl SystemSettings::privacyPaneURL(SystemSettingsPane pane) {
    switch (pane) {
    case SystemSettingsPane::microphone:
        return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"));
    case SystemSettingsPane::screenRecording:
        return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"));
    case SystemSettingsPane::inputMonitoring:
        return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"));
    }
    return {};
}

bool WorkspaceSystemSettings::openPrivacyPane(SystemSettingsPane pane) {
    return workspace_ && workspace_->openURL(privacyPaneURL(pane));
}

} // namespace ostrel
