#include "quickanswer/ZoteroMaterialAssembler.h"

#include "quickanswer/ZoteroLaneClient.h"
#include "runtime/Text.h"

#include <QJsonArray>
#include <QSet>
#include <algorithm>
#include <charconv>

namespace ostrel {

namespace {

using Completion = ZoteroMaterialAssembler::Completion;

bool isCancelled(const std::exception_ptr& error, const CancellationToken& token) {
    if (token.isCancelled()) return true;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool hasText(const std::optional<QString>& text) { return text && !trimmedWhitespaceAndNewlines(*text).isEmpty(); }

// The shortest text that reads back as the same number, always with a point or an exponent.
QString keyNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

ZoteroMaterialPackage floorPackage(const DocumentCandidate& document, qint64 pageIndex, const QString& referentID) {
    ZoteroMaterialPackage p;
    p.identity = document.identity;
    p.item = document.item;
    p.attachment = document.attachment;
    p.target.source = ZoteroLaneTarget::Source::anchor;
    p.target.pageIndex = pageIndex;
    p.hit.found = true;
    p.referentID = referentID;
    return p;
}

QString outlineText(const ZoteroStructureResponse& structure) {
    QStringList lines;
    for (const ZoteroOutlineEntry& entry : structure.outline)
        lines.append(QStringLiteral("  ").repeated(int(std::clamp<qint64>(entry.depth, 0, 1000))) + entry.title);
    return graphemePrefix(lines.join(QLatin1Char('\n')), 2048);
}

} // namespace

bool ZoteroMaterialPackage::isUsable() const {
    if (!hit.found) return false;
    return (crop && !crop->pngBase64.isEmpty()) || hasText(selectedText) || hasText(hit.textPreview);
}

QString ZoteroMaterialPackage::dedupeKey() const {
    QStringList rects;
    for (const ZoteroPageRect& r : hit.pageRects)
        rects.append(QString::number(r.pageIndex) + QLatin1Char(':') + keyNumber(r.rect.x1) + QLatin1Char(':') +
                     keyNumber(r.rect.y1) + QLatin1Char(':') + keyNumber(r.rect.x2) + QLatin1Char(':') +
                     keyNumber(r.rect.y2));
    QStringList parts{QString::number(identity.libraryID),
                      identity.attachmentKey,
                      hit.type ? toString(*hit.type) : QStringLiteral("unknown"),
                      rects.join(QLatin1Char(';')),
                      hit.sectionPath.value_or(QString()),
                      hit.paragraphOrdinal ? QString::number(*hit.paragraphOrdinal) : QString(),
                      hit.textPreview ? trimmedWhitespaceAndNewlines(*hit.textPreview) : QString()};
    // A "|" inside a part is escaped, so two different blocks never share a key.
    for (QString& part : parts)
        part.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('|'), QLatin1String("\\|"));
    return parts.join(QLatin1Char('|'));
}

QJsonObject ZoteroMaterialPackage::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"identity", identity).put(u"item", item).put(u"attachment", attachment).put(u"page", page);
    w.put(u"target", target).put(u"hit", hit).put(u"candidates", candidates).put(u"degraded", degraded);
    w.put(u"selectedText", selectedText).put(u"crop", crop).put(u"referentID", referentID);
    w.put(u"referentKind", referentKind);
    if (timeRangeMs) w.put(u"timeRangeMs", QList<qint64>{timeRangeMs->first, timeRangeMs->second});
    w.put(u"wordOverlap", wordOverlap).put(u"spokenLabel", spokenLabel);
    return w.take();
}

ZoteroMaterialPackage ZoteroMaterialPackage::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroMaterialPackage p;
    p.identity = r.required<ZoteroLaneIdentity>(u"identity");
    p.item = r.required<ZoteroItemContext>(u"item");
    p.attachment = r.required<ZoteroAttachmentContext>(u"attachment");
    p.page = r.optional<ZoteroPageContext>(u"page");
    p.target = r.required<ZoteroLaneTarget>(u"target");
    p.hit = r.required<ZoteroResolveHit>(u"hit");
    p.candidates = r.optional<QList<ZoteroResolveCandidate>>(u"candidates").value_or(QList<ZoteroResolveCandidate>());
    p.degraded = r.optional<QList<QString>>(u"degraded").value_or(QList<QString>());
    p.selectedText = r.optional<QString>(u"selectedText");
    p.crop = r.optional<ZoteroCropResponse>(u"crop");
    p.referentID = r.optional<QString>(u"referentID");
    p.referentKind = r.optional<ZoteroReferentKind>(u"referentKind");
    if (const auto range = r.optional<QList<qint64>>(u"timeRangeMs")) {
        if (range->size() != 2 || range->at(0) > range->at(1))
            throw DecodingError(r.pathFor(u"timeRangeMs"), QStringLiteral("expected [lower, upper]"));
        p.timeRangeMs = std::pair{range->at(0), range->at(1)};
    }
    p.wordOverlap = r.optional<QList<QString>>(u"wordOverlap").value_or(QList<QString>());
    p.spokenLabel = r.optional<QString>(u"spokenLabel");
    return p;
}

QString ZoteroReferentFailure::codeFor(const std::exception_ptr& error) {
    const std::optional<ZoteroLaneError> lane = zoteroLaneError(error);
    if (!lane) return QStringLiteral("referent_failed");
    using Kind = ZoteroLaneError::Kind;
    switch (lane->kind()) {
    case Kind::plugin:
        return toString(*lane->code());
    case Kind::invalidURL:
    case Kind::timeout:
    case Kind::transport:
    case Kind::invalidHTTPResponse:
    case Kind::httpStatus:
    case Kind::invalidContract:
        return toString(*lane->stage());
    case Kind::contractVersionMismatch:
        return QStringLiteral("context");
    case Kind::missingFrozenIdentity:
    case Kind::noFreshTarget:
        return QStringLiteral("targetSelection");
    case Kind::emptyMaterialAssertion:
        return QStringLiteral("materialization");
    }
    return QStringLiteral("referent_failed");
}

void assertUsableMaterial(const QList<ZoteroMaterialPackage>& packages) {
    if (std::none_of(packages.cbegin(), packages.cend(), [](const auto& p) { return p.isUsable(); }))
        throw ZoteroLaneError::emptyMaterialAssertion();
}

ZoteroMaterialAssembler ZoteroMaterialAssembler::bound(ZoteroLaneClient& client, Clock* clock) {
    ZoteroMaterialAssembler a;
    ZoteroLaneClient* c = &client;
    a.resolve = [c](ZoteroLaneIdentity identity, ZoteroLaneTarget target, CancellationToken token) {
        return c->resolve(std::move(identity), std::move(target), std::move(token));
    };
    a.crop = [c](ZoteroLaneIdentity identity, ZoteroCropRequest request, CancellationToken token) {
        return c->crop(std::move(identity), std::move(request), std::move(token));
    };
    a.page = [c](DocumentCandidate document, qint64 pageIndex, CancellationToken token) {
        return c->page(document.identity, pageIndex, std::move(token));
    };
    a.structure = [c](DocumentCandidate document, CancellationToken token) {
        return c->structure(document.identity, std::move(token));
    };
    a.clock = clock;
    return a;
}

QCoro::Task<Completion> ZoteroMaterialAssembler::materialize(qsizetype index, ZoteroReferent referent, bool allowCrop,
                                                             CancellationToken token) const {
    Completion done;
    done.index = index;
    ZoteroResolveResponse resolved;
    try {
        auto resolving = resolve(referent.document.identity, referent.target, token);
        resolved = co_await std::move(resolving);
    } catch (...) {
        if (isCancelled(std::current_exception(), token)) throw CancellationError();
        done.failure = ZoteroReferentFailure{referent.id, ZoteroReferentFailure::codeFor(std::current_exception())};
        co_return done;
    }
    token.checkCancelled();

    ZoteroMaterialPackage p;
    p.identity = referent.document.identity;
    p.item = referent.document.item;
    p.attachment = referent.document.attachment;
    p.target = referent.target;
    p.hit = resolved.hit;
    p.candidates = resolved.candidates.value_or(QList<ZoteroResolveCandidate>());
    p.degraded = resolved.degraded.value_or(QList<QString>());
    p.selectedText = referent.target.selectedText;
    p.referentID = referent.id;
    p.referentKind = referent.kind;
    p.timeRangeMs = referent.timeRangeMs;
    p.wordOverlap = referent.wordOverlap;
    p.spokenLabel = referent.spokenLabel;

    if (allowCrop && resolved.hit.found)
        if (const std::optional<ZoteroCropRequest> request = cropRequest(referent.target, resolved.hit)) {
            try {
                auto cropping = crop(referent.document.identity, *request, token);
                p.crop = co_await std::move(cropping);
            } catch (...) {
                if (isCancelled(std::current_exception(), token)) throw CancellationError();
                // The uncropped material stays.
                done.failure =
                    ZoteroReferentFailure{referent.id, ZoteroReferentFailure::codeFor(std::current_exception())};
            }
        }
    done.package = std::move(p);
    co_return done;
}

QCoro::Task<ZoteroMaterialAssembly> ZoteroMaterialAssembler::assemble(QList<ZoteroReferent> referents,
                                                                      QList<DocumentCandidate> documentCandidates,
                                                                      ZoteroContextResponse snapshot,
                                                                      std::optional<ZoteroContextResponse> context,
                                                                      CancellationToken token) const {
    Clock& clock = theClock();
    const Clock::Duration start = clock.uptime();
    const qsizetype limit = qsizetype(std::max<qint64>(budget.maximumMaterials, 0));
    const QList<ZoteroReferent> admitted = referents.mid(0, std::min(limit, referents.size()));
    bool truncated = admitted.size() < referents.size();

    QList<Completion> results;
    if (!admitted.isEmpty()) {
        TaskGroup<Completion> group(token);
        const ZoteroMaterialAssembler self = *this;
        qsizetype started = 0;
        qsizetype inFlight = 0;
        const auto startNext = [&] {
            const qsizetype index = started++;
            const ZoteroReferent referent = admitted.at(index);
            const bool allowCrop = index < budget.maximumCrops;
            group.addTask([self, index, referent, allowCrop](CancellationToken t) {
                return self.materialize(index, referent, allowCrop, t);
            });
            ++inFlight;
        };
        while (started < admitted.size() && started < budget.maximumConcurrency) startNext();
        const Clock::Duration total = std::chrono::duration_cast<Clock::Duration>(
            std::chrono::duration<double>(std::max(budget.totalTimeout, 0.0)));
        Clock* clockPtr = &clock;
        group.addTask([clockPtr, total](CancellationToken t) -> QCoro::Task<Completion> {
            auto sleeping = clockPtr->sleep(total, t);
            co_await std::move(sleeping);
            Completion deadline;
            deadline.isDeadline = true;
            co_return deadline;
        });

        std::exception_ptr failure;
        try {
            for (;;) {
                auto taking = group.next();
                std::optional<Completion> next = co_await std::move(taking);
                if (!next) break;
                if (next->isDeadline) {
                    truncated = true;
                    break;
                }
                --inFlight;
                results.append(std::move(*next));
                if (started < admitted.size())
                    startNext();
                else if (inFlight == 0)
                    break;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        group.cancelAll();
        auto draining = group.waitForAll();
        co_await std::move(draining);
        if (failure || token.isCancelled()) throw CancellationError();
    }

    QList<ZoteroReferentFailure> failures;
    for (const Completion& c : results)
        if (c.failure) failures.append(*c.failure);
    std::stable_sort(results.begin(), results.end(),
                     [](const Completion& a, const Completion& b) { return a.index < b.index; });

    QList<ZoteroMaterialPackage> materials;
    QSet<QString> keys;
    qint64 base64Bytes = 0;
    for (Completion& c : results) {
        if (!c.package) continue;
        ZoteroMaterialPackage& p = *c.package;
        if (p.crop) {
            const qint64 count = p.crop->pngBase64.toUtf8().size();
            if (base64Bytes + count > budget.maximumBase64Bytes) {
                p.crop.reset();
                truncated = true;
            } else {
                base64Bytes += count;
            }
        }
        if (p.isUsable()) {
            const QString key = p.dedupeKey();
            if (!keys.contains(key)) {
                keys.insert(key);
                materials.append(std::move(p));
            }
        } else if (!c.failure) {
            failures.append({p.referentID.value_or(QStringLiteral("unknown")), QStringLiteral("not_usable")});
        }
    }
    if (!materials.isEmpty()) {
        assertUsableMaterial(materials);
        co_return ZoteroMaterialAssembly{ZoteroMaterialBundle{std::move(materials), documentCandidates, failures,
                                                              truncated, ZoteroMaterialFloor::none},
                                         {},
                                         false};
    }
    auto flooring =
        floorAssembly(std::move(failures), truncated, admitted, documentCandidates, snapshot, context, start, token);
    co_return co_await std::move(flooring);
}

QCoro::Task<ZoteroMaterialAssembly>
ZoteroMaterialAssembler::floorAssembly(QList<ZoteroReferentFailure> failures, bool truncated,
                                       QList<ZoteroReferent> admitted, QList<DocumentCandidate> documentCandidates,
                                       ZoteroContextResponse snapshot, std::optional<ZoteroContextResponse> context,
                                       Clock::Duration start, CancellationToken token) const {
    std::optional<DocumentCandidate> document;
    if (!documentCandidates.isEmpty()) document = documentCandidates.first();
    if (!document) {
        const QList<DocumentCandidate> fromContext =
            ZoteroReferentPlanner::documentCandidates(context ? *context : snapshot);
        if (!fromContext.isEmpty()) document = fromContext.first();
    }
    if (!document) {
        const QList<DocumentCandidate> fromSnapshot = ZoteroReferentPlanner::documentCandidates(snapshot);
        if (!fromSnapshot.isEmpty()) document = fromSnapshot.first();
    }
    if (!document) co_return ZoteroMaterialAssembly::legacyRequired(std::move(failures), truncated);

    qint64 pageIndex = 0;
    if (context && context->page)
        pageIndex = context->page->index;
    else if (snapshot.page)
        pageIndex = snapshot.page->index;
    else if (!admitted.isEmpty())
        pageIndex = admitted.first().target.pageIndex;

    const DocumentCandidate doc = *document;
    const auto pageOp = page;
    std::exception_ptr pageError;
    {
        ZoteroMaterialPackage p = floorPackage(doc, pageIndex, QStringLiteral("floor-page"));
        p.hit.type = ZoteroBlockType::image;
        try {
            auto rendering = withinRemainingTime<ZoteroCropResponse>(
                start, [pageOp, doc, pageIndex](CancellationToken t) { return pageOp(doc, pageIndex, t); }, token);
            p.crop = co_await std::move(rendering);
        } catch (...) {
            if (isCancelled(std::current_exception(), token)) throw CancellationError();
            pageError = std::current_exception();
        }
        if (p.isUsable())
            co_return ZoteroMaterialAssembly{
                ZoteroMaterialBundle{
                    {std::move(p)}, documentCandidates, failures, truncated, ZoteroMaterialFloor::page},
                {},
                false};
        failures.append({QStringLiteral("floor-page"), QStringLiteral("materialization")});
        if (pageError) failures.append({QStringLiteral("floor-page"), ZoteroReferentFailure::codeFor(pageError)});
    }

    const auto structureOp = structure;
    std::exception_ptr structureError;
    ZoteroMaterialPackage p = floorPackage(doc, pageIndex, QStringLiteral("floor-structure"));
    p.hit.type = ZoteroBlockType::heading;
    try {
        auto reading = withinRemainingTime<ZoteroStructureResponse>(
            start, [structureOp, doc](CancellationToken t) { return structureOp(doc, t); }, token);
        const ZoteroStructureResponse outline = co_await std::move(reading);
        p.hit.textPreview = outlineText(outline);
    } catch (...) {
        if (isCancelled(std::current_exception(), token)) throw CancellationError();
        structureError = std::current_exception();
    }
    if (p.isUsable())
        co_return ZoteroMaterialAssembly{
            ZoteroMaterialBundle{
                {std::move(p)}, documentCandidates, failures, truncated, ZoteroMaterialFloor::structure},
            {},
            false};
    failures.append({QStringLiteral("floor-structure"), structureError ? ZoteroReferentFailure::codeFor(structureError)
                                                                       : QStringLiteral("materialization")});
    co_return ZoteroMaterialAssembly::legacyRequired(std::move(failures), truncated);
}

} // namespace ostrel
