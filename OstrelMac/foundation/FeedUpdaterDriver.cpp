#include "foundation/FeedUpdaterDriver.h"

#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/json/Json.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVersionNumber>

namespace ostrel {

namespace {

// Newer version, or the same version with a larger build number.
bool isNewer(const QString& version, const QString& build, const QString& currentVersion, const QString& currentBuild) {
    const int byVersion =
        QVersionNumber::compare(QVersionNumber::fromString(version), QVersionNumber::fromString(currentVersion));
    if (byVersion != 0) return byVersion > 0;
    bool ok = false, currentOk = false;
    const qint64 b = build.toLongLong(&ok);
    const qint64 c = currentBuild.toLongLong(&currentOk);
    return ok && currentOk && b > c;
}

} // namespace

FeedUpdaterDriver::FeedUpdaterDriver(QUrl feedURL, QString currentVersion, QString currentBuild, Workspace* workspace,
                                     QObject* parent)
    : QObject(parent), feedURL_(std::move(feedURL)), currentVersion_(std::move(currentVersion)),
      currentBuild_(std::move(currentBuild)), workspace_(workspace), network_(new QNetworkAccessManager(this)) {}

FeedUpdaterDriver::~FeedUpdaterDriver() {
    firstCheck_.cancel();
    dailyCheck_.cancel();
}

void FeedUpdaterDriver::startUpdater(UpdaterDelegate* delegate) {
    delegate_ = delegate;
    if (!feedURL_.isValid() || feedURL_.isEmpty()) return; // nothing to check in the background
    firstCheck_ = Clock::shared().after(kFirstCheckDelay, this, [this] { check(false); });
    dailyCheck_ = Clock::shared().every(kCheckInterval, this, [this] { check(false); });
}

bool FeedUpdaterDriver::checkForUpdates() {
    // Not started: nobody would hear the answer.
    if (!delegate_) return false;
    check(true);
    return true;
}

void FeedUpdaterDriver::abort(int code, const QString& description) {
    if (delegate_) delegate_->didAbort({UpdaterError::kErrorDomain, code, description});
}

void FeedUpdaterDriver::check(bool userInitiated) {
    if (!feedURL_.isValid() || feedURL_.isEmpty()) {
        abort(notConfigured, QStringLiteral("This build has no update feed configured."));
        return;
    }
    QNetworkRequest request(feedURL_);
    request.setTransferTimeout(30000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    // Stop reading a feed that grows past the cap instead of buffering it.
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > kMaxFeedBytes) {
            reply->setProperty("feedTooLarge", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated] {
        reply->deleteLater();
        const QByteArray body = reply->readAll();
        const bool tooLarge = reply->property("feedTooLarge").toBool() || body.size() > kMaxFeedBytes;
        if (reply->error() != QNetworkReply::NoError || tooLarge) {
            const QString reason = tooLarge ? QStringLiteral("the feed is too large") : reply->errorString();
            abort(feedUnreachable, QStringLiteral("The update feed could not be loaded: ") + reason);
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 0 && status != 200) {
            abort(feedUnreachable,
                  QStringLiteral("The update feed could not be loaded: HTTP ") + QString::number(status));
            return;
        }
        finish(body, userInitiated);
    });
}

void FeedUpdaterDriver::finish(const QByteArray& body, bool userInitiated) {
    if (!delegate_) return;
    std::optional<Release> release;
    try {
        release = newestRelease(body, delegate_->allowedChannels(), currentVersion_, currentBuild_);
    } catch (const Error& e) {
        abort(feedInvalid, QStringLiteral("The update feed is not valid: ") + e.description());
        return;
    }
    if (!release) {
        delegate_->didNotFindUpdate(
            {UpdaterError::kErrorDomain, UpdaterError::kNoUpdateErrorCode, QStringLiteral("You're up to date.")});
        return;
    }
    delegate_->didFindValidUpdate({release->version});
    // Only a page the user asked for, and only over https: the feed names it, we open it.
    if (userInitiated && release->url.scheme() == QLatin1String("https") && release->url.isValid()) {
        Workspace& workspace = workspace_ ? *workspace_ : Platform::shared().workspace();
        workspace.openURL(release->url);
    }
}

std::optional<FeedUpdaterDriver::Release> FeedUpdaterDriver::newestRelease(const QByteArray& feed,
                                                                           const QSet<QString>& allowedChannels,
                                                                           const QString& currentVersion,
                                                                           const QString& currentBuild) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(feed, &parseError);
    if (parseError.error != QJsonParseError::NoError) throw DecodingError({}, parseError.errorString());
    if (!doc.isObject()) throw DecodingError({}, QStringLiteral("expected an object"));
    const QJsonArray releases =
        json::readArray(doc.object().value(QStringLiteral("releases")), QStringLiteral("releases"));

    std::optional<Release> best;
    for (qsizetype i = 0; i < releases.size(); ++i) {
        const QString path = json::childPath(QStringLiteral("releases"), i);
        const QJsonObject item = json::readObject(releases.at(i), path);
        Release release;
        release.version = json::readString(item.value(QStringLiteral("version")), json::childPath(path, u"version"));
        if (QVersionNumber::fromString(release.version).isNull())
            throw DecodingError(json::childPath(path, u"version"), QStringLiteral("not a version number"));
        const QJsonValue build = item.value(QStringLiteral("build"));
        if (!build.isUndefined() && !build.isNull())
            release.build = json::readString(build, json::childPath(path, u"build"));
        const QJsonValue channel = item.value(QStringLiteral("channel"));
        if (!channel.isUndefined() && !channel.isNull())
            release.channel = json::readString(channel, json::childPath(path, u"channel"));
        const QJsonValue url = item.value(QStringLiteral("url"));
        if (!url.isUndefined() && !url.isNull())
            release.url = QUrl(json::readString(url, json::childPath(path, u"url")));

        if (!release.channel.isEmpty() && !allowedChannels.contains(release.channel)) continue;
        if (!isNewer(release.version, release.build, currentVersion, currentBuild)) continue;
        if (!best || isNewer(release.version, release.build, best->version, best->build)) best = release;
    }
    return best;
}

} // namespace ostrel
