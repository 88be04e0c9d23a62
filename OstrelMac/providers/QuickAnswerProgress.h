#pragma once
// The picture of one agent run while it works: phase, tools used, reasoning text, and how it
// ended; and the reducer that folds a progress event into it. A plain value with fixed limits.

#include "providers/QuickAnswerProgressEvent.h"
#include "providers/QuickAnswerProviderChoice.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace ostrel {

enum class QuickAnswerProgressOutcome { completed, cancelled, failed };

struct QuickAnswerToolActivity {
    QString id;
    QuickAnswerToolKind kind = QuickAnswerToolKind::other;
    QuickAnswerToolStatus status = QuickAnswerToolStatus::pending;

    friend bool operator==(const QuickAnswerToolActivity&, const QuickAnswerToolActivity&) = default;
};

struct QuickAnswerProgress {
    using Outcome = QuickAnswerProgressOutcome;

    static constexpr qsizetype maxActivities = 32;
    static constexpr qsizetype maxThinkingCharacters = 4000;
    static constexpr qsizetype maxToolIDBytes = 256;
    static constexpr double stallSeconds = 45.0;

    QUuid runID;
    QuickAnswerProviderID providerID = QuickAnswerProviderID::codex;
    QDateTime startedAt;
    QDateTime lastActivityAt;
    std::optional<QDateTime> finishedAt;
    QuickAnswerProgressPhase phase = QuickAnswerProgressPhase::connecting;
    std::optional<QuickAnswerProgressOutcome> outcome;
    QList<QuickAnswerToolActivity> activities;
    QString thinking;
    bool detailsTruncated = false;
    bool waitingForApproval = false;
    std::optional<QString> failureMessage;
    // The agent's latest notice that it is reaching its service again; cleared by real progress.
    std::optional<QString> reconnectingNotice;

    // A fresh run: a new id, connecting, started and last active at `at`.
    static QuickAnswerProgress start(QuickAnswerProviderID provider, const QDateTime& at);

    void apply(const QuickAnswerProgressEvent& event, const QDateTime& at);
    void beginCancelling(const QDateTime& at);
    bool isCancelling() const { return !outcome && phase == QuickAnswerProgressPhase::cancelling; }
    QList<QuickAnswerToolActivity> activeActivities() const;
    int elapsedSeconds(const QDateTime& now) const;
    // No activity for stallSeconds, or the agent is only retrying its connection.
    bool isStalled(const QDateTime& now) const;

    friend bool operator==(const QuickAnswerProgress&, const QuickAnswerProgress&) = default;

private:
    void applyThinking(const QString& text);
    void applyTool(const QuickAnswerProgressEvent& event);
};

// Drops control and format characters (general categories Cc and Cf) except tab and line feed.
QString withoutControlCharacters(QStringView text);

} // namespace ostrel
