#include "quickanswer/ZoteroReferentPlanner.h"

#include "runtime/Text.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <limits>
#include <unicode/uchar.h>

namespace ostrel {

namespace {

using Entry = TurnAttentionTimeline::Entry;

bool isMentionSpace(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return QChar::category(c) == QChar::Separator_Space;
    }
}

bool isNumericCodePoint(char32_t c) { return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

// The first code point of the text at `index`.
char32_t codePointAt(const QString& text, qsizetype index) {
    const QChar high = text.at(index);
    if (high.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(high, text.at(index + 1));
    return high.unicode();
}

std::optional<qint64> milliseconds(double seconds) {
    const double ms = seconds * 1000.0;
    // Times that are not finite or too large for a count of milliseconds are left out.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.0e18) return std::nullopt;
    return std::llround(ms);
}

QString decimal(qint64 n) { return QString::number(n); }

void appendUnique(QList<QString>& list, const QString& value) {
    if (!list.contains(value)) list.append(value);
}

} // namespace

TurnAttentionTimeline::TurnAttentionTimeline(const ZoteroContextResponse& context, qint64 begin, qint64 end)
    : turnBeginEpochMs(begin), turnEndEpochMs(end), truncated(context.truncated) {
    if (context.schemaVersion != kZoteroLaneSchemaVersion)
        throw ZoteroLaneError::contractVersionMismatch(kZoteroLaneSchemaVersion, context.schemaVersion);
    QList<Entry> all;
    all.reserve(context.turnTrail.size() + context.events.size());
    for (const ZoteroTurnTrailPoint& p : context.turnTrail) {
        Entry e;
        e.seq = p.seq;
        e.epochMs = p.tMs;
        e.relativeMs = p.tMs - begin;
        e.kind = Entry::Kind::anchor;
        e.identity = {p.libraryID, p.attachmentKey};
        e.pageIndex = p.pageIndex;
        e.x = p.x;
        e.y = p.y;
        all.append(std::move(e));
    }
    for (const ZoteroTurnContextEvent& event : context.events) {
        Entry e;
        e.seq = event.seq;
        e.epochMs = event.tMs;
        e.relativeMs = event.tMs - begin;
        switch (event.kind) {
        case ZoteroTurnEventKind::selection:
            e.kind = Entry::Kind::selection;
            break;
        case ZoteroTurnEventKind::capture:
            e.kind = Entry::Kind::capture;
            break;
        case ZoteroTurnEventKind::tabSwitch:
            e.kind = Entry::Kind::tabSwitch;
            break;
        }
        e.identity = {event.libraryID, event.attachmentKey};
        if (event.payload) {
            e.pageIndex = event.payload->pageIndex;
            e.x = event.payload->x;
            e.y = event.payload->y;
            e.text = event.payload->text;
            e.rects = event.payload->rects.value_or(QList<ZoteroPDFRect>());
        }
        all.append(std::move(e));
    }
    for (Entry& e : all)
        if (e.epochMs >= begin && e.epochMs <= end) entries.append(std::move(e));
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.epochMs != b.epochMs ? a.epochMs < b.epochMs : a.seq < b.seq;
    });
}

ZoteroReferent::ZoteroReferent(const MentionCandidate& mention, qsizetype index)
    : id(QStringLiteral("mention-") + decimal(index) + QLatin1Char('-') + decimal(mention.document.identity.libraryID) +
         QLatin1Char('-') + mention.document.identity.attachmentKey),
      kind(mention.label.kind == ZoteroLabelKind::section ? ZoteroReferentKind::section : ZoteroReferentKind::label),
      document(mention.document), target(mention.target), spokenLabel(mention.label.label) {}

QString mentionText(const TranscriptionData& transcription) {
    if (transcription.rawText) {
        QString trimmed = trimmedWhitespaceAndNewlines(*transcription.rawText);
        if (!trimmed.isEmpty()) return trimmed;
    }
    return transcription.text;
}

QList<DocumentCandidate> ZoteroReferentPlanner::documentCandidates(const ZoteroContextResponse& context) {
    const std::optional<ZoteroLaneIdentity> current = context.identity();
    QHash<ZoteroLaneIdentity, qint64> lastSeen;
    for (const ZoteroRecentTabPoint& p : context.recentTabTrail) {
        const ZoteroLaneIdentity identity{p.libraryID, p.attachmentKey};
        auto it = lastSeen.find(identity);
        if (it == lastSeen.end())
            lastSeen.insert(identity, p.tMs);
        else
            *it = std::max(*it, p.tMs);
    }

    struct Ranked {
        DocumentCandidate candidate;
        qint64 recency;
        qsizetype order;
    };
    QList<Ranked> ranked;
    QList<ZoteroLaneIdentity> taken;
    for (qsizetype order = 0; order < context.openTabs.size(); ++order) {
        const ZoteroOpenTabContext& tab = context.openTabs.at(order);
        const ZoteroLaneIdentity identity{tab.libraryID, tab.attachmentKey};
        if (taken.contains(identity)) continue;
        taken.append(identity);
        DocumentCandidate candidate;
        candidate.identity = identity;
        const bool isCurrent = current && *current == identity;
        if (isCurrent) {
            candidate.item = *context.item;
            candidate.attachment = *context.attachment;
        } else {
            candidate.item = ZoteroItemContext{tab.itemKey, tab.libraryID, tab.title, tab.creators, tab.year, {}, {}};
            // A tab carries no file name; the key stands in for it.
            candidate.attachment = ZoteroAttachmentContext{tab.attachmentKey, tab.attachmentKey};
        }
        qint64 recency = std::numeric_limits<qint64>::min();
        if (auto seen = lastSeen.constFind(identity); seen != lastSeen.cend())
            recency = *seen;
        else if (isCurrent)
            recency = context.ts;
        ranked.append({std::move(candidate), recency, order});
    }
    // The open paper is a candidate even when the tabs leave it out.
    if (current && !taken.contains(*current)) {
        DocumentCandidate candidate{*current, *context.item, *context.attachment};
        const qint64 recency = lastSeen.value(*current, context.ts);
        ranked.append({std::move(candidate), recency, ranked.isEmpty() ? 0 : context.openTabs.size()});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.recency != b.recency ? a.recency > b.recency : a.order > b.order;
    });
    QList<DocumentCandidate> out;
    for (qsizetype i = 0; i < ranked.size() && i < kMaximumDocuments; ++i) out.append(ranked.at(i).candidate);
    return out;
}

QList<TurnAttentionTimeline::WordSpan> ZoteroReferentPlanner::wordSpans(const TranscriptionData& transcription) {
    QList<TurnAttentionTimeline::WordSpan> spans;
    if (!transcription.words) return spans;
    for (const WordTimestamp& w : *transcription.words) {
        const std::optional<qint64> start = milliseconds(w.start);
        const std::optional<qint64> end = milliseconds(w.end);
        if (!start || !end) continue;
        spans.append({w.word, *start, *end});
    }
    return spans;
}

QList<QString> ZoteroReferentPlanner::overlappingWords(const QList<TurnAttentionTimeline::WordSpan>& spans,
                                                       qint64 fromMs, qint64 toMs) {
    QList<QString> words;
    for (const auto& span : spans)
        if (span.endMs >= fromMs && span.startMs <= toMs) words.append(span.word);
    return words;
}

void ZoteroReferentPlanner::flushEpisode(const Pending& p, QList<AttentionEpisode>& episodes) {
    if (p.endMs - p.startMs < kShortestDwellMs) return;
    episodes.append({p.identity, p.pageIndex, p.startMs, p.endMs, p.sumX / double(p.count), p.sumY / double(p.count),
                     p.firstSeq, p.lastSeq});
}

QList<AttentionEpisode> ZoteroReferentPlanner::dwellEpisodes(qint64 turnBeginEpochMs, qint64 turnEndEpochMs,
                                                             const QList<Entry>& entries) {
    QList<AttentionEpisode> episodes;
    std::optional<Pending> pending;
    for (const Entry& e : entries) {
        if (e.kind != Entry::Kind::anchor) continue;
        if (!e.pageIndex || !e.x || !e.y) {
            if (pending) {
                pending->endMs = std::max(pending->endMs, e.relativeMs);
                flushEpisode(*pending, episodes);
                pending.reset();
            }
            continue;
        }
        if (pending && pending->identity == e.identity && pending->pageIndex == *e.pageIndex &&
            std::fabs(*e.x - pending->originX) <= kDwellRadius && std::fabs(*e.y - pending->originY) <= kDwellRadius) {
            pending->endMs = e.relativeMs;
            pending->sumX += *e.x;
            pending->sumY += *e.y;
            pending->count += 1;
            pending->lastSeq = e.seq;
            continue;
        }
        if (pending) {
            pending->endMs = std::max(pending->endMs, e.relativeMs);
            flushEpisode(*pending, episodes);
        }
        pending =
            Pending{e.identity, *e.pageIndex, e.relativeMs, e.relativeMs, *e.x, *e.y, *e.x, *e.y, 1, e.seq, e.seq};
    }
    if (pending) {
        pending->endMs = std::max({pending->endMs, turnEndEpochMs - turnBeginEpochMs, qint64(0)});
        flushEpisode(*pending, episodes);
    }
    return episodes;
}

ZoteroReferentPlanner::Plan
ZoteroReferentPlanner::plan(const TranscriptionData& transcription, qint64 turnBeginEpochMs, qint64 turnEndEpochMs,
                            const QList<Entry>& entries, const ZoteroContextResponse& context,
                            const QHash<ZoteroLaneIdentity, QList<ZoteroLabelContext>>& labels) {
    Plan plan;
    plan.documentCandidates = documentCandidates(context);
    QHash<ZoteroLaneIdentity, DocumentCandidate> documents;
    for (const DocumentCandidate& d : plan.documentCandidates) documents.insert(d.identity, d);
    const QList<TurnAttentionTimeline::WordSpan> spans = wordSpans(transcription);

    QList<std::pair<qint64, ZoteroReferent>> timed;
    for (const Entry& e : entries) {
        if (e.kind != Entry::Kind::selection && e.kind != Entry::Kind::capture) continue;
        const auto document = documents.constFind(e.identity);
        if (document == documents.cend() || !e.pageIndex) continue;
        const bool isSelection = e.kind == Entry::Kind::selection;
        ZoteroLaneTarget target;
        target.source = isSelection ? ZoteroLaneTarget::Source::selection : ZoteroLaneTarget::Source::capture;
        target.pageIndex = *e.pageIndex;
        if (const auto box = ZoteroPDFRect::boundingBox(e.rects)) {
            target.x = box->x1;
            target.y = box->y1;
            target.x2 = box->x2;
            target.y2 = box->y2;
        } else if (e.x && e.y) {
            target.x = *e.x;
            target.y = *e.y;
        } else {
            continue;
        }
        target.selectedText = e.text;
        ZoteroReferent r;
        r.id = QStringLiteral("event-") + decimal(e.seq);
        r.kind = isSelection ? ZoteroReferentKind::explicitSelection : ZoteroReferentKind::explicitCapture;
        r.document = *document;
        r.target = std::move(target);
        r.timeRangeMs = std::pair{e.relativeMs, e.relativeMs};
        r.wordOverlap = overlappingWords(spans, e.relativeMs, e.relativeMs);
        timed.append({e.relativeMs, std::move(r)});
    }
    for (const AttentionEpisode& episode : dwellEpisodes(turnBeginEpochMs, turnEndEpochMs, entries)) {
        const auto document = documents.constFind(episode.identity);
        if (document == documents.cend()) continue;
        ZoteroReferent r;
        r.id = QStringLiteral("episode-") + decimal(episode.firstSeq) + QLatin1Char('-') + decimal(episode.lastSeq);
        r.kind = ZoteroReferentKind::dwell;
        r.document = *document;
        r.target.source = ZoteroLaneTarget::Source::anchor;
        r.target.pageIndex = episode.pageIndex;
        r.target.x = episode.x;
        r.target.y = episode.y;
        r.timeRangeMs = std::pair{episode.startMs, episode.endMs};
        r.wordOverlap = overlappingWords(spans, episode.startMs, episode.endMs);
        timed.append({episode.startMs, std::move(r)});
    }
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
    });
    for (auto& [key, referent] : timed) plan.referents.append(std::move(referent));

    const QList<MentionCandidate> mentions = mentionCandidates(mentionText(transcription), documents, labels);
    for (qsizetype i = 0; i < mentions.size(); ++i) plan.referents.append(ZoteroReferent(mentions.at(i), i));
    return plan;
}

QString ZoteroReferentPlanner::normalizeMention(const QString& text) {
    const QString folded = text.normalized(QString::NormalizationForm_KC).toLower();
    QString out;
    out.reserve(folded.size());
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const QChar c = folded.at(i);
        if (!c.isSurrogate() && isMentionSpace(c.unicode())) continue;
        out.append(c);
    }
    return out;
}

ZoteroReferentPlanner::LabelForms ZoteroReferentPlanner::labelForms(const ZoteroLabelContext& label) {
    static const QString brackets = QStringLiteral("()[]{}（）【】");
    LabelForms forms;
    for (const QString& text : {label.label, label.display}) {
        const QString normalized = normalizeMention(text);
        if (normalized.isEmpty()) continue;
        appendUnique(forms.exact, normalized);
        qsizetype from = 0;
        qsizetype to = normalized.size();
        while (from < to && brackets.contains(normalized.at(from))) ++from;
        while (to > from && brackets.contains(normalized.at(to - 1))) --to;
        const QString stripped = normalized.mid(from, to - from);
        if (!stripped.isEmpty() && stripped != normalized) appendUnique(forms.variants, stripped);
    }
    forms.variants.removeIf([&](const QString& v) { return forms.exact.contains(v); });
    return forms;
}

bool ZoteroReferentPlanner::containsAtNumberBoundary(const QString& haystack, const QString& needle) {
    if (needle.isEmpty()) return false;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, haystack);
    qsizetype from = 0;
    while (from <= haystack.size()) {
        const qsizetype at = haystack.indexOf(needle, from);
        if (at < 0) return false;
        bool free = true;
        if (at > 0) {
            clusters.setPosition(at);
            const qsizetype before = clusters.toPreviousBoundary();
            if (before >= 0 && isNumericCodePoint(codePointAt(haystack, before))) free = false;
        }
        const qsizetype after = at + needle.size();
        if (free && after < haystack.size() && isNumericCodePoint(codePointAt(haystack, after))) free = false;
        if (free) return true;
        // Go on one character after the start of this occurrence, so overlapping ones are tried.
        clusters.setPosition(at);
        const qsizetype next = clusters.toNextBoundary();
        from = next > at ? next : at + 1;
    }
    return false;
}

QList<MentionCandidate>
ZoteroReferentPlanner::mentionCandidates(const QString& spokenText,
                                         const QHash<ZoteroLaneIdentity, DocumentCandidate>& documents,
                                         const QHash<ZoteroLaneIdentity, QList<ZoteroLabelContext>>& labels) {
    const QString spoken = normalizeMention(spokenText);
    QList<ZoteroLaneIdentity> papers = labels.keys();
    std::sort(papers.begin(), papers.end());
    QList<MentionCandidate> exact;
    QList<MentionCandidate> variants;
    for (const ZoteroLaneIdentity& identity : papers) {
        const auto document = documents.constFind(identity);
        if (document == documents.cend()) continue;
        for (const ZoteroLabelContext& label : labels.value(identity)) {
            if (label.pageRects.isEmpty()) continue;
            const LabelForms forms = labelForms(label);
            const bool isExact = std::any_of(forms.exact.cbegin(), forms.exact.cend(),
                                             [&](const QString& f) { return spoken.contains(f); });
            const bool isVariant =
                !isExact && std::any_of(forms.variants.cbegin(), forms.variants.cend(),
                                        [&](const QString& f) { return containsAtNumberBoundary(spoken, f); });
            if (!isExact && !isVariant) continue;
            const ZoteroPDFRect& box = label.pageRects.first().rect;
            ZoteroLaneTarget target;
            target.source = ZoteroLaneTarget::Source::anchor;
            target.pageIndex = label.pageRects.first().pageIndex;
            target.x = (box.x1 + box.x2) * 0.5;
            target.y = (box.y1 + box.y2) * 0.5;
            (isExact ? exact : variants).append({*document, label, target});
        }
    }
    for (qsizetype i = 0; i < variants.size() && i < kMaximumVariantMentions; ++i) exact.append(variants.at(i));
    return exact;
}

} // namespace ostrel
