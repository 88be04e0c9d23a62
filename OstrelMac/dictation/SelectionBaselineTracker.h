#pragma once
// Per window of one recording turn: the selected text that was already there (the baseline) and
// the user's latest selection intent, so that every selection read while recording is judged a
// new selection for the turn (commit), the window's baseline, a duplicate, or noise. A plain
// value: every time comes from the caller.

#include "backend/SelectionSnapshot.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct SelectionCapturePolicy {
    bool consumesPreTriggerSelection = false;
    bool allowsPassiveBaselineRefresh = true;
    QString sinkID;
    double copyDedupeWindow = 2.0;        // seconds
    double intentObservationWindow = 1.2; // seconds

    static SelectionCapturePolicy quickAnswer() { return {true, true, QStringLiteral("quickqa.context"), 1.0, 1.2}; }
    static SelectionCapturePolicy dictation() { return {false, true, QStringLiteral("dictaline.material"), 2.0, 1.2}; }
    bool operator==(const SelectionCapturePolicy&) const = default;
};

struct SelectionBaselineState {
    enum class Status { pending = 0, settled = 1 };
    std::optional<QString> text;
    Status status = Status::pending;
    qint64 latestIntentEpoch = 0;
    qint64 consumedIntentEpoch = 0;
    std::optional<QDateTime> latestIntentExpiresAt;
    std::optional<QString> latestIntentBaselineText;
    bool operator==(const SelectionBaselineState&) const = default;
};

enum class SelectionObservationSource {
    ax,
    browserJS,
    appScript,
    polling,
    clipboard,
    clipboardCopy,
    clipboardImage,
    clipboardURL,
    clipboardFile,
    airDropText,
};
// By name: the two enumerations order their cases differently.
SelectionObservationSource toObservationSource(SelectionSource source);

struct SelectionObservation {
    QString windowKey;
    QString text;
    SelectionObservationSource source = SelectionObservationSource::ax;
    QDateTime timestamp;
};

enum class SelectionBaselineDecision { baseline = 0, commit = 1, duplicate = 2, ignored = 3 };

class SelectionBaselineTracker {
public:
    struct PreselectionPhase {
        QString windowKey;
        QDateTime expiresAt;
        bool isOpen = true;
    };
    struct CommitRecord {
        QString windowKey;
        QString sinkID;
        QString fingerprint;
        QDateTime timestamp;
    };

    static constexpr double preselectionWindow = 2.0; // seconds after the trigger

    // triggerAt defaults to the shared clock's now.
    explicit SelectionBaselineTracker(SelectionCapturePolicy policy, std::optional<QDateTime> triggerAt = std::nullopt,
                                      const std::optional<QString>& preselectionWindowKey = std::nullopt);

    void seedBaseline(const QString& windowKey, const std::optional<QString>& text);
    void recordIntent(const QString& windowKey, const QDateTime& at);
    SelectionBaselineDecision observe(const SelectionObservation& observation);
    void consumeIntent(const QString& windowKey);
    void rebaseline(const QString& windowKey, const std::optional<QString>& text);

    const SelectionCapturePolicy& policy() const { return policy_; }
    const QDateTime& triggerAt() const { return triggerAt_; }
    std::optional<SelectionBaselineState> state(const QString& windowKey) const;
    const std::optional<PreselectionPhase>& preselectionPhase() const { return preselectionPhase_; }
    const QList<CommitRecord>& commits() const { return commits_; }

    // Runs of white space become single spaces; case is kept.
    static QString fingerprint(const QString& text);
    static bool looksLikeURL(const QString& text);

private:
    // Keys are normalized once, at the public entry, and passed on normalized.
    static QString key(const QString& windowKey);
    void consumeNormalizedIntent(const QString& key);
    void settle(const QString& key, const QString& text);
    void recordCommit(const QString& key, const QString& text, const QDateTime& at);
    bool isDuplicateCopy(const QString& key, const QString& text, const QDateTime& at) const;
    void closePreselection();

    SelectionCapturePolicy policy_;
    QDateTime triggerAt_;
    QHash<QString, SelectionBaselineState> states_;
    std::optional<PreselectionPhase> preselectionPhase_;
    qint64 nextIntentEpoch_ = 0;
    QList<CommitRecord> commits_;
};

} // namespace ostrel
