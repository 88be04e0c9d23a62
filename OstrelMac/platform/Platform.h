#pragma once
// Where the program finds its desktop services. The real (Linux) set is installed once at
// launch; tests and headless runs install a simulated desktop instead. Later services are
// added here the same way: an interface in platform/, a real one in platform/linux/ and
// the simulated one in platform/sim/.

#include <memory>
#include <mutex>

namespace ostrel {

class SystemSettings;
class Workspace;

class Platform {
public:
    // The installed platform; the Linux one is created on first use when none was installed.
    static Platform& shared();
    static void install(std::shared_ptr<Platform> platform);

    Workspace& workspace() const { return *workspace_; }
    void setWorkspace(std::shared_ptr<Workspace> workspace) { workspace_ = std::move(workspace); }

    // Privacy settings panes; when none was set, the panes' addresses go through the workspace.
    SystemSettings& systemSettings() const;
    void setSystemSettings(std::shared_ptr<SystemSettings> settings);

    // The platform backed by this machine's desktop.
    static std::shared_ptr<Platform> makeLinux();

private:
    std::shared_ptr<Workspace> workspace_;
    mutable std::mutex systemSettingsMutex_;
    mutable std::shared_ptr<SystemSettings> systemSettings_;
};

} // namespace ostrel
