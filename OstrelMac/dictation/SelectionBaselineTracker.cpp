#include "dictation/SelectionBaselineTracker.h"

#include "runtime/Clock.h"
#include "runtime/Text.h"

#include <QRegularExpression>

#include <algorithm>

namespace ostrel {

namespace {

// Canonically equivalent texts are the same selection.
bool sameText(const std::optional<QString>& a, const QString& b) {
    return a && (*a == b || a->normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C));
}

QDateTime plusSeconds(const QDateTime& at, double seconds) { return at.addMSecs(qRound64(seconds * 1000.0)); }

} // namespace

SelectionObservationSource toObservationSource(SelectionSource source) {
    switch (source) {
    case SelectionSource::ax:
        return SelectionObservationSource::ax;
    case SelectionSource::browserJS:
        return SelectionObservationSource::browserJS;
    case SelectionSource::appScript:
        return SelectionObservationSource::appScript;
    case SelectionSource::clipboard:
        return SelectionObservationSource::clipboard;
    case SelectionSource::clipboardCopy:
        return SelectionObservationSource::clipboardCopy;
    case SelectionSource::clipboardImage:
        return SelectionObservationSource::clipboardImage;
    case SelectionSource::clipboardURL:
        return SelectionObservationSource::clipboardURL;
    case SelectionSource::clipboardFile:
        return SelectionObservationSource::clipboardFile;
    case SelectionSource::airDropText:
        return SelectionObservationSource::airDropText;
    case SelectionSource::polling:
        return SelectionObservationSource::polling;
    }
    return SelectionObservationSource::ax;
}

SelectionBaselineTracker::SelectionBaselineTracker(SelectionCapturePolicy policy, std::optional<QDateTime> triggerAt,
                                                   const std::optional<QString>& preselectionWindowKey)
    : policy_(std::move(policy)), triggerAt_(triggerAt ? *triggerAt : Clock::shared().now()) {
    if (policy_.consumesPreTriggerSelection && preselectionWindowKey)
        preselectionPhase_ =
            PreselectionPhase{key(*preselectionWindowKey), plusSeconds(triggerAt_, preselectionWindow), true};
}

QString SelectionBaselineTracker::key(const QString& windowKey) {
    return normalizeSelectionText(windowKey).value_or(windowKey);
}

std::optional<SelectionBaselineState> SelectionBaselineTracker::state(const QString& windowKey) const {
    const auto it = states_.constFind(key(windowKey));
    if (it == states_.constEnd()) return std::nullopt;
    return *it;
}

QString SelectionBaselineTracker::fingerprint(const QString& text) {
    QStringList pieces;
    QString piece;
    for (const QChar c : text) {
        if (isWhitespaceOrNewline(c.unicode())) {
            if (!piece.isEmpty()) pieces << std::exchange(piece, QString());
        } else {
            piece.append(c);
        }
    }
    if (!piece.isEmpty()) pieces << piece;
    return pieces.join(QLatin1Char(' '));
}

bool SelectionBaselineTracker::looksLikeURL(const QString& text) {
    const QString t = trimmedWhitespaceAndNewlines(text);
    if (t.isEmpty() || !t.contains(QLatin1Char('.'))) return false;
    for (const QChar c : t)
        if (isWhitespaceOrNewline(c.unicode())) return false;
    if (t.startsWith(QLatin1String("http://")) || t.startsWith(QLatin1String("https://"))) return true;
    static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9.-]+\\.[A-Za-z]{2,}(/[^\\s]*)?$"));
    return host.match(t).hasMatch();
}

void SelectionBaselineTracker::seedBaseline(const QString& windowKey, const std::optional<QString>& text) {
    const QString k = key(windowKey);
    if (states_.contains(k)) return;
    SelectionBaselineState state;
    state.text = trimmedNonEmpty(text);
    state.status = state.text ? SelectionBaselineState::Status::settled : SelectionBaselineState::Status::pending;
    states_.insert(k, state);
}

void SelectionBaselineTracker::recordIntent(const QString& windowKey, const QDateTime& at) {
    if (at < triggerAt_) return;
    closePreselection();
    SelectionBaselineState& state = states_[key(windowKey)];
    state.latestIntentEpoch = ++nextIntentEpoch_;
    state.latestIntentExpiresAt = plusSeconds(at, policy_.intentObservationWindow);
    state.latestIntentBaselineText = state.text;
}

void SelectionBaselineTracker::consumeIntent(const QString& windowKey) { consumeNormalizedIntent(key(windowKey)); }

void SelectionBaselineTracker::consumeNormalizedIntent(const QString& k) {
    const auto it = states_.find(k);
    if (it == states_.end()) return;
    it->consumedIntentEpoch = it->latestIntentEpoch;
    it->latestIntentExpiresAt.reset();
    it->latestIntentBaselineText.reset();
}

void SelectionBaselineTracker::rebaseline(const QString& windowKey, const std::optional<QString>& text) {
    const QString k = key(windowKey);
    const qint64 epoch = states_.value(k).latestIntentEpoch;
    SelectionBaselineState state;
    state.text = trimmedNonEmpty(text);
    state.status = SelectionBaselineState::Status::settled;
    state.latestIntentEpoch = epoch;
    state.consumedIntentEpoch = epoch;
    states_.insert(k, state);
}

void SelectionBaselineTracker::settle(const QString& k, const QString& text) {
    SelectionBaselineState& state = states_[k];
    state.text = text;
    state.status = SelectionBaselineState::Status::settled;
}

void SelectionBaselineTracker::recordCommit(const QString& k, const QString& text, const QDateTime& at) {
    commits_.append(CommitRecord{k, policy_.sinkID, fingerprint(text), at});
    const QDateTime oldest = plusSeconds(at, -std::max(10.0, policy_.copyDedupeWindow));
    commits_.removeIf([&](const CommitRecord& record) { return record.timestamp < oldest; });
}

bool SelectionBaselineTracker::isDuplicateCopy(const QString& k, const QString& text, const QDateTime& at) const {
    const QString print = fingerprint(text);
    const qint64 windowMs = qRound64(policy_.copyDedupeWindow * 1000.0);
    return std::any_of(commits_.cbegin(), commits_.cend(), [&](const CommitRecord& record) {
        // A record stamped after `at` matches too: the difference is negative.
        return record.windowKey == k && record.sinkID == policy_.sinkID && record.fingerprint == print &&
               record.timestamp.msecsTo(at) <= windowMs;
    });
}

void SelectionBaselineTracker::closePreselection() {
    if (preselectionPhase_) preselectionPhase_->isOpen = false;
}

SelectionBaselineDecision SelectionBaselineTracker::observe(const SelectionObservation& o) {
    using Decision = SelectionBaselineDecision;
    using Status = SelectionBaselineState::Status;
    const QString k = key(o.windowKey);
    const QString t = trimmedWhitespaceAndNewlines(o.text);
    if (t.isEmpty()) return Decision::ignored;
    if (!states_.contains(k)) states_.insert(k, SelectionBaselineState{});

    // A selection made just before the trigger is the turn's once, shortly after it.
    if (policy_.consumesPreTriggerSelection && preselectionPhase_ && preselectionPhase_->isOpen) {
        if (preselectionPhase_->expiresAt < o.timestamp) {
            closePreselection();
        } else if (preselectionPhase_->windowKey == k) {
            closePreselection();
            settle(k, t);
            recordCommit(k, t, o.timestamp);
            return Decision::commit;
        }
    }

    if (o.source == SelectionObservationSource::clipboardCopy) {
        closePreselection();
        const bool duplicate = isDuplicateCopy(k, t, o.timestamp);
        settle(k, t);
        consumeNormalizedIntent(k);
        if (duplicate) return Decision::duplicate;
        recordCommit(k, t, o.timestamp);
        return Decision::commit;
    }

    SelectionBaselineState& s = states_[k];
    bool active = false;
    if (s.consumedIntentEpoch < s.latestIntentEpoch) {
        active = !s.latestIntentExpiresAt || o.timestamp <= *s.latestIntentExpiresAt;
        if (!active) consumeNormalizedIntent(k);
    }

    if (s.status == Status::pending) {
        if (!active) {
            settle(k, t);
            return Decision::baseline;
        }
        s.text = t;
        s.status = Status::settled;
        consumeNormalizedIntent(k);
        recordCommit(k, t, o.timestamp);
        return Decision::commit;
    }

    if (!active) {
        if (sameText(s.text, t)) return Decision::duplicate;
        if (policy_.allowsPassiveBaselineRefresh) {
            // An address read by accessibility or polling does not replace the baseline.
            const bool passiveReader =
                o.source == SelectionObservationSource::ax || o.source == SelectionObservationSource::polling;
            if (!(passiveReader && looksLikeURL(t))) s.text = t;
        }
        return Decision::ignored;
    }

    const std::optional<QString> reference = s.latestIntentBaselineText ? s.latestIntentBaselineText : s.text;
    if (sameText(reference, t)) return Decision::duplicate;
    s.text = t;
    consumeNormalizedIntent(k);
    recordCommit(k, t, o.timestamp);
    return Decision::commit;
}

} // namespace ostrel
