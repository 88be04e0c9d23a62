#include "dictation/DownloadsMaterialWatcher.h"

#include "capture/ClipboardPayload.h"
#include "platform/FileServices.h"
#include "runtime/Executor.h"
#include "runtime/SerialQueue.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ostrel {

namespace {

bool isInProgressName(const QString& lowerName) {
    static const char* const suffixes[] = {".download", ".crdownload", ".part", ".tmp"};
    return std::any_of(std::begin(suffixes), std::end(suffixes),
                       [&](const char* s) { return lowerName.endsWith(QLatin1String(s)); });
}

} // namespace

std::shared_ptr<DownloadsMaterialWatcher>
DownloadsMaterialWatcher::make(QString directory, FileServices& files, SerialQueue& queue, Clock& clock,
                               Clock::Duration stableInterval, std::function<void(const Candidate&)> onCandidate) {
    return std::shared_ptr<DownloadsMaterialWatcher>(new DownloadsMaterialWatcher(
        std::move(directory), files, queue, clock, stableInterval, std::move(onCandidate)));
}

DownloadsMaterialWatcher::DownloadsMaterialWatcher(QString directory, FileServices& files, SerialQueue& queue,
                                                   Clock& clock, Clock::Duration stableInterval,
                                                   std::function<void(const Candidate&)> onCandidate)
    : directory_(std::move(directory)), files_(files), queue_(queue), clock_(clock), stableInterval_(stableInterval),
      onCandidate_(std::move(onCandidate)) {}

DownloadsMaterialWatcher::~DownloadsMaterialWatcher() = default;

std::optional<QString> DownloadsMaterialWatcher::whereFromLabel(const std::optional<QStringList>& origins) {
    if (!origins) return std::nullopt;
    for (const QString& origin : *origins) {
        const QString entry = trimmedWhitespaceAndNewlines(origin);
        if (entry.isEmpty()) continue;
        const QString lower = entry.toLower();
        if (lower.startsWith(QLatin1String("http")) || lower.startsWith(QLatin1String("file:"))) continue;
        return entry;
    }
    return std::nullopt;
}

std::optional<DownloadsMaterialWatcher::Candidate::Kind> DownloadsMaterialWatcher::kindOfFile(const QString& path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    if (imageFileExtensions().contains(extension)) return Candidate::Kind::imageFile;
    if (textFileExtensions().contains(extension)) return Candidate::Kind::textFile;
    return std::nullopt;
}

std::optional<DownloadsMaterialWatcher::Candidate> DownloadsMaterialWatcher::candidateOf(const QString& path) const {
    const std::optional<Candidate::Kind> kind = kindOfFile(path);
    if (!kind) return std::nullopt;
    const std::optional<QString> label = whereFromLabel(files_.downloadOrigins(path));
    if (!label) return std::nullopt;
    return Candidate{QUrl::fromLocalFile(path), QStringLiteral("airdrop:") + *label, *kind};
}

std::optional<quint64> DownloadsMaterialWatcher::fileSize(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    return static_cast<quint64>(info.size());
}

std::vector<DownloadsMaterialWatcher::Eligible> DownloadsMaterialWatcher::eligibleFiles() const {
    std::vector<Eligible> result;
    const QDir dir(directory_);
    if (!dir.exists()) return result;
    // Hidden entries are left out by the filter; symbolic links to files count as regular files,
    // as the file manager's regular-file value would for their target.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) continue;
        if (isInProgressName(name.toLower())) continue;
        if (!entry.isFile()) continue;
        const QString path = entry.absoluteFilePath();
        std::optional<Candidate> candidate = candidateOf(path);
        if (!candidate) continue;
        result.push_back({path, std::move(*candidate)});
    }
    return result;
}

std::vector<DownloadsMaterialWatcher::Eligible> DownloadsMaterialWatcher::unseenFiles(bool includePending) const {
    std::vector<Eligible> files = eligibleFiles();
    std::erase_if(files, [&](const Eligible& e) {
        return knownPaths_.contains(e.path) || (!includePending && pendingPaths_.contains(e.path));
    });
    std::sort(files.begin(), files.end(), [](const Eligible& a, const Eligible& b) { return a.path < b.path; });
    return files;
}

bool DownloadsMaterialWatcher::start() {
    Q_ASSERT(queue_.isCurrent());
    if (watch_) return true;
    knownPaths_.clear();
    for (const Eligible& e : eligibleFiles()) knownPaths_.insert(e.path);
    pendingPaths_.clear();
    std::weak_ptr<DownloadsMaterialWatcher> weak = weak_from_this();
    watch_ = files_.watchFolder(directory_, queue_.executor(), [weak] {
        if (auto self = weak.lock()) self->folderChanged();
    });
    return watch_ != nullptr;
}

void DownloadsMaterialWatcher::stop() {
    Q_ASSERT(queue_.isCurrent());
    if (watch_) watch_->cancel();
    watch_.reset();
    pendingPaths_.clear();
    // Nothing reaches the turn after it ended.
    std::lock_guard lock(postedMutex_);
    posted_.clear();
}

void DownloadsMaterialWatcher::folderChanged() {
    if (!watch_) return;
    for (const Eligible& e : unseenFiles(false)) {
        pendingPaths_.insert(e.path);
        scheduleCheck(e.path);
    }
}

void DownloadsMaterialWatcher::scheduleCheck(const QString& path) {
    const std::optional<quint64> size = fileSize(path);
    std::weak_ptr<DownloadsMaterialWatcher> weak = weak_from_this();
    queue_.asyncAfter(stableInterval_, [weak, path, size] {
        if (auto self = weak.lock()) self->checkCompleteness(path, size);
    });
}

void DownloadsMaterialWatcher::checkCompleteness(const QString& path, std::optional<quint64> previousSize) {
    if (!pendingPaths_.contains(path)) return; // a flush or a stop took it
    const std::optional<quint64> size = fileSize(path);
    if (!previousSize || !size) {
        pendingPaths_.remove(path); // unknown again: the next folder event picks it up
        return;
    }
    if (*size != *previousSize) {
        scheduleCheck(path);
        return;
    }
    knownPaths_.insert(path);
    pendingPaths_.remove(path);
    if (std::optional<Candidate> candidate = candidateOf(path)) deliver(std::move(*candidate));
}

void DownloadsMaterialWatcher::deliver(Candidate candidate) {
    quint64 id = 0;
    {
        std::lock_guard lock(postedMutex_);
        id = nextPostedId_++;
        posted_.push_back({id, candidate.url.toLocalFile(), candidate});
    }
    // The delivery holds the watcher until it has run.
    std::shared_ptr<DownloadsMaterialWatcher> self = shared_from_this();
    Executor::main()->post([self, id] {
        std::optional<Candidate> due;
        {
            std::lock_guard lock(self->postedMutex_);
            auto it =
                std::find_if(self->posted_.begin(), self->posted_.end(), [&](const Posted& p) { return p.id == id; });
            if (it == self->posted_.end()) return; // the flush returned it, or the turn ended
            due = std::move(it->candidate);
            self->posted_.erase(it);
        }
        if (self->onCandidate_) self->onCandidate_(*due);
    });
}

std::vector<DownloadsMaterialWatcher::Candidate> DownloadsMaterialWatcher::flushCandidates() {
    Q_ASSERT(queue_.isCurrent());
    std::vector<Eligible> taken;
    {
        std::lock_guard lock(postedMutex_);
        for (Posted& p : posted_) taken.push_back({std::move(p.path), std::move(p.candidate)});
        posted_.clear();
    }
    for (Eligible& e : unseenFiles(true)) {
        const std::optional<quint64> before = fileSize(e.path);
        if (!before) continue;
        clock_.blockFor(stableInterval_);
        const std::optional<quint64> after = fileSize(e.path);
        if (!after || *after != *before) continue;
        knownPaths_.insert(e.path);
        pendingPaths_.remove(e.path);
        // The origins are read again: the file may have been replaced while it was waited on.
        if (std::optional<Candidate> candidate = candidateOf(e.path)) taken.push_back({e.path, std::move(*candidate)});
    }
    std::stable_sort(taken.begin(), taken.end(), [](const Eligible& a, const Eligible& b) { return a.path < b.path; });
    std::vector<Candidate> result;
    result.reserve(taken.size());
    for (Eligible& e : taken) result.push_back(std::move(e.candidate));
    return result;
}

} // namespace ostrel
