#pragma once
// Where the program finds its desktop services. The real (Linux) set is installed once at
// launch; tests and headless runs install a simulated desktop instead. Each service is an
// interface in platform/, a real one in platform/linux/ and the simulated one in platform/sim/;
// platform/ itself knows neither.

#include <QString>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class Accessibility;
class Automation;
class Devices;
class FileServices;
class InputEvents;
class Pasteboard;
class SystemSettings;
class WindowServer;
class Workspace;

class Platform {
public:
    // The installed platform. None installed is a fatal error: the program installs the Linux
    // desktop at launch and tests the simulated one, and nothing falls back to the real desktop.
    static Platform& shared();
    static void install(std::shared_ptr<Platform> platform);

    // Each service; asking for one that was never set is a programming error (fatal).
    Workspace& workspace() const { return get(workspace_, "workspace"); }
    void setWorkspace(std::shared_ptr<Workspace> workspace) { workspace_ = std::move(workspace); }

    Accessibility& accessibility() const { return get(accessibility_, "accessibility"); }
    void setAccessibility(std::shared_ptr<Accessibility> s) { accessibility_ = std::move(s); }

    WindowServer& windowServer() const { return get(windowServer_, "window server"); }
    void setWindowServer(std::shared_ptr<WindowServer> s) { windowServer_ = std::move(s); }

    InputEvents& inputEvents() const { return get(inputEvents_, "input events"); }
    void setInputEvents(std::shared_ptr<InputEvents> s) { inputEvents_ = std::move(s); }

    Pasteboard& pasteboard() const { return get(pasteboard_, "pasteboard"); }
    void setPasteboard(std::shared_ptr<Pasteboard> s) { pasteboard_ = std::move(s); }

    Automation& automation() const { return get(automation_, "automation"); }
    void setAutomation(std::shared_ptr<Automation> s) { automation_ = std::move(s); }

    Devices& devices() const { return get(devices_, "devices"); }
    void setDevices(std::shared_ptr<Devices> s) { devices_ = std::move(s); }

    FileServices& fileServices() const { return get(fileServices_, "file services"); }
    void setFileServices(std::shared_ptr<FileServices> s) { fileServices_ = std::move(s); }

    // Privacy settings panes; when none was set, the panes' addresses go through the workspace.
    SystemSettings& systemSettings() const;
    void setSystemSettings(std::shared_ptr<SystemSettings> settings);

    // The platform backed by this machine's desktop; the one place the Linux set is assembled
    // (defined in platform/linux/, so platform/ itself stays free of it).
    static std::shared_ptr<Platform> makeLinux();
    // Why this process cannot open the X11 display Qt's default platform needs (DISPLAY unset,
    // or no server answers there); nullopt when it can, or when Qt is told to use another
    // platform (QT_QPA_PLATFORM other than xcb). Call before the application object is made.
    static std::optional<QString> linuxDisplayProblem();

private:
    template <typename T>
    static T& get(const std::shared_ptr<T>& service, const char* name) {
        if (!service) missing(name);
        return *service;
    }
    [[noreturn]] static void missing(const char* name);

    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<Accessibility> accessibility_;
    std::shared_ptr<WindowServer> windowServer_;
    std::shared_ptr<InputEvents> inputEvents_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::shared_ptr<Automation> automation_;
    std::shared_ptr<Devices> devices_;
    std::shared_ptr<FileServices> fileServices_;
    mutable std::mutex systemSettingsMutex_;
    mutable std::shared_ptr<SystemSettings> systemSettings_;
};

} // namespace ostrel
