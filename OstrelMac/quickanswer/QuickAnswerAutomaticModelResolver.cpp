#include "quickanswer/QuickAnswerAutomaticModelResolver.h"

#include "runtime/Text.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

namespace ostrel {

namespace {

// "review" is listed twice; the terms are counted once each.
const QStringList& reasoningTerms() {
    static const QStringList terms = {
        QStringLiteral("review"),       QStringLiteral("compare"),     QStringLiteral("analyz"),
        QStringLiteral("analys"),       QStringLiteral("explain why"), QStringLiteral("debug"),
        QStringLiteral("root cause"),   QStringLiteral("design"),      QStringLiteral("refactor"),
        QStringLiteral("plan"),         QStringLiteral("trade-off"),   QStringLiteral("tradeoff"),
        QStringLiteral("step by step"), QStringLiteral("prove"),       QStringLiteral("architecture"),
        QStringLiteral("为什么"),       QStringLiteral("review"),      QStringLiteral("分析"),
        QStringLiteral("对比"),         QStringLiteral("排查"),        QStringLiteral("定位"),
        QStringLiteral("设计"),         QStringLiteral("重构"),        QStringLiteral("方案"),
        QStringLiteral("推导"),         QStringLiteral("证明"),        QStringLiteral("架构"),
        QStringLiteral("复盘"),         QStringLiteral("评估")};
    return terms;
}

const QStringList& lightTaskTerms() {
    static const QStringList terms = {
        QStringLiteral("translate"),   QStringLiteral("rewrite"), QStringLiteral("rephrase"),
        QStringLiteral("shorten"),     QStringLiteral("spell"),   QStringLiteral("typo"),
        QStringLiteral("what is the"), QStringLiteral("summar"),  QStringLiteral("翻译"),
        QStringLiteral("改写"),        QStringLiteral("润色"),    QStringLiteral("精简"),
        QStringLiteral("缩短"),        QStringLiteral("错别字"),  QStringLiteral("什么意思"),
        QStringLiteral("总结一下")};
    return terms;
}

const QStringList& heavyTaskTerms() {
    static const QStringList terms = {
        QStringLiteral("root cause"), QStringLiteral("race condition"), QStringLiteral("formal proof"),
        QStringLiteral("prove that"), QStringLiteral("architecture"),   QStringLiteral("derive"),
        QStringLiteral("multi-step"), QStringLiteral("security audit"), QStringLiteral("根因"),
        QStringLiteral("竞态"),       QStringLiteral("推导"),           QStringLiteral("证明"),
        QStringLiteral("架构"),       QStringLiteral("跨模块"),         QStringLiteral("安全审计")};
    return terms;
}

int distinctTermsIn(const QString& text, const QStringList& terms) {
    QStringList seen;
    for (const QString& term : terms)
        if (!seen.contains(term) && text.contains(term)) seen.append(term);
    return int(seen.size());
}

bool isSentenceBreak(QChar c) {
    switch (c.unicode()) {
    case u'.':
    case u'!':
    case u'?':
    case u'\u3002': // 。
    case u'\uFF01': // ！
    case u'\uFF1F': // ？
    case u'\n':
    case u'\u000B':
    case u'\u000C':
    case u'\r':
    case u'\u0085':
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return false;
    }
}

int sentencePieces(const QString& text) {
    int count = 0;
    qsizetype start = 0;
    const auto piece = [&](qsizetype end) {
        QStringView part = QStringView(text).mid(start, end - start);
        while (!part.isEmpty() && (part.front() == u' ' || part.front() == u'\t')) part = part.mid(1);
        while (!part.isEmpty() && (part.back() == u' ' || part.back() == u'\t')) part.chop(1);
        if (!part.isEmpty()) ++count;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isSentenceBreak(text.at(i))) continue;
        piece(i);
        start = i + 1;
    }
    piece(text.size());
    return count;
}

const QHash<QString, int>& effortRanks() {
    static const QHash<QString, int> ranks = {{QStringLiteral("minimal"), 0}, {QStringLiteral("low"), 1},
                                              {QStringLiteral("medium"), 2},  {QStringLiteral("high"), 3},
                                              {QStringLiteral("xhigh"), 4},   {QStringLiteral("max"), 5},
                                              {QStringLiteral("ultra"), 6}};
    return ranks;
}

constexpr int highRank = 3;

} // namespace

QuickAnswerQuestionSignals
QuickAnswerAutomaticModelResolver::questionSignals(const QString& question, int attachmentCount, bool hasSelectedText) {
    const QString trimmed = trimmedWhitespaceAndNewlines(question);
    const QString text = trimmed.toLower();
    QuickAnswerQuestionSignals s;
    s.characterCount = int(graphemeCount(trimmed));
    s.sentenceCount = std::max(sentencePieces(text), trimmed.isEmpty() ? 0 : 1);
    s.attachmentCount = std::max(attachmentCount, 0);
    s.hasSelectedText = hasSelectedText;
    s.reasoningKeywordCount = distinctTermsIn(text, reasoningTerms());
    s.lightTaskKeywordCount = distinctTermsIn(text, lightTaskTerms());
    s.heavyTaskKeywordCount = distinctTermsIn(text, heavyTaskTerms());
    return s;
}

QuickAnswerEffortTier QuickAnswerAutomaticModelResolver::tier(const QuickAnswerQuestionSignals& s) {
    using enum QuickAnswerEffortTier;
    if (s.heavyTaskKeywordCount > 0) return deep;
    if (s.reasoningKeywordCount > 1 && (s.characterCount > 119 || s.attachmentCount >= 2)) return deep;
    if (s.lightTaskKeywordCount >= 1) {
        if (s.characterCount > 1000) return standard;
        if (s.attachmentCount < 3) return light;
    }
    if (s.characterCount > 60 || s.sentenceCount > 1 || s.attachmentCount != 0 || s.reasoningKeywordCount != 0 ||
        s.hasSelectedText)
        return standard;
    return light;
}

std::optional<int> QuickAnswerAutomaticModelResolver::effortRank(const QString& effort) {
    const auto it = effortRanks().constFind(effort.toLower());
    if (it == effortRanks().cend()) return std::nullopt;
    return *it;
}

QStringList QuickAnswerAutomaticModelResolver::sortedEfforts(const QStringList& efforts) {
    std::vector<qsizetype> order(size_t(efforts.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const std::optional<int> ra = effortRank(efforts.at(a)), rb = effortRank(efforts.at(b));
        if (ra && rb) return *ra < *rb;
        return ra.has_value() && !rb.has_value();
    });
    QStringList sorted;
    for (const qsizetype i : order) sorted.append(efforts.at(i));
    return sorted;
}

std::optional<QuickAnswerModelSelection>
QuickAnswerAutomaticModelResolver::selection(QuickAnswerProviderID providerID,
                                             const QList<QuickAnswerModelOption>& options,
                                             const QuickAnswerModelSelection& current, QuickAnswerEffortTier tier) {
    if (current.providerID == QuickAnswerProviderID::ostrelBackend || current.providerID != providerID ||
        options.isEmpty())
        return std::nullopt;
    const std::optional<QuickAnswerModelOption> option =
        QuickAnswerModelCatalog{providerID, options}.option(current.modelID);
    if (!option) return std::nullopt;

    QStringList allowed;
    for (const QString& effort : sortedEfforts(option->supportedEfforts))
        if (const std::optional<int> rank = effortRank(effort); rank && *rank <= highRank) allowed.append(effort);

    std::optional<QString> effort;
    if (option->supportedEfforts.isEmpty()) {
        if (option->defaultEffort)
            if (const std::optional<int> rank = effortRank(*option->defaultEffort); rank && *rank <= highRank)
                effort = option->defaultEffort;
    } else if (allowed.isEmpty()) {
        return std::nullopt;
    } else {
        switch (tier) {
        case QuickAnswerEffortTier::light:
            effort = allowed.first();
            break;
        case QuickAnswerEffortTier::deep:
            effort = allowed.last();
            break;
        case QuickAnswerEffortTier::standard: {
            for (const QString& e : allowed) {
                if (e.compare(u"medium", Qt::CaseInsensitive) != 0) continue;
                effort = e;
                break;
            }
            if (!effort)
                for (const QString& e : allowed)
                    if (effortRank(e).value_or(highRank) < 2) effort = e; // the last of "minimal", "low"
            if (!effort) effort = allowed.first();
            break;
        }
        }
    }
    return QuickAnswerModelSelection{option->providerID, option->requestModelID(), option->displayName, effort};
}

} // namespace ostrel
