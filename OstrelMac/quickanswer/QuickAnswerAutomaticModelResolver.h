#pragma once
// The automatic model mode: a question is measured, the measurements give an effort tier, and the
// tier picks the reasoning effort of the conversation's current model (never another model, and
// never above "high"). Pure functions; any thread.

#include "providers/QuickAnswerModelSelection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

struct QuickAnswerQuestionSignals {
    int characterCount = 0; // of the trimmed question
    int sentenceCount = 0;  // at least 1 for a non-empty question
    int attachmentCount = 0;
    bool hasSelectedText = false;
    int reasoningKeywordCount = 0; // distinct terms
    int lightTaskKeywordCount = 0;
    int heavyTaskKeywordCount = 0;

    friend bool operator==(const QuickAnswerQuestionSignals&, const QuickAnswerQuestionSignals&) = default;
};

enum class QuickAnswerEffortTier { light, standard, deep };
constexpr auto enumText(QuickAnswerEffortTier) {
    using enum QuickAnswerEffortTier;
    return std::to_array<EnumCase<QuickAnswerEffortTier>>({{light, "light"}, {standard, "standard"}, {deep, "deep"}});
}

// (`signals` is a Qt keyword, hence `questionSignals`.)
struct QuickAnswerAutomaticModelResolver {
    static QuickAnswerQuestionSignals questionSignals(const QString& question, int attachmentCount,
                                                      bool hasSelectedText);
    static QuickAnswerEffortTier tier(const QuickAnswerQuestionSignals& measured);
    // Ranked names first, by rank and then input order; unranked names keep their order.
    static QStringList sortedEfforts(const QStringList& efforts);
    // The rank of an effort name ("minimal" 0 … "ultra" 6), compared without case.
    static std::optional<int> effortRank(const QString& effort);
    // The current model with the tier's effort; none for the backend, another provider, no
    // options, a model not among them, or a model offering only efforts above "high".
    static std::optional<QuickAnswerModelSelection> selection(QuickAnswerProviderID providerID,
                                                              const QList<QuickAnswerModelOption>& options,
                                                              const QuickAnswerModelSelection& current,
                                                              QuickAnswerEffortTier tier);
};

} // namespace ostrel
