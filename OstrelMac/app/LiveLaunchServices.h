#pragma once
// The launch's services as the program has them: the shared instances, the desktop's microphone
// and alerts, and the system tray.

#include "app/AppDelegate.h"

namespace ostrel {

class LiveLaunchServices final : public LaunchServices {
public:
    void startCrashReporting() override;
    void startStallMonitor() override;
    void observeNamespaces() override;
    void makeDictionaryAndUpdater() override;
    void setBackendConnected(bool connected) override;
    void startBridgeServer() override;
    void stopBridgeServer() override;
    QCoro::Task<void> migrateStorage() override;
    QCoro::Task<void> awaitInitialSessionCheck(Clock::Duration timeout) override;
    bool isAuthenticated() const override;
    void startHotkeys() override;
    void unregisterHotkeys() override;
    std::function<void()> microphoneWarmUp() override;
    void handleAuthCallback(const QString& url) override;
    void shutDownAgentBridges() override;
    void stopWindowChangeMonitor(Clock::Duration timeout) override;
    // From any thread: the shared coordinator's run starts on the GUI thread, where it lives,
    // and is not awaited.
    void tickProfileDigest() override;
    void disconnectGaze() override;
    // Through the program's one presenter (AlertPresenter).
    void runAlert(const QString& title, const QString& message, const QStringList& buttons,
                  std::function<void(int)> answered) override;
    std::unique_ptr<StatusItemHost> makeStatusItemHost() override;
};

} // namespace ostrel
