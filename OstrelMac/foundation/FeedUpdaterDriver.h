#pragma once
// The Linux updater: reads a JSON release feed, tells the delegate whether a newer version is
// out on an allowed channel, and for a check the user asked for opens the release's download
// page in the browser. It never downloads or runs anything itself.
//
// Feed: {"releases": [{"version": "1.4.0", "build": "140", "channel": "beta",
//                      "url": "https://…/download"}, …]}
// "channel" absent means the default channel; "build" and "url" are optional.

#include "foundation/UpdaterDriver.h"
#include "runtime/Clock.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;

namespace ostrel {

class Workspace;

class FeedUpdaterDriver : public QObject, public UpdaterDriver {
    Q_OBJECT
public:
    static constexpr qint64 kMaxFeedBytes = 1024 * 1024;
    static constexpr std::chrono::minutes kFirstCheckDelay{1};
    static constexpr std::chrono::hours kCheckInterval{24};
    // Error codes of UpdaterError::kErrorDomain besides kNoUpdateErrorCode.
    enum ErrorCode { feedUnreachable = 2, feedInvalid = 3, notConfigured = 4 };

    struct Release {
        QString version;
        QString build;
        QString channel;
        QUrl url;
    };

    // `workspace` opens the download page (the platform's by default).
    FeedUpdaterDriver(QUrl feedURL, QString currentVersion, QString currentBuild, Workspace* workspace = nullptr,
                      QObject* parent = nullptr);
    ~FeedUpdaterDriver() override;

    void startUpdater(UpdaterDelegate* delegate) override;
    bool checkForUpdates() override;

    // The newest release on the default or an allowed channel that is newer than the current
    // version (or the same version with a higher build). Throws DecodingError on a bad feed.
    static std::optional<Release> newestRelease(const QByteArray& feed, const QSet<QString>& allowedChannels,
                                                const QString& currentVersion, const QString& currentBuild);

private:
    void check(bool userInitiated);
    void finish(const QByteArray& body, bool userInitiated);
    void abort(int code, const QString& description);

    QUrl feedURL_;
    QString currentVersion_;
    QString currentBuild_;
    Workspace* workspace_;
    UpdaterDelegate* delegate_ = nullptr;
    QNetworkAccessManager* network_;
    TimerHandle firstCheck_;
    TimerHandle dailyCheck_;
};

} // namespace ostrel
