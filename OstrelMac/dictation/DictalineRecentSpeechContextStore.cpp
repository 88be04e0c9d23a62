#include "dictation/DictalineRecentSpeechContextStore.h"

#include "dictation/TranscriptContextCollector.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "transport/BackendCoding.h"

#include <algorithm>

namespace ostrel {

namespace {

using Entry = DictalineRecentSpeechContextStore::Entry;

double ageSeconds(const QDateTime& capturedAt, const QDateTime& now) {
    return static_cast<double>(capturedAt.msecsTo(now)) / 1000.0;
}

QString cutAndTrimmed(const QString& text) {
    return trimmedWhitespaceAndNewlines(graphemePrefix(text, DictalineRecentSpeechContextStore::maxTextCharacters));
}

// Both sides trimmed and lower-cased; nullopt when either is blank.
std::optional<bool> sameText(const std::optional<QString>& a, const std::optional<QString>& b) {
    const auto x = trimmedNonEmpty(a);
    const auto y = trimmedNonEmpty(b);
    if (!x || !y) return std::nullopt;
    return x->toLower() == y->toLower();
}

std::optional<QString> bareAddress(const std::optional<QString>& url) {
    if (!url) return std::nullopt;
    QString u = *url;
    u.remove(QStringLiteral("https://")).remove(QStringLiteral("http://"));
    qsizetype start = 0;
    qsizetype end = u.size();
    while (start < end && u[start] == u'/') ++start;
    while (end > start && u[end - 1] == u'/') --end;
    return u.mid(start, end - start);
}

struct Scored {
    const Entry* entry;
    double score;
    QList<QString> hints;
};

Scored score(const Entry& e, const std::optional<DictalineContext>& target, const QDateTime& now) {
    const double age = std::max(0.0, ageSeconds(e.capturedAt, now));
    if (age > DictalineRecentSpeechContextStore::ttl) return {&e, 0, {}};
    const double recency = std::max(0.0, 1.0 - age / DictalineRecentSpeechContextStore::ttl);
    Scored s{&e, 1.2 * recency, {}};
    if (!target) {
        s.hints << QStringLiteral("recent_speech");
        return s;
    }
    const auto add = [&s](std::optional<bool> same, double weight, const char* hint) {
        if (same.value_or(false)) {
            s.score += weight;
            s.hints << QString::fromLatin1(hint);
        }
    };
    add(sameText(bareAddress(e.url), bareAddress(target->url)), 3.5, "same_url");
    add(sameText(e.bundleID, target->bundleID), 2.0, "same_bundle");
    add(sameText(e.windowTitle, target->windowTitle), 1.5, "same_window");
    add(sameText(e.appName, target->appName), 1.0, "same_app");

    QList<QString> shared;
    for (const QString& term : target->vocabulary.value_or(QList<QString>{})) {
        const QString key = term.toLower();
        if (std::any_of(e.vocabulary.begin(), e.vocabulary.end(), [&](const QString& t) { return t.toLower() == key; }))
            shared << term;
    }
    if (!shared.isEmpty()) {
        s.score += std::min(0.6 * static_cast<double>(shared.size()), 2.0);
        s.hints << QStringLiteral("shared_vocabulary:") + QStringList(shared.mid(0, 3)).join(u',');
    }
    return s;
}

DictalineRecentSpeechContext converted(const Entry& e, const QList<QString>& hints, const QDateTime& now) {
    DictalineRecentSpeechContext r;
    r.sourceSessionID = e.sourceSessionID;
    try {
        r.capturedAt = iso8601WithFractionalSeconds(e.capturedAt);
    } catch (const std::exception&) {
        // A date outside what the backend takes leaves the time out rather than the record.
    }
    r.ageSec = std::max(0.0, ageSeconds(e.capturedAt, now));
    r.appName = e.appName;
    r.bundleID = e.bundleID;
    r.windowTitle = e.windowTitle;
    r.url = e.url;
    r.text = e.text;
    r.rawText = e.rawText;
    if (!e.vocabulary.isEmpty()) r.vocabulary = e.vocabulary;
    if (!hints.isEmpty()) r.continuityHints = hints;
    return r;
}

} // namespace

DictalineRecentSpeechContextStore& DictalineRecentSpeechContextStore::shared() {
    return ServiceRegistry::instance().resolve<DictalineRecentSpeechContextStore>();
}

void DictalineRecentSpeechContextStore::expire(const QDateTime& now) {
    entries_.removeIf([&](const Entry& e) { return ageSeconds(e.capturedAt, now) > ttl; });
}

void DictalineRecentSpeechContextStore::record(const QString& sessionID, const QString& text,
                                               const std::optional<QString>& rawText,
                                               const std::optional<DictalineContext>& context,
                                               const QDateTime& capturedAt, const QDateTime& now) {
    expire(now);
    const QString kept = cutAndTrimmed(text);
    if (kept.isEmpty()) return;
    entries_.removeIf([&](const Entry& e) { return e.sourceSessionID == sessionID; });

    Entry e;
    e.sourceSessionID = sessionID;
    e.capturedAt = capturedAt;
    if (context) {
        e.appName = trimmedNonEmpty(context->appName);
        e.bundleID = trimmedNonEmpty(context->bundleID);
        e.windowTitle = trimmedNonEmpty(context->windowTitle);
        e.url = trimmedNonEmpty(context->url);
        e.vocabulary = TranscriptContextCollector::uniqueTerms(context->vocabulary.value_or(QList<QString>{}), 15);
    }
    e.text = kept;
    if (rawText) {
        const QString raw = cutAndTrimmed(*rawText);
        if (!raw.isEmpty()) e.rawText = raw;
    }
    entries_ << e;
    while (entries_.size() > maxEntries) entries_.removeFirst();
}

QList<DictalineRecentSpeechContext>
DictalineRecentSpeechContextStore::context(const std::optional<DictalineContext>& target,
                                           const QString& excludingSessionID, const QDateTime& now) {
    expire(now);
    QList<Scored> kept;
    for (const Entry& e : std::as_const(entries_)) {
        if (e.sourceSessionID == excludingSessionID) continue;
        Scored s = score(e, target, now);
        if (s.score >= 1.0 && !s.hints.isEmpty()) kept << std::move(s);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.entry->capturedAt > b.entry->capturedAt;
    });
    QList<DictalineRecentSpeechContext> records;
    for (const Scored& s : std::as_const(kept)) {
        if (records.size() >= maxCandidates) break;
        records << converted(*s.entry, s.hints, now);
    }
    if (!records.isEmpty()) return records;
    for (auto it = entries_.crbegin(); it != entries_.crend(); ++it)
        if (it->sourceSessionID != excludingSessionID)
            return {converted(*it, {QStringLiteral("recency_fallback")}, now)};
    return {};
}

} // namespace ostrel
