#include "history/DictionaryProvider.h"

#include "account/NamespaceCoordinator.h"
#include "runtime/ContextGuard.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace ostrel {

namespace {

void console(const char* prefix, const QString& detail) {
    qWarning().noquote() << QStringLiteral("[DictionaryProvider] ") + QString::fromLatin1(prefix) + detail;
}

QString describe(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->description();
    return QString::fromUtf8(e.what());
}

bool containsNewline(QStringView text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029) return true;
    }
    return false;
}

struct ReplacementPair {
    QString variant; // trimmed
    QString term;    // as stored
    qsizetype length;
};

// Replaces every match with `term` taken literally: walking the matches, so "\1" or "$1" in a
// term is never read as a back reference.
QString replaceMatches(const QString& text, const QRegularExpression& pattern, const QString& term) {
    QString result;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        result += QStringView(text).mid(last, m.capturedStart() - last);
        result += term;
        last = m.capturedEnd();
    }
    if (last == 0) return text;
    result += QStringView(text).mid(last);
    return result;
}

} // namespace

DictionaryProvider::DictionaryProvider(bool observesNamespace, StoreFactory storeFactory,
                                       NamespaceCoordinator* coordinator)
    : storeFactory_(std::move(storeFactory)), observesNamespace_(observesNamespace) {
    if (observesNamespace_) startObserving(coordinator);
}

DictionaryProvider::~DictionaryProvider() { dictionaryChangeObserver_.remove(); }

DictionaryProvider& DictionaryProvider::shared() {
    return ServiceRegistry::instance().resolve<DictionaryProvider>(
        [] { return std::make_shared<DictionaryProvider>(true); });
}

std::unique_ptr<DictionaryProvider::Store> DictionaryProvider::makeDefaultStore(const Namespace& ns) {
    if (ns.kind() != Namespace::Kind::user) return nullptr;
    return std::make_unique<DictionaryStoreAdapter>(DictionaryStore(ns));
}

void DictionaryProvider::startObserving(NamespaceCoordinator* coordinator) {
    dictionaryChangeObserver_ =
        NotificationCenter::defaultCenter().addObserver(dictionaryDidChange, this, [this](const Notification& n) {
            // Our own change has been reloaded already.
            if (n.object == this) return;
            reloadCache();
        });
    QPointer<NamespaceCoordinator> source(coordinator);
    const bool useShared = coordinator == nullptr;
    QMetaObject::invokeMethod(
        this,
        [this, source, useShared] {
            NamespaceCoordinator* c = useShared ? &NamespaceCoordinator::shared() : source.data();
            if (!c) return;
            if (const NamespaceCoordinator::ContextPointer& context = c->currentContext.get(); context && context->ns())
                activate(*context->ns());
            connect(c, &NamespaceCoordinator::activeContextPublisher, this,
                    [this](const std::shared_ptr<ActiveContext>& context) {
                        // A context without a namespace keeps the previous store.
                        if (context && context->ns()) activate(*context->ns());
                    });
        },
        Qt::QueuedConnection);
}

void DictionaryProvider::postChange() { NotificationCenter::defaultCenter().post(dictionaryDidChange, this); }

QList<DictionaryEntry> DictionaryProvider::entries() const {
    const std::lock_guard guard(lock_);
    return cache_;
}

namespace {

// On the store's queue: a failed read leaves the dictionary empty, as a missing one would.
QList<DictionaryEntry> fetchOrEmpty(DictionaryProvider::Store& store) {
    try {
        return store.fetchAll();
    } catch (const std::exception& e) {
        console("fetchAll failed: ", describe(e));
        return {};
    }
}

} // namespace

void DictionaryProvider::install(const std::shared_ptr<Store>& from, QList<DictionaryEntry> fresh) {
    if (store_ != from) return;
    const std::lock_guard guard(lock_);
    cache_.swap(fresh);
}

QCoro::Task<void> DictionaryProvider::reloadCache() {
    std::shared_ptr<Store> store = store_;
    if (!store) {
        install(store, {});
        co_return;
    }
    const ContextGuard alive(this);
    auto fetching = queue_.run([store] { return fetchOrEmpty(*store); });
    QList<DictionaryEntry> fresh = co_await alive(fetching);
    install(store, std::move(fresh));
}

QCoro::Task<void> DictionaryProvider::activate(Namespace ns) {
    std::unique_ptr<Store> made;
    try {
        made = storeFactory_(ns);
    } catch (const std::exception& e) {
        console("failed to build store for ", ns.storageIdentifier() + QStringLiteral(": ") + describe(e));
    }
    store_ = std::move(made);
    activeNamespace_ = ns;
    {
        const std::lock_guard guard(lock_);
        cache_.clear();
    }
    const std::shared_ptr<Store> store = store_;
    const ContextGuard alive(this);
    auto reloading = reloadCache();
    co_await alive(reloading);
    // A later activation posts its own change.
    if (store_ == store) postChange();
}

QCoro::Task<bool> DictionaryProvider::write(const char* failurePrefix, std::function<void(Store&)> change) {
    std::shared_ptr<Store> store = store_;
    if (!store) co_return false;
    const ContextGuard alive(this);
    // The write and the reload that shows it, in that order on the queue.
    auto writing =
        queue_.run([store, failurePrefix, change = std::move(change)]() -> std::optional<QList<DictionaryEntry>> {
            try {
                change(*store);
            } catch (const std::exception& e) {
                console(failurePrefix, describe(e));
                return std::nullopt;
            }
            return fetchOrEmpty(*store);
        });
    std::optional<QList<DictionaryEntry>> fresh = co_await alive(writing);
    if (!fresh) co_return false;
    install(store, std::move(*fresh));
    postChange();
    co_return true;
}

QCoro::Task<bool> DictionaryProvider::upsert(DictionaryEntry entry) {
    return write("upsert failed: ", [entry = std::move(entry)](Store& store) { store.upsert(entry); });
}

QCoro::Task<bool> DictionaryProvider::deleteEntry(QString id) {
    return write("delete failed: ", [id = std::move(id)](Store& store) { store.deleteEntry(id); });
}

QList<QString> DictionaryProvider::vocabularyTerms(const QList<DictionaryEntry>& entries, int limit) {
    QList<QString> terms;
    if (limit < 1) return terms;
    QList<const DictionaryEntry*> enabled;
    for (const DictionaryEntry& e : entries)
        if (e.enabled) enabled.append(&e);
    std::stable_sort(enabled.begin(), enabled.end(),
                     [](const DictionaryEntry* a, const DictionaryEntry* b) { return a->updatedAt > b->updatedAt; });
    QSet<QString> taken;
    for (const DictionaryEntry* e : enabled) {
        const QString term = trimmedWhitespaceAndNewlines(e->term);
        if (term.isEmpty() || containsNewline(term)) continue;
        const QString key = term.toLower();
        if (taken.contains(key)) continue;
        taken.insert(key);
        terms.append(term);
        if (terms.size() >= limit) break;
    }
    return terms;
}

QList<QString> DictionaryProvider::vocabularyHint(int maxTerms) const {
    QList<QString> hint;
    if (maxTerms < 1) return hint;
    const QList<QString> terms = vocabularyTerms(entries(), std::min(maxTerms, maxHintTerms));
    qsizetype total = 0;
    for (const QString& term : terms) {
        const qsizetype length = graphemeCount(term);
        if (length > maxHintTermLength) continue;
        if (total + length > maxHintCharacters) break;
        hint.append(term);
        total += length;
    }
    return hint;
}

bool DictionaryProvider::usesWordBoundaries(QStringView variant) {
    for (const char32_t u : variant.toUcs4()) {
        if ((u >= 0x0E00 && u <= 0x0E7F) || (u >= 0x3040 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x4DBF) ||
            (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xAC00 && u <= 0xD7AF))
            return false;
    }
    return true;
}

QString DictionaryProvider::applyReplacements(const QString& text) const {
    if (text.isEmpty()) return text;
    const QList<DictionaryEntry> snapshot = entries();

    QList<ReplacementPair> pairs;
    for (const DictionaryEntry& e : snapshot) {
        if (!e.enabled || e.term.isEmpty() || containsNewline(e.term)) continue;
        for (const QString& stored : e.variants) {
            QString variant = trimmedWhitespaceAndNewlines(stored);
            if (variant.isEmpty()) continue;
            const qsizetype length = graphemeCount(variant);
            pairs.append({std::move(variant), e.term, length});
        }
    }
    if (pairs.isEmpty()) return text;
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const ReplacementPair& a, const ReplacementPair& b) { return a.length > b.length; });

    QString result = text;
    for (const ReplacementPair& pair : pairs) {
        if (usesWordBoundaries(pair.variant)) {
            static const QString edge = QStringLiteral("[\\p{Latin}\\p{N}\\p{M}]");
            const QRegularExpression pattern(QStringLiteral("(?<!") + edge + QStringLiteral(")") +
                                                 QRegularExpression::escape(pair.variant) + QStringLiteral("(?!") +
                                                 edge + QStringLiteral(")"),
                                             QRegularExpression::CaseInsensitiveOption);
            if (!pattern.isValid()) continue;
            result = replaceMatches(result, pattern, pair.term);
        } else {
            result.replace(pair.variant, pair.term, Qt::CaseInsensitive);
        }
    }
    return result;
}

} // namespace ostrel
