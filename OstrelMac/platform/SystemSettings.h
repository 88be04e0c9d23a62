#pragma once
// The desktop's privacy settings: where the user grants the microphone, screen recording and
// input monitoring.

#include <QUrl>
#include <memory>

namespace ostrel {

class Workspace;

enum class SystemSettingsPane { microphone, screenRecording, inputMonitoring };

class SystemSettings {
public:
    virtual ~SystemSettings() = default;
    // Shows the pane; false when nothing could show it.
    virtual bool openPrivacyPane(SystemSettingsPane pane) = 0;
    // Whether this desktop asks the user to grant the permission at all; one it never asks for
    // is not needed here.
    virtual bool asksForPermission(SystemSettingsPane) const { return true; }

    // The settings address of each pane, opened through the workspace.
    static QUrl privacyPaneURL(SystemSettingsPane pane);
};

// Opens the pane's address through the workspace's URL opening.
class WorkspaceSystemSettings : public SystemSettings {
public:
    explicit WorkspaceSystemSettings(std::shared_ptr<Workspace> workspace) : workspace_(std::move(workspace)) {}
    bool openPrivacyPane(SystemSettingsPane pane) override;

private:
    std::shared_ptr<Workspace> workspace_;
};

} // namespace ostrel
