#include "runtime/NotificationCenter.h"

#include "runtime/Error.h"
#include "runtime/Executor.h"
#include "runtime/ServiceRegistry.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QThread>
#include <QtDebug>
#include <atomic>
#include <mutex>
#include <vector>

namespace ostrel {

namespace detail {

struct NotificationEntry {
    quint64 id = 0;
    QString name;
    bool hasContext = false;
    QPointer<QObject> context;
    NotificationCenter::Observer fn;
    NotificationCenter::DeliverOn deliverOn = NotificationCenter::DeliverOn::postingThread;
    std::atomic<bool> removed{false};
    QMetaObject::Connection contextDestroyed;

    bool live() const { return !removed.load() && (!hasContext || !context.isNull()); }
};

struct NotificationState {
    std::mutex mutex;
    quint64 nextId = 1;
    QHash<QString, QList<std::shared_ptr<NotificationEntry>>> byName;
    QHash<quint64, std::shared_ptr<NotificationEntry>> byId;

    void remove(quint64 id) {
        std::shared_ptr<NotificationEntry> entry;
        {
            std::lock_guard lock(mutex);
            entry = byId.take(id);
            if (!entry) return;
            entry->removed.store(true);
            auto it = byName.find(entry->name);
            if (it != byName.end()) {
                it->removeIf([id](const auto& e) { return e->id == id; });
                if (it->isEmpty()) byName.erase(it);
            }
        }
        QObject::disconnect(entry->contextDestroyed);
    }
};

} // namespace detail

namespace {

void call(const detail::NotificationEntry& entry, const Notification& n) {
    if (!entry.live()) return;
    try {
        entry.fn(n);
    } catch (...) {
        // An observer's failure must not reach the poster or the event loop.
        qWarning().noquote() << "notification observer for" << n.name << "threw:" << describe(std::current_exception());
    }
}

bool onMainThread() {
    auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

void NotificationToken::remove() {
    if (auto state = state_.lock()) state->remove(id_);
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<detail::NotificationState>()) {}

NotificationCenter::~NotificationCenter() {
    QList<std::shared_ptr<detail::NotificationEntry>> entries;
    {
        std::lock_guard lock(state_->mutex);
        entries = state_->byId.values();
        state_->byId.clear();
        state_->byName.clear();
    }
    for (const auto& e : entries) {
        e->removed.store(true);
        QObject::disconnect(e->contextDestroyed);
    }
}

NotificationCenter& NotificationCenter::defaultCenter() {
    return ServiceRegistry::instance().resolve<NotificationCenter>();
}

NotificationToken NotificationCenter::addObserver(const QString& name, QObject* context, Observer fn,
                                                  DeliverOn deliverOn) {
    auto entry = std::make_shared<detail::NotificationEntry>();
    entry->name = name;
    entry->hasContext = context != nullptr;
    entry->context = context;
    entry->fn = std::move(fn);
    entry->deliverOn = deliverOn;
    {
        std::lock_guard lock(state_->mutex);
        entry->id = state_->nextId++;
    }
    if (context) {
        std::weak_ptr<detail::NotificationState> weak = state_;
        const quint64 id = entry->id;
        // Direct: runs in the destroying thread while the object still exists.
        entry->contextDestroyed = QObject::connect(context, &QObject::destroyed, [weak, id] {
            if (auto state = weak.lock()) state->remove(id);
        });
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->byName[name].append(entry);
        state_->byId.insert(entry->id, entry);
    }
    // The context may have died before the entry was listed, which the destroyed handler missed.
    if (context && entry->context.isNull()) state_->remove(entry->id);
    return NotificationToken(state_, entry->id);
}

void NotificationCenter::removeObserver(const NotificationToken& token) {
    if (token.state_.lock() == state_) state_->remove(token.id_);
}

void NotificationCenter::post(const QString& name, QObject* object, const QVariantMap& userInfo) {
    // A copy of its own, made under the lock: a list sharing its data with the registry's would
    // let another thread edit that data in place once the sharing looks over (Qt reads the share
    // count without ordering).
    std::vector<std::shared_ptr<detail::NotificationEntry>> entries;
    {
        std::lock_guard lock(state_->mutex);
        if (const auto it = state_->byName.constFind(name); it != state_->byName.cend())
            entries.assign(it->cbegin(), it->cend());
    }
    if (entries.empty()) return;
    const Notification n{name, object, userInfo};
    const bool mainHere = onMainThread();
    for (const auto& entry : entries) {
        if (entry->deliverOn == DeliverOn::postingThread || mainHere) {
            call(*entry, n);
        } else {
            if (const auto main = Executor::main()) main->post([entry, n] { call(*entry, n); });
        }
    }
}

} // namespace ostrel
