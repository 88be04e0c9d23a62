// Locating one candidate: the pin of the mention, the document preflight, the locate request
// raced by its time-out, the checks of the answer and the crops cut from the best image at hand.

#include "dictation/DictalineDeixisTurn.h"

#include "foundation/AppLogger.h"
#include "foundation/Sha256.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QBuffer>
#include <QImage>
#include <QUrl>
#include <algorithm>
#include <limits>

namespace ostrel {

namespace {

const QStringList documentBundleFragments = {
    QStringLiteral("net.kovidgoyal.calibre"),
    QStringLiteral("com.adobe.acrobat"),
    QStringLiteral("com.adobe.reader"),
    QStringLiteral("com.readdle.pdfexpert"),
    QStringLiteral("net.sourceforge.skim-app"),
    QStringLiteral("com.microsoft.word"),
    QStringLiteral("com.apple.iwork.pages"),
    QStringLiteral("org.libreoffice"),
    QStringLiteral("com.apple.preview"),
    QStringLiteral("com.apple.ibooksx"),
    QStringLiteral("com.apple.iwork.keynote"),
    QStringLiteral("com.apple.iwork.numbers"),
    QStringLiteral("com.microsoft.excel"),
    QStringLiteral("com.microsoft.powerpoint"),
    QStringLiteral("com.amazon.kindle"),
    QStringLiteral("com.amazon.lassen"),
    QStringLiteral("org.zotero.zotero"),
    QStringLiteral("com.kingsoft.wpsoffice"),
    QStringLiteral("md.obsidian"),
    QStringLiteral("abnerworks.typora"),
    QStringLiteral("notion.id"),
    QStringLiteral("com.devon-technologies"),
    QStringLiteral("com.foxit"),
};

const QStringList documentAppFragments = {
    QStringLiteral("adobe acrobat"),  QStringLiteral("pdf expert"), QStringLiteral("skim"),
    QStringLiteral("microsoft word"), QStringLiteral("pages"),      QStringLiteral("libreoffice"),
    QStringLiteral("preview"),        QStringLiteral("books"),      QStringLiteral("keynote"),
    QStringLiteral("numbers"),        QStringLiteral("excel"),      QStringLiteral("powerpoint"),
    QStringLiteral("kindle"),         QStringLiteral("zotero"),     QStringLiteral("calibre"),
    QStringLiteral("wps office"),     QStringLiteral("obsidian"),   QStringLiteral("typora"),
    QStringLiteral("notion"),         QStringLiteral("devonthink"), QStringLiteral("marginnote"),
    QStringLiteral("goodnotes"),      QStringLiteral("foxit"),      QStringLiteral("texshop"),
    QStringLiteral("texstudio"),      QStringLiteral("texifier"),
};

// Hosts whose pages are documents: an entry matches itself and its subdomains.
const QStringList documentSites = {
    // preprint servers
    QStringLiteral("arxiv.org"),
    QStringLiteral("biorxiv.org"),
    QStringLiteral("medrxiv.org"),
    QStringLiteral("chemrxiv.org"),
    QStringLiteral("ssrn.com"),
    QStringLiteral("researchsquare.com"),
    QStringLiteral("preprints.org"),
    QStringLiteral("osf.io"),
    QStringLiteral("hal.science"),
    // publishers and journals
    QStringLiteral("nature.com"),
    QStringLiteral("science.org"),
    QStringLiteral("cell.com"),
    QStringLiteral("sciencedirect.com"),
    QStringLiteral("springer.com"),
    QStringLiteral("wiley.com"),
    QStringLiteral("tandfonline.com"),
    QStringLiteral("sagepub.com"),
    QStringLiteral("academic.oup.com"),
    QStringLiteral("cambridge.org"),
    QStringLiteral("plos.org"),
    QStringLiteral("frontiersin.org"),
    QStringLiteral("mdpi.com"),
    QStringLiteral("pnas.org"),
    QStringLiteral("nejm.org"),
    QStringLiteral("thelancet.com"),
    QStringLiteral("bmj.com"),
    QStringLiteral("jamanetwork.com"),
    QStringLiteral("iop.org"),
    QStringLiteral("aps.org"),
    // conference proceedings
    QStringLiteral("acm.org"),
    QStringLiteral("ieee.org"),
    QStringLiteral("usenix.org"),
    QStringLiteral("aclanthology.org"),
    QStringLiteral("neurips.cc"),
    QStringLiteral("mlr.press"),
    QStringLiteral("openreview.net"),
    QStringLiteral("aaai.org"),
    QStringLiteral("thecvf.com"),
    // academic search and indexing
    QStringLiteral("scholar.google.com"),
    QStringLiteral("semanticscholar.org"),
    QStringLiteral("ncbi.nlm.nih.gov"),
    QStringLiteral("europepmc.org"),
    QStringLiteral("dblp.org"),
    QStringLiteral("jstor.org"),
    QStringLiteral("researchgate.net"),
    QStringLiteral("academia.edu"),
    QStringLiteral("scopus.com"),
    // paper and code hubs
    QStringLiteral("paperswithcode.com"),
    QStringLiteral("huggingface.co"),
    QStringLiteral("alphaxiv.org"),
    // online document and note editors
    QStringLiteral("docs.google.com"),
    QStringLiteral("notion.so"),
    QStringLiteral("notion.site"),
    QStringLiteral("overleaf.com"),
    QStringLiteral("quip.com"),
    QStringLiteral("coda.io"),
    QStringLiteral("hackmd.io"),
    QStringLiteral("feishu.cn"),
    QStringLiteral("larksuite.com"),
    // online office suites
    QStringLiteral("office.com"),
    QStringLiteral("sharepoint.com"),
    QStringLiteral("onedrive.live.com"),
    QStringLiteral("docs.qq.com"),
    QStringLiteral("zoho.com"),
    // encyclopedias
    QStringLiteral("wikipedia.org"),
    QStringLiteral("britannica.com"),
    QStringLiteral("scholarpedia.org"),
    // e-book and archive libraries
    QStringLiteral("archive.org"),
    QStringLiteral("gutenberg.org"),
    QStringLiteral("openlibrary.org"),
    QStringLiteral("hathitrust.org"),
    // national academic databases
    QStringLiteral("cnki.net"),
    QStringLiteral("wanfangdata.com.cn"),
    QStringLiteral("cqvip.com"),
    QStringLiteral("ci.nii.ac.jp"),
};

bool containsAny(const QString& text, const QStringList& fragments) {
    return std::any_of(fragments.cbegin(), fragments.cend(),
                       [&](const QString& fragment) { return text.contains(fragment); });
}

bool isDocumentSite(const QString& host) {
    return std::any_of(documentSites.cbegin(), documentSites.cend(),
                       [&](const QString& site) { return host == site || host.endsWith(QLatin1Char('.') + site); });
}

// A parsed address with a host, or none.
std::optional<QUrl> addressWithHost(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

Clock::Duration untilDeadline(quint64 now, quint64 deadline) {
    if (deadline <= now) return Clock::Duration::zero();
    const quint64 left = deadline - now;
    const auto most = quint64(std::numeric_limits<Clock::Duration::rep>::max());
    return Clock::Duration(Clock::Duration::rep(std::min(left, most)));
}

qint64 rectWidth(const std::optional<QRect>& r) { return r ? r->width() : 0; }
qint64 rectHeight(const std::optional<QRect>& r) { return r ? r->height() : 0; }

} // namespace

bool DictalineDeixisTurn::isDocumentContext(const VisualFrameContext& context) {
    if (containsAny(context.bundleId.value_or(QString()).toLower(), documentBundleFragments)) return true;
    if (containsAny(context.processName.value_or(QString()).toLower(), documentAppFragments)) return true;
    const QString title = context.windowTitle.value_or(QString()).toLower();
    if (title.endsWith(QLatin1String(".pdf")) || title.contains(QLatin1String(".pdf "))) return true;
    if (const auto url = addressWithHost(context.browserUrl)) {
        const QString path = url->path().toLower();
        if (path.endsWith(QLatin1String(".pdf")) || path.contains(QLatin1String("/pdf/"))) return true;
        if (isDocumentSite(url->host().toLower())) return true;
    }
    return false;
}

void DictalineDeixisTurn::logPreflightRejection(const VisualFrameContext& context) const {
    const auto url = addressWithHost(context.browserUrl);
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::deixisPreflightRejected,
                            {{QStringLiteral("bundle_id"), context.bundleId.value_or(QStringLiteral("nil"))},
                             {QStringLiteral("app_name"), context.processName.value_or(QStringLiteral("nil"))},
                             {QStringLiteral("host"), url ? url->host().toLower() : QStringLiteral("nil")}});
}

DictalineDeixisLocateRequest DictalineDeixisTurn::makeRequest(const DictalineDeixisFinalCandidate& candidate,
                                                              const DictalinePinnedEvidence& evidence) const {
    DictalineDeixisLocateRequest request;
    request.profile = QStringLiteral("document");
    request.turnID = turnID_;
    request.candidateID = candidate.candidateID;
    request.revision = candidate.revision;
    request.phrase = candidate.phrase;
    request.headClass = candidate.headClass;
    request.frameID = evidence.frameID;
    request.locatorImageBase64 = QString::fromLatin1(evidence.locatorImageJPEG.toBase64());
    request.locatorWidth = evidence.locatorWidth;
    request.locatorHeight = evidence.locatorHeight;
    request.gazePointNorm = evidence.gazePointInFrame;
    request.appName = evidence.windowContext.processName;
    request.bundleID = evidence.windowContext.bundleId;
    request.windowTitle = evidence.windowContext.windowTitle;
    request.browserURL = sanitizedBrowserURL(evidence.windowContext.browserUrl);
    return request;
}

void DictalineDeixisTurn::startLocate(const DictalineDeixisFinalCandidate& candidate, qint64 generation,
                                      quint64 deadline) {
    assertMainThread();
    const QString id = candidate.candidateID;
    if (!isCurrent(id, candidate.revision, generation, CandidateState::detected)) return;
    std::optional<DictalinePinnedEvidence> evidence =
        pinEvidence_(turnID_, id, candidate.revision, double(candidate.mentionStartMs) / 1000.0);
    if (!evidence || deadline <= uptimeNanoseconds()) {
        discardCandidate(id, false);
        return;
    }
    const bool rejectionLogged = preflightRejectionsLogged_.contains(id);
    if (!isDocumentContext(evidence->windowContext)) {
        if (!rejectionLogged) logPreflightRejection(evidence->windowContext);
        preflightRejectionsLogged_.insert(id);
        discardCandidate(id, false);
        return;
    }
    // The pin is outside code: look the entry up again rather than keep a reference across it.
    if (!isCurrent(id, candidate.revision, generation, CandidateState::detected)) return;
    TrackedCandidate& tracked = candidates_[id];
    tracked.evidence = evidence;
    tracked.state = CandidateState::locating;

    const DictalineDeixisLocateRequest request = makeRequest(candidate, *evidence);
    const CandidateRevisionKey key{id, candidate.revision, generation};
    const std::weak_ptr<DictalineDeixisTurn> weak = weak_from_this();
    locateTimeoutTasks_.insert_or_assign(
        key, spawn([weak, key, deadline](CancellationToken token) { return runTimeout(weak, key, deadline, token); }));
    locateTasks_.insert_or_assign(
        key, spawn([weak, key, request, candidate, evidence = *evidence, deadline](CancellationToken token) {
            return runLocate(weak, key, request, candidate, evidence, deadline, token);
        }));
}

QCoro::Task<void> DictalineDeixisTurn::runTimeout(std::weak_ptr<DictalineDeixisTurn> weak, CandidateRevisionKey key,
                                                  quint64 deadline, CancellationToken token) {
    Clock* clock = nullptr;
    quint64 now = 0;
    {
        const auto self = weak.lock();
        if (!self) co_return;
        clock = self->clock_;
        now = self->uptimeNanoseconds();
    }
    bool slept = true;
    try {
        auto nap = clock->sleep(untilDeadline(now, deadline), token);
        co_await std::move(nap);
    } catch (const CancellationError&) {
        slept = false;
    }
    if (!slept || token.isCancelled()) co_return;
    if (const auto self = weak.lock()) self->handleLocateTimeout(key);
}

void DictalineDeixisTurn::handleLocateTimeout(const CandidateRevisionKey& key) {
    assertMainThread();
    locateTimeoutTasks_.erase(key);
    if (!isCurrent(key.candidateID, key.revision, key.generation, CandidateState::locating)) return;
    if (const auto task = locateTasks_.find(key); task != locateTasks_.end()) {
        task->second.cancel();
        locateTasks_.erase(task);
    }
    discardCandidate(key.candidateID, false);
}

QCoro::Task<void> DictalineDeixisTurn::runLocate(std::weak_ptr<DictalineDeixisTurn> weak, CandidateRevisionKey key,
                                                 DictalineDeixisLocateRequest request,
                                                 DictalineDeixisFinalCandidate candidate,
                                                 DictalinePinnedEvidence evidence, quint64 deadline,
                                                 CancellationToken token) {
    if (token.isCancelled()) co_return;
    Locate locate;
    {
        const auto self = weak.lock();
        if (!self) co_return;
        locate = self->locate_;
    }
    std::optional<DictalineDeixisLocateResponse> response;
    try {
        auto call = locate(std::move(request));
        response = co_await std::move(call);
    } catch (...) {
        response.reset();
    }
    if (token.isCancelled()) co_return;
    {
        const auto self = weak.lock();
        if (!self) co_return;
        // Whichever of answer and time-out comes first takes the other's task away.
        self->locateTasks_.erase(key);
        if (const auto timeout = self->locateTimeoutTasks_.find(key); timeout != self->locateTimeoutTasks_.end()) {
            timeout->second.cancel();
            self->locateTimeoutTasks_.erase(timeout);
        }
        if (!response) {
            self->discardIfStillLocating(key.candidateID, key.revision, key.generation);
            co_return;
        }
    }
    auto apply = applyLocateResponse(weak, std::move(*response), std::move(candidate), std::move(evidence),
                                     key.generation, deadline);
    co_await std::move(apply);
}

std::shared_ptr<DictalineDeixisTurn> DictalineDeixisTurn::stillLocating(const std::weak_ptr<DictalineDeixisTurn>& weak,
                                                                        const DictalineDeixisFinalCandidate& candidate,
                                                                        qint64 generation) {
    auto self = weak.lock();
    if (!self || self->closed_ || self->cancelled_) return nullptr;
    if (!self->isCurrent(candidate.candidateID, candidate.revision, generation, CandidateState::locating))
        return nullptr;
    return self;
}

QCoro::Task<void> DictalineDeixisTurn::applyLocateResponse(std::weak_ptr<DictalineDeixisTurn> weak,
                                                           DictalineDeixisLocateResponse response,
                                                           DictalineDeixisFinalCandidate candidate,
                                                           DictalinePinnedEvidence evidence, qint64 generation,
                                                           quint64 deadline) {
    const QString id = candidate.candidateID;
    auto self = stillLocating(weak, candidate, generation);
    if (!self) co_return;
    if (!response.found || response.turnID != self->turnID_ || response.candidateID != id ||
        response.revision != candidate.revision || response.frameID != evidence.frameID) {
        self->discardCandidate(id, false);
        co_return;
    }
    QList<DictalineDeixisLocateTarget> targets = response.targets;
    if (targets.isEmpty()) {
        // NaN on either side fails the comparison.
        const double confidence = response.confidence.value_or(0.0);
        if (!response.bboxNorm || !(confidence >= self->minConfidence_)) {
            self->discardCandidate(id, false);
            co_return;
        }
        targets.append(DictalineDeixisLocateTarget{id + QStringLiteral("-t1"), *response.bboxNorm});
    }

    CropSource source{QStringLiteral("upload"), evidence.locatorImageJPEG, evidence.locatorWidth,
                      evidence.locatorHeight};
    if (evidence.nativeSource.isEncoding()) {
        // The native frame is worth waiting for only until the candidate's deadline: an encoding
        // that never ends falls back to the uploaded image instead of holding the transcript.
        const TaskHandle<std::optional<NativeAttentionFrame>> encoding = *evidence.nativeSource.encoding;
        Clock* clock = self->clock_;
        self.reset();
        while (!encoding.isFinished()) {
            Clock::Duration nap{};
            {
                const auto turn = stillLocating(weak, candidate, generation);
                if (!turn) co_return;
                nap = std::min(untilDeadline(turn->uptimeNanoseconds(), deadline), settlePollInterval);
            }
            if (nap <= Clock::Duration::zero()) break;
            auto sleep = clock->sleep(nap);
            co_await std::move(sleep);
        }
        if (encoding.isFinished()) {
            try {
                auto value = encoding.value();
                const std::optional<NativeAttentionFrame> frame = co_await std::move(value);
                if (frame) source = CropSource{QStringLiteral("native"), frame->jpeg, frame->width, frame->height};
            } catch (...) {
                // A failed encoding leaves the uploaded image.
            }
        }
        self = stillLocating(weak, candidate, generation);
        if (!self) co_return;
    }

    QSet<QString> seen;
    QList<LocatedCrop> crops;
    for (const DictalineDeixisLocateTarget& target : std::as_const(targets)) {
        if (target.targetID.isEmpty() || seen.contains(target.targetID)) continue;
        seen.insert(target.targetID);
        if (auto crop = self->writeCrop(candidate, target, source)) crops.append(std::move(*crop));
    }
    if (crops.isEmpty()) {
        self->discardCandidate(id, false);
        co_return;
    }
    TrackedCandidate& tracked = self->candidates_[id];
    tracked.crops = std::move(crops);
    tracked.state = CandidateState::pending;
}

std::optional<DictalineDeixisTurn::LocatedCrop>
DictalineDeixisTurn::writeCrop(const DictalineDeixisFinalCandidate& candidate,
                               const DictalineDeixisLocateTarget& target, const CropSource& source) const {
    const DictalineDeixisBBoxNorm& box = target.bboxNorm;
    if (!DictalineDeixisCropper::isValidBox(box)) return std::nullopt;
    const DictalineDeixisBBoxNorm padded = DictalineDeixisCropper::paddedBox(box, source.width, source.height);
    QImage image;
    if (!image.loadFromData(source.jpeg) || image.isNull()) return std::nullopt;
    const auto rect = DictalineDeixisCropper::pixelRect(padded, image.width(), image.height());
    if (!rect) return std::nullopt;
    const QImage cut = image.copy(*rect);
    if (cut.isNull()) return std::nullopt;
    if (!cropper_.ensureTurnDirectory(turnID_)) return std::nullopt;

    const QString name =
        QStringLiteral("crop_") +
        DictalineDeixisCropper::safePathComponent(candidate.candidateID + QLatin1Char('-') + target.targetID) +
        QLatin1Char('_') + newUuidUpper() + QStringLiteral(".png");
    const QString path = cropper_.turnDirectory(turnID_) + QLatin1Char('/') + name;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !cut.save(&buffer, "PNG") || AtomicFileWriter::tryWrite(path, png))
        return std::nullopt;

    const auto plain = DictalineDeixisCropper::pixelRect(box, source.width, source.height);
    const auto grown = DictalineDeixisCropper::pixelRect(padded, source.width, source.height);
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::deixisCropSource,
                            {{QStringLiteral("turn_id_hash"), sha256HexPrefix(turnID_, 64)},
                             {QStringLiteral("candidate_id"), candidate.candidateID},
                             {QStringLiteral("target_id"), target.targetID},
                             {QStringLiteral("source"), source.name},
                             {QStringLiteral("frame_width"), source.width},
                             {QStringLiteral("frame_height"), source.height},
                             {QStringLiteral("crop_width"), rectWidth(plain)},
                             {QStringLiteral("crop_height"), rectHeight(plain)},
                             {QStringLiteral("padded_width"), rectWidth(grown)},
                             {QStringLiteral("padded_height"), rectHeight(grown)}});
    return LocatedCrop{target.targetID, box, path};
}

} // namespace ostrel
