#include "platform/Workspace.h"

#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"

#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <mutex>

namespace ostrel {

// What is known and being read, shared with the reads under way.
struct Workspace::Looks {
    std::mutex mutex;
    QHash<QString, ApplicationLook> known;
    QSet<QString> reading;
    LookReader reader;
    QPointer<Workspace> owner; // GUI thread
};

Workspace::Workspace(QObject* parent) : QObject(parent), looks_(std::make_shared<Looks>()) { looks_->owner = this; }

Workspace::~Workspace() = default;

void Workspace::setLookReader(LookReader reader) {
    std::lock_guard lock(looks_->mutex);
    looks_->reader = std::move(reader);
}

std::optional<ApplicationLook> Workspace::applicationLook(const QString& bundleIdentifier) {
    if (bundleIdentifier.isEmpty()) return std::nullopt;
    {
        std::lock_guard lock(looks_->mutex);
        if (const auto found = looks_->known.constFind(bundleIdentifier); found != looks_->known.constEnd())
            return *found;
    }
    readApplicationLookAhead(bundleIdentifier);
    return std::nullopt;
}

QIcon Workspace::applicationIcon(const QString& bundleIdentifier) {
    if (const auto made = icons_.constFind(bundleIdentifier); made != icons_.constEnd()) return *made;
    const std::optional<ApplicationLook> look = applicationLook(bundleIdentifier);
    if (!look) return {};
    QIcon icon;
    if (look->installed && !look->icon.isNull()) icon = QIcon(QPixmap::fromImage(look->icon));
    icons_.insert(bundleIdentifier, icon);
    return icon;
}

void Workspace::readApplicationLookAhead(const QString& bundleIdentifier) { readAhead(looks_, bundleIdentifier); }

std::function<void(const QString&)> Workspace::lookReaderStarter() const {
    return [weak = std::weak_ptr<Looks>(looks_)](const QString& bundleIdentifier) {
        if (const std::shared_ptr<Looks> looks = weak.lock()) readAhead(looks, bundleIdentifier);
    };
}

void Workspace::readAhead(const std::shared_ptr<Looks>& looks, const QString& bundleIdentifier) {
    if (bundleIdentifier.isEmpty()) return;
    LookReader reader;
    {
        std::lock_guard lock(looks->mutex);
        if (!looks->reader || looks->known.contains(bundleIdentifier) || looks->reading.contains(bundleIdentifier))
            return;
        looks->reading.insert(bundleIdentifier);
        reader = looks->reader;
    }
    GlobalQueues::utility().async([looks, reader = std::move(reader), id = bundleIdentifier] {
        ApplicationLook look;
        try {
            look = reader(id);
        } catch (...) {
            look = {}; // kept as unknown to the desktop, not asked again
        }
        {
            std::lock_guard lock(looks->mutex);
            looks->known.insert(id, std::move(look));
            looks->reading.remove(id);
        }
        if (const std::shared_ptr<Executor> main = Executor::main())
            main->post([looks, id] {
                if (looks->owner) emit looks->owner->didReadApplicationLook(id);
            });
    });
}

std::optional<RunningApplication> Workspace::runningApplication(qint64 processIdentifier) const {
    for (const auto& app : runningApplications())
        if (app.processIdentifier == processIdentifier) return app;
    return std::nullopt;
}

QList<RunningApplication> Workspace::runningApplications(const QString& bundleIdentifier) const {
    QList<RunningApplication> out;
    for (const auto& app : runningApplications())
        if (app.bundleIdentifier == bundleIdentifier) out.append(app);
    return out;
}

void Workspace::deliverIncomingURLs(const QList<QUrl>& urls) {
    QList<QUrl> ours;
    for (const QUrl& url : urls)
        if (url.isValid() && url.scheme().compare(QLatin1String("ostrel"), Qt::CaseInsensitive) == 0) ours.append(url);
    if (!ours.isEmpty()) emit didReceiveURLs(ours);
}

} // namespace ostrel
