#pragma once
// Owns the updater, answers its delegate questions and turns its results into one published
// check state for the dashboard and the About pane. GUI thread only, except the static members.

#include "foundation/UpdaterDriver.h"
#include "runtime/Clock.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QString>
#include <QUrl>
#include <memory>

namespace ostrel {

class Bundle;
class UserDefaults;

struct UpdateCheckState {
    enum class Kind { updateAvailable, failed, idle, checking, upToDate };
    Kind kind = Kind::idle;
    QString text; // the version (updateAvailable) or the error's description (failed)

    static UpdateCheckState updateAvailable(QString version) { return {Kind::updateAvailable, std::move(version)}; }
    static UpdateCheckState failed(QString description) { return {Kind::failed, std::move(description)}; }
    static UpdateCheckState idle() { return {Kind::idle, {}}; }
    static UpdateCheckState checking() { return {Kind::checking, {}}; }
    static UpdateCheckState upToDate() { return {Kind::upToDate, {}}; }

    bool operator==(const UpdateCheckState& other) const {
        const bool hasText = kind == Kind::updateAvailable || kind == Kind::failed;
        return kind == other.kind && (!hasText || text == other.text);
    }
};

class UpdateManager : public ObservableObject, public UpdaterDelegate {
    Q_OBJECT
public:
    static inline const QString kBetaChannelEnabledKey = QStringLiteral("updates.betaChannelEnabled");
    static inline const QString kBetaChannel = QStringLiteral("beta");

    // Seeds the beta default, then starts `driver` with this manager as its delegate.
    UpdateManager(std::unique_ptr<UpdaterDriver> driver, UserDefaults& defaults, const Bundle& bundle);
    ~UpdateManager() override;

    // Created at launch with the feed driver for the "OstrelUpdateFeedURL" build setting.
    static UpdateManager& shared();

    Published<UpdateCheckState> checkState{this, UpdateCheckState::idle()};

    // Asks the updater for a user-initiated check and shows `checking` once it took the check and
    // has not answered yet; back to `idle` when it has not answered within kCheckTimeout. A check
    // the updater refuses leaves the state as it was.
    void checkForUpdates();
    static constexpr std::chrono::seconds kCheckTimeout{60};

    UpdaterDriver& updaterController() { return *updaterController_; }

    static QString currentVersionString(); // "unknown" when absent
    static QString currentBuildString();   // "?" when absent
    static QString currentVersionString(const Bundle& bundle);
    static QString currentBuildString(const Bundle& bundle);
    static bool isBetaBuild();
    // Stores true under "updates.betaChannelEnabled" on a beta build that has no value there.
    static void seedBetaChannelDefault(bool isBeta, UserDefaults& defaults);
    // https://<download host>/releases/latest.dmg; the host is the release feed's.
    static QUrl latestReleaseDownloadURL();
    static QUrl latestReleaseDownloadURL(const QUrl& feedURL);

    // Delegate answers.
    QSet<QString> allowedChannels() const override;
    void didFindValidUpdate(const UpdateItem& item) override;
    void didNotFindUpdate(const UpdaterError& error) override;
    void didAbort(const UpdaterError& error) override;

private:
    UserDefaults& defaults_;
    std::unique_ptr<UpdaterDriver> updaterController_;
    TimerHandle checkTimeout_;
    // Counts the updater's answers, to tell one given during the check call itself.
    quint64 answers_ = 0;
};

} // namespace ostrel
