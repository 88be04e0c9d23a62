#pragma once
// The application-update framework as UpdateManager uses it: an updater started with a
// delegate, a user-initiated check, and four delegate answers. The Linux build's driver only
// reads a release feed and points the browser at the download page; tests script a fake.

#include <QSet>
#include <QString>

namespace ostrel {

struct UpdaterError {
    // The driver's own errors use kErrorDomain; code kNoUpdateErrorCode means "no newer version".
    static inline const QString kErrorDomain = QStringLiteral("com.ostrel.updater");
    static constexpr int kNoUpdateErrorCode = 1001;

    QString domain;
    int code = 0;
    QString localizedDescription;
};

struct UpdateItem {
    QString displayVersionString;
};

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    // Channels allowed besides the default one.
    virtual QSet<QString> allowedChannels() const = 0;
    virtual void didFindValidUpdate(const UpdateItem& item) = 0;
    virtual void didNotFindUpdate(const UpdaterError& error) = 0;
    virtual void didAbort(const UpdaterError& error) = 0;
};

class UpdaterDriver {
public:
    virtual ~UpdaterDriver() = default;
    // Starts the updater at once with `delegate` (which outlives the driver's use of it); from
    // then on the driver schedules its own background checks.
    virtual void startUpdater(UpdaterDelegate* delegate) = 0;
    // A check the user asked for; true when the updater took it (its answer then comes through the
    // delegate, possibly before this returns), false when it cannot check now.
    virtual bool checkForUpdates() = 0;
};

} // namespace ostrel
