#pragma once
// The last few dictations of the past two minutes with where each was dictated, so the next
// transcript request can carry the ones of the same place and the service can continue the
// user's wording, names and spelling. Memory only; time always comes from the caller. GUI
// thread: neither operation suspends, so the two never interleave.

#include "backend/DictalineContext.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

class DictalineRecentSpeechContextStore {
public:
    struct Entry {
        QString sourceSessionID;
        QDateTime capturedAt;
        std::optional<QString> appName;
        std::optional<QString> bundleID;
        std::optional<QString> windowTitle;
        std::optional<QString> url;
        QString text;
        std::optional<QString> rawText;
        QList<QString> vocabulary;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static constexpr double ttl = 120;
    static constexpr int maxEntries = 12;
    static constexpr int maxCandidates = 3;
    static constexpr int maxTextCharacters = 500;

    static DictalineRecentSpeechContextStore& shared();

    // Replaces the session's earlier entry; a blank text records nothing.
    void record(const QString& sessionID, const QString& text, const std::optional<QString>& rawText,
                const std::optional<DictalineContext>& context, const QDateTime& capturedAt, const QDateTime& now);

    // At most three entries of other sessions that match the target's place, best first; else
    // the most recent entry of another session, marked "recency_fallback".
    QList<DictalineRecentSpeechContext> context(const std::optional<DictalineContext>& target,
                                                const QString& excludingSessionID, const QDateTime& now);

    const QList<Entry>& entries() const { return entries_; }

private:
    void expire(const QDateTime& now);

    QList<Entry> entries_;
};

} // namespace ostrel
