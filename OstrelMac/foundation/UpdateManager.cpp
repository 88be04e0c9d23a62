#include "foundation/UpdateManager.h"

#include "foundation/BundleInfo.h"
#include "foundation/FeedUpdaterDriver.h"
#include "foundation/SupabaseConfig.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

namespace ostrel {

UpdateManager::UpdateManager(std::unique_ptr<UpdaterDriver> driver, UserDefaults& defaults, const Bundle& bundle)
    : defaults_(defaults) {
    seedBetaChannelDefault(SupabaseConfig::isBetaChannel(bundle), defaults_);
    updaterController_ = std::move(driver);
    updaterController_->startUpdater(this);
}

UpdateManager::~UpdateManager() = default;

UpdateManager& UpdateManager::shared() {
    return ServiceRegistry::instance().resolve<UpdateManager>([] {
        const Bundle& bundle = Bundle::main();
        const QUrl feed(bundleInfoString(bundle, QStringLiteral("OstrelUpdateFeedURL")).value_or(QString()));
        auto driver =
            std::make_unique<FeedUpdaterDriver>(feed, currentVersionString(bundle), currentBuildString(bundle));
        return std::make_shared<UpdateManager>(std::move(driver), UserDefaults::standard(), bundle);
    });
}

void UpdateManager::checkForUpdates() {
    assertMainThread();
    const quint64 answersBefore = answers_;
    if (!updaterController_->checkForUpdates()) return;
    if (answers_ != answersBefore) return; // answered at once
    checkState.set(UpdateCheckState::checking());
    // An updater that never answers must not leave the button disabled for good.
    checkTimeout_.cancel();
    checkTimeout_ = Clock::shared().after(kCheckTimeout, this, [this] {
        if (checkState.get().kind == UpdateCheckState::Kind::checking) checkState.set(UpdateCheckState::idle());
    });
}

QString UpdateManager::currentVersionString(const Bundle& bundle) {
    return bundleInfoString(bundle, QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("unknown"));
}

QString UpdateManager::currentBuildString(const Bundle& bundle) {
    return bundleInfoString(bundle, QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("?"));
}

QString UpdateManager::currentVersionString() { return currentVersionString(Bundle::main()); }
QString UpdateManager::currentBuildString() { return currentBuildString(Bundle::main()); }

bool UpdateManager::isBetaBuild() { return SupabaseConfig::isBetaChannel(Bundle::main()); }

void UpdateManager::seedBetaChannelDefault(bool isBeta, UserDefaults& defaults) {
    // A stored false (the user left the beta channel) is kept.
    if (isBeta && !defaults.object(kBetaChannelEnabledKey)) defaults.setBool(kBetaChannelEnabledKey, true);
}

QUrl UpdateManager::latestReleaseDownloadURL(const QUrl& feedURL) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(feedURL.host());
    url.setPath(QStringLiteral("/releases/latest.dmg"));
    return url;
}

QUrl UpdateManager::latestReleaseDownloadURL() {
    static const QUrl url = latestReleaseDownloadURL(
        QUrl(bundleInfoString(Bundle::main(), QStringLiteral("OstrelUpdateFeedURL")).value_or(QString())));
    return url;
}

QSet<QString> UpdateManager::allowedChannels() const {
    if (defaults_.boolForKey(kBetaChannelEnabledKey)) return {kBetaChannel};
    return {};
}

void UpdateManager::didFindValidUpdate(const UpdateItem& item) {
    ++answers_;
    checkState.set(UpdateCheckState::updateAvailable(item.displayVersionString));
}

void UpdateManager::didNotFindUpdate(const UpdaterError&) {
    ++answers_;
    checkState.set(UpdateCheckState::upToDate());
}

void UpdateManager::didAbort(const UpdaterError& error) {
    ++answers_;
    if (error.domain == UpdaterError::kErrorDomain && error.code == UpdaterError::kNoUpdateErrorCode)
        checkState.set(UpdateCheckState::upToDate());
    else
        checkState.set(UpdateCheckState::failed(error.localizedDescription));
}

} // namespace ostrel
