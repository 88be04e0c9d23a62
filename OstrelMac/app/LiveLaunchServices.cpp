#include "app/LiveLaunchServices.h"

#include "account/NamespaceCoordinator.h"
#include "account/StorageMigrator.h"
#include "account/SupabaseManager.h"
#include "app/AlertPresenter.h"
#include "app/StatusBarController.h"
#include "backend/BackendManager.h"
#include "browserbridge/NativeBridgeManager.h"
#include "foundation/CrashReporter.h"
#include "foundation/MainThreadStallMonitor.h"
#include "foundation/UpdateManager.h"
#include "gaze/GazeSidecarClient.h"
#include "history/DictionaryProvider.h"
#include "history/ProfileDigestCoordinator.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Devices.h"
#include "platform/Platform.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "runtime/FailureLog.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Task.h"

namespace ostrel {

void LiveLaunchServices::startCrashReporting() { CrashReporter::shared().start(); }

void LiveLaunchServices::startStallMonitor() { MainThreadStallMonitor::shared().start(); }

void LiveLaunchServices::observeNamespaces() { NamespaceCoordinator::shared(); }

void LiveLaunchServices::makeDictionaryAndUpdater() {
    DictionaryProvider::shared();
    UpdateManager::shared();
}

void LiveLaunchServices::setBackendConnected(bool connected) { BackendManager::shared().isConnected.set(connected); }

QCoro::Task<void> LiveLaunchServices::migrateStorage() {
    try {
        auto migration = StorageMigrator::shared().migrateLegacyHistory();
        co_await std::move(migration);
    } catch (...) {
        logFailure("legacy history migration"); // routing goes on
    }
}

QCoro::Task<void> LiveLaunchServices::awaitInitialSessionCheck(Clock::Duration timeout) {
    auto check = SupabaseManager::shared().awaitInitialSessionCheck(timeout);
    co_await std::move(check);
}

bool LiveLaunchServices::isAuthenticated() const { return SupabaseManager::shared().isAuthenticated.get(); }

void LiveLaunchServices::startHotkeys() { HotkeyManager::shared().start(); }

void LiveLaunchServices::unregisterHotkeys() { HotkeyManager::shared().unregisterAll(); }

std::function<void()> LiveLaunchServices::microphoneWarmUp() {
    // Made here, on the GUI thread, while the platform surely exists: a quit right after the
    // launch may end the platform before the utility queue gets to the engine.
    std::shared_ptr<AudioEngine> engine;
    try {
        engine = Platform::shared().devices().makeAudioEngine();
    } catch (...) {
        logFailure("microphone warm-up");
    }
    return [engine] {
        if (!engine) return;
        // The 0.1 s is counted on the GUI thread's clock, where the start's outcome comes; the
        // engine stops on a utility queue. A microphone that does not start now is dealt with
        // when a recording starts.
        engine->start([engine](std::exception_ptr failure) {
            if (failure) return;
            Clock::shared().after(std::chrono::milliseconds(100), nullptr, [engine] {
                GlobalQueues::utility().async([engine] {
                    try {
                        engine->stop();
                    } catch (...) {
                        logFailure("microphone warm-up");
                    }
                });
            });
        });
    };
}

void LiveLaunchServices::handleAuthCallback(const QString& url) {
    spawn([url]() -> QCoro::Task<void> {
        try {
            auto task = SupabaseManager::shared().handleAuthCallback(url);
            co_await std::move(task);
        } catch (...) {
            logFailure("sign-in callback");
        }
    });
}

void LiveLaunchServices::runAlert(const QString& title, const QString& message, const QStringList& buttons,
                                  std::function<void(int)> answered) {
    AlertPresenter::shared().present({title, message, buttons, std::move(answered)});
}

std::unique_ptr<StatusItemHost> LiveLaunchServices::makeStatusItemHost() { return makeSystemTrayHost(); }

void LiveLaunchServices::tickProfileDigest() {
    spawn([]() -> QCoro::Task<void> {
        auto run = ProfileDigestCoordinator::shared().tick(Clock::shared().now());
        co_await std::move(run);
    });
}

void LiveLaunchServices::disconnectGaze() { GazeSidecarClient::shared().disconnect(); }

void LiveLaunchServices::shutDownAgentBridges() { QuickAnswerProviderBridges::shutdownAllBridges(); }

void LiveLaunchServices::stopWindowChangeMonitor(Clock::Duration timeout) {
    QuickAnswerAttentionController::shared().stopWindowChangeMonitor(timeout);
}

void LiveLaunchServices::startBridgeServer() {
    try {
        NativeBridgeManager::shared().start();
    } catch (const NativeBridgeError&) {
        // Not listening is no launch failure: a delivery to the browser starts the server again.
    }
}

void LiveLaunchServices::stopBridgeServer() { NativeBridgeManager::shared().stop(); }

} // namespace ostrel
