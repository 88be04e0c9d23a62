#pragma once
// The selected texts and screenshots a Quick Answer turn keeps until its export, and the
// selected-text evidence made of them: at most eight labelled attention materials, oldest
// first, without repeats.

#include "backend/QuickAnswerAttentionEvidence.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace ostrel {

struct DLSelectionSnapshot {
    QString id; // becomes the material's id
    QString text;
    std::optional<QString> source; // "<app> — <title> #<number>" or a shorter form
    double capturedAtSec = 0;

    friend bool operator==(const DLSelectionSnapshot&, const DLSelectionSnapshot&) = default;
};

struct DLScreenshotSnapshot {
    QString id;
    QString imageBase64;
    std::optional<QString> source;
    double capturedAtSec = 0;

    friend bool operator==(const DLScreenshotSnapshot&, const DLScreenshotSnapshot&) = default;
};

struct SelectedTextEvidence {
    QList<QuickAnswerAttentionMaterial> materials; // 0 to 8, oldest first
    QSet<QString> droppedSelectionIDs;             // selections cut by the limit
};

// `selectedText` is the question's own selection, with its window `context` and `capturedAtSec`.
SelectedTextEvidence selectedTextEvidence(const std::optional<QString>& selectedText, const VisualFrameContext& context,
                                          const QList<DLSelectionSnapshot>& selections, double capturedAtSec);

// Spacing, line breaks and letter case folded away.
QString selectionKey(const QString& text);
std::optional<QString> appNameFromSource(const std::optional<QString>& source);
std::optional<QString> windowTitleFromSource(const std::optional<QString>& source);

} // namespace ostrel
