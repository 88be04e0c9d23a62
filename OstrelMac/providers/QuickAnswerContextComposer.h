#pragma once
// The one plain-text message and the images an agent receives for a Quick Answer turn, composed
// from a live capture or from the context stored with an earlier answer. Outside text (window
// titles, URLs, selected text) is made single-line or quoted so it cannot pose as the question.
// Pure functions; any thread.

#include "backend/QAContext.h"
#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "history/QuickAnswerContextEnvelope.h"
#include "providers/QuickAnswerProviderBridging.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace ostrel {

struct QuickAnswerComposedMessage {
    QString text;
    QList<QuickAnswerProviderImage> images;
};

struct QuickAnswerContextComposer {
    // Reads a stored image by its file name; none when it cannot be read.
    using ImageLoader = std::function<std::optional<QByteArray>(const QString& fileName)>;

    static QuickAnswerComposedMessage composeProviderMessage(const QString& question,
                                                             const QuickAnswerAttentionBundle& bundle,
                                                             const std::optional<QAContext>& qaContext,
                                                             const std::optional<QString>& languageCode,
                                                             int maxImages = 4, int maxSelectedTextCharacters = 8000);
    // Only bare file names reach `loadImage`: a name with a folder part, "." or ".." is skipped.
    static QuickAnswerComposedMessage
    composeFollowUpProviderMessage(const QString& question, const QuickAnswerContextEnvelope& envelope,
                                   const ImageLoader& loadImage,
                                   const std::optional<QString>& languageCode = std::nullopt, int maxImages = 4,
                                   int maxSelectedTextCharacters = 8000);
    // Gaze frames before every other kind; a stable sort keeps the rest in order.
    static bool gazeFramesFirst(const QuickAnswerAttentionMaterial& a, const QuickAnswerAttentionMaterial& b);
};

// The earlier form: the evidence preamble and images named "material-01.jpg", ... without captions.
QuickAnswerComposedMessage providerImagesFromMaterials(const QString& question, const QStringList& evidenceLines,
                                                       const QList<QByteArray>& images);

// The question alone without lines; otherwise the untrusted-evidence header, the lines, and the
// question. A line that does not begin as an evidence entry ("- ") or as an indented part of one
// ("  "), and every further line of a multi-line entry that is not quoted yet, is quoted
// ("  > "), so no line of evidence can read as a header.
QString evidencePreambleMessage(const QString& question, const QStringList& lines);

// Outside text for one line: every line break becomes a space; nothing is trimmed.
QString withoutLineBreaks(const QString& text);
// `prefix` + `name` + ": " + text on one line; a text of several lines goes under `prefix` +
// `name` + ":" with each of its lines quoted ("  > "), as the quoted block of the newer message
// does. The name is made one line.
QString evidenceEntry(const QString& prefix, const QString& name, const QString& text);

} // namespace ostrel
