#pragma once
// From what the user did in the reader while speaking, and what they said, to the places of the
// papers they meant: the turn's attention time line, the papers in sight, and the referents
// (explicit selections and captures, pointer dwells, spoken labels and section names). Pure
// computation on values; any thread.

#include "backend/TranscriptionData.h"
#include "quickanswer/ZoteroLaneRecords.h"

#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <optional>
#include <utility>

namespace ostrel {

struct TurnAttentionTimeline {
    struct Entry {
        enum class Kind { anchor, selection, capture, tabSwitch };

        qint64 seq = 0;
        qint64 epochMs = 0;
        qint64 relativeMs = 0; // from the turn's begin
        Kind kind = Kind::anchor;
        ZoteroLaneIdentity identity;
        std::optional<qint64> pageIndex;
        std::optional<double> x;
        std::optional<double> y;
        std::optional<QString> text;
        QList<ZoteroPDFRect> rects;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Milliseconds of one transcript word, from the start of the recorded audio.
    struct WordSpan {
        QString word;
        qint64 startMs = 0;
        qint64 endMs = 0;
        friend bool operator==(const WordSpan&, const WordSpan&) = default;
    };

    qint64 turnBeginEpochMs = 0;
    qint64 turnEndEpochMs = 0;
    QList<Entry> entries{}; // by time, then by sequence number
    bool truncated = false;

    // Throws ZoteroLaneError::contractVersionMismatch for a reply of another schema.
    TurnAttentionTimeline(const ZoteroContextResponse& context, qint64 turnBeginEpochMs, qint64 turnEndEpochMs);
    friend bool operator==(const TurnAttentionTimeline&, const TurnAttentionTimeline&) = default;
};

constexpr auto enumText(TurnAttentionTimeline::Entry::Kind) {
    using enum TurnAttentionTimeline::Entry::Kind;
    return std::to_array<EnumCase<TurnAttentionTimeline::Entry::Kind>>(
        {{anchor, "anchor"}, {selection, "selection"}, {capture, "capture"}, {tabSwitch, "tabSwitch"}});
}

// One pointer dwell, times relative to the turn's begin.
struct AttentionEpisode {
    ZoteroLaneIdentity identity{};
    qint64 pageIndex = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    double x = 0; // mean of the dwell's samples
    double y = 0;
    qint64 firstSeq = 0;
    qint64 lastSeq = 0;
    friend bool operator==(const AttentionEpisode&, const AttentionEpisode&) = default;
};

enum class ZoteroReferentKind { explicitSelection, explicitCapture, dwell, label, section };
constexpr auto enumText(ZoteroReferentKind) {
    using enum ZoteroReferentKind;
    return std::to_array<EnumCase<ZoteroReferentKind>>({{explicitSelection, "explicitSelection"},
                                                        {explicitCapture, "explicitCapture"},
                                                        {dwell, "dwell"},
                                                        {label, "label"},
                                                        {section, "section"}});
}

// A label of a paper the user named aloud, and the point it lies at.
struct MentionCandidate {
    DocumentCandidate document{};
    ZoteroLabelContext label{};
    ZoteroLaneTarget target{};
    friend bool operator==(const MentionCandidate&, const MentionCandidate&) = default;
};

struct ZoteroReferent {
    QString id{};
    ZoteroReferentKind kind = ZoteroReferentKind::dwell;
    DocumentCandidate document{};
    ZoteroLaneTarget target{};
    std::optional<std::pair<qint64, qint64>> timeRangeMs{}; // closed; none for spoken labels
    QList<QString> wordOverlap{};
    std::optional<QString> spokenLabel{};

    ZoteroReferent() = default;
    // The referent of the mention at `index` of the mention list.
    ZoteroReferent(const MentionCandidate& mention, qsizetype index);
    friend bool operator==(const ZoteroReferent&, const ZoteroReferent&) = default;
};

// The text spoken labels are sought in: the raw transcript, trimmed, when there is one.
QString mentionText(const TranscriptionData& transcription);

class ZoteroReferentPlanner {
public:
    static constexpr double kDwellRadius = 12.0; // on each axis, from the first sample
    static constexpr qint64 kShortestDwellMs = 600;
    static constexpr qsizetype kMaximumDocuments = 8;
    static constexpr qsizetype kMaximumVariantMentions = 2;

    // The dwell accumulator.
    struct Pending {
        ZoteroLaneIdentity identity;
        qint64 pageIndex = 0;
        qint64 startMs = 0;
        qint64 endMs = 0;
        double originX = 0;
        double originY = 0;
        double sumX = 0;
        double sumY = 0;
        qint64 count = 0;
        qint64 firstSeq = 0;
        qint64 lastSeq = 0;
    };

    struct Plan {
        QList<ZoteroReferent> referents;
        QList<DocumentCandidate> documentCandidates;
    };

    struct LabelForms {
        QList<QString> exact;
        QList<QString> variants; // never also an exact form
    };

    static Plan plan(const TranscriptionData& transcription, qint64 turnBeginEpochMs, qint64 turnEndEpochMs,
                     const QList<TurnAttentionTimeline::Entry>& entries, const ZoteroContextResponse& context,
                     const QHash<ZoteroLaneIdentity, QList<ZoteroLabelContext>>& labels);

    // The papers in sight, most recently seen first, at most eight.
    static QList<DocumentCandidate> documentCandidates(const ZoteroContextResponse& context);

    static QList<TurnAttentionTimeline::WordSpan> wordSpans(const TranscriptionData& transcription);
    static QList<QString> overlappingWords(const QList<TurnAttentionTimeline::WordSpan>& spans, qint64 fromMs,
                                           qint64 toMs);

    static QList<AttentionEpisode> dwellEpisodes(qint64 turnBeginEpochMs, qint64 turnEndEpochMs,
                                                 const QList<TurnAttentionTimeline::Entry>& entries);
    static void flushEpisode(const Pending& pending, QList<AttentionEpisode>& episodes);

    // Spoken-label matching.
    static QList<MentionCandidate>
    mentionCandidates(const QString& spokenText, const QHash<ZoteroLaneIdentity, DocumentCandidate>& documents,
                      const QHash<ZoteroLaneIdentity, QList<ZoteroLabelContext>>& labels);
    // Compatibility-composed, lower-cased, without white space.
    static QString normalizeMention(const QString& text);
    static LabelForms labelForms(const ZoteroLabelContext& label);
    // An occurrence of the needle with no numeric character right before or after it.
    static bool containsAtNumberBoundary(const QString& haystack, const QString& needle);
};

} // namespace ostrel
