#include "quickanswer/SelectedTextEvidence.h"

#include "runtime/Text.h"

#include <QRegularExpression>

#include <algorithm>

namespace ostrel {

namespace {

const QString kDash = QStringLiteral(" \u2014 ");
constexpr int kMaxMaterials = 8;
constexpr qsizetype kMaxLabel = 24;
constexpr qsizetype kMaxText = 8000;

std::optional<QString> nonBlank(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

QString selectionKey(const QString& text) {
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    QStringList pieces;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= trimmed.size(); ++i) {
        const bool blank = i == trimmed.size() || isWhitespaceOrNewline(trimmed.at(i).unicode());
        if (blank) {
            if (start >= 0) pieces << trimmed.mid(start, i - start);
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return pieces.join(QLatin1Char(' ')).toLower();
}

std::optional<QString> appNameFromSource(const std::optional<QString>& source) {
    if (!source) return std::nullopt;
    const QString trimmed = trimmedWhitespaceAndNewlines(*source);
    if (trimmed.isEmpty()) return std::nullopt;
    return nonBlank(trimmedWhitespaceAndNewlines(trimmed.section(kDash, 0, 0)));
}

std::optional<QString> windowTitleFromSource(const std::optional<QString>& source) {
    if (!source) return std::nullopt;
    const QString trimmed = trimmedWhitespaceAndNewlines(*source);
    if (trimmed.isEmpty()) return std::nullopt;
    const QStringList pieces = trimmed.split(kDash);
    QString title = pieces.mid(1).join(kDash);
    if (trimmedWhitespaceAndNewlines(title).isEmpty()) title = trimmed;
    static const QRegularExpression number(QStringLiteral("#\\d+$"));
    title.remove(number);
    return nonBlank(trimmedWhitespaceAndNewlines(title));
}

SelectedTextEvidence selectedTextEvidence(const std::optional<QString>& selectedText, const VisualFrameContext& context,
                                          const QList<DLSelectionSnapshot>& selections, double capturedAtSec) {
    QList<DLSelectionSnapshot> sorted = selections;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.capturedAtSec < b.capturedAtSec; });

    struct Entry {
        QuickAnswerAttentionMaterial material;
        std::optional<QString> selectionID;
    };
    QList<Entry> entries;
    QList<QString> keys;
    QSet<QString> seen;
    for (const DLSelectionSnapshot& selection : sorted) {
        const QString key = selectionKey(selection.text);
        if (key.isEmpty() || seen.contains(key)) continue;
        seen.insert(key);
        keys << key;
        QuickAnswerAttentionMaterial m;
        m.id = selection.id;
        m.kind = QuickAnswerAttentionMaterialKind::selectedText;
        const std::optional<QString> title = windowTitleFromSource(selection.source);
        m.label = graphemePrefix(title.value_or(selection.source.value_or(QStringLiteral("Selected text"))), kMaxLabel);
        m.text = graphemePrefix(trimmedWhitespaceAndNewlines(selection.text), kMaxText);
        VisualFrameContext c;
        c.windowKey = selection.source;
        c.windowTitle = title;
        c.processName = appNameFromSource(selection.source);
        c.captureMethod = QStringLiteral("selected_text");
        m.context = c;
        m.capturedAtSec = selection.capturedAtSec;
        entries.push_back({std::move(m), selection.id});
    }

    const QString question = trimmedWhitespaceAndNewlines(selectedText.value_or(QString()));
    if (!question.isEmpty()) {
        const QString key = selectionKey(question);
        const bool covered =
            std::any_of(keys.begin(), keys.end(), [&](const QString& k) { return k.contains(key) || key.contains(k); });
        if (!covered) {
            QuickAnswerAttentionMaterial m;
            m.id = QStringLiteral("mat_") + newUuidUpper();
            m.kind = QuickAnswerAttentionMaterialKind::selectedText;
            m.label = QStringLiteral("Selected text");
            m.text = graphemePrefix(question, kMaxText);
            m.context = context;
            m.capturedAtSec = capturedAtSec;
            entries.push_back({std::move(m), std::nullopt});
        }
    }

    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.material.capturedAtSec < b.material.capturedAtSec;
    });
    SelectedTextEvidence result;
    const qsizetype drop = std::max<qsizetype>(0, entries.size() - kMaxMaterials);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i < drop) {
            if (entries[i].selectionID) result.droppedSelectionIDs.insert(*entries[i].selectionID);
            continue;
        }
        result.materials << entries[i].material;
    }
    return result;
}

} // namespace ostrel
