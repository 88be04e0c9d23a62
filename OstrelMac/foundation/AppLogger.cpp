#include "foundation/AppLogger.h"

#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/json/OrderedJsonWriter.h"

#include <QFile>
#include <QScopeGuard>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(qint64 z, qint64& y, int& m, int& d) {
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

char* put(char* p, qint64 value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = char('0' + value % 10);
        value /= 10;
    }
    return p + digits;
}

// yyyy-MM-dd of a day count.
char* putDate(char* p, qint64 days) {
    qint64 y;
    int m, d;
    civilFromDays(days, y, m, d);
    p = put(p, y, 4);
    *p++ = '-';
    p = put(p, m, 2);
    *p++ = '-';
    return put(p, d, 2);
}

constexpr qint64 kMsPerDay = 86400000;

thread_local bool writingOnThisThread = false;

// 2026-01-05T08:30:00.123Z
QString timestampText(qint64 ms) {
    char buf[32];
    const qint64 days = floorDiv(ms, kMsPerDay);
    const qint64 inDay = ms - days * kMsPerDay;
    char* p = putDate(buf, days);
    *p++ = 'T';
    p = put(p, inDay / 3600000, 2);
    *p++ = ':';
    p = put(p, inDay / 60000 % 60, 2);
    *p++ = ':';
    p = put(p, inDay / 1000 % 60, 2);
    *p++ = '.';
    p = put(p, inDay % 1000, 3);
    *p++ = 'Z';
    return QString::fromLatin1(buf, p - buf);
}

// Integers of any width count when they fit a signed 64-bit value.
std::optional<qint64> integerValue(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::UShort:
        return v.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        if (u > qulonglong(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(u);
    }
    default:
        return std::nullopt;
    }
}

bool isWritable(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::Double:
    case QMetaType::Bool:
        return true;
    default:
        return integerValue(v).has_value();
    }
}

// One write takes at most about this much; a pass writes its lines in a few of them.
constexpr qsizetype kWriteChunk = 512 * 1024;

} // namespace

// The logs folder and the day's file, kept open from one pass of the queue to the next. Each pass
// checks once that the folder's path and the file's name still lead to what is open: a folder
// removed or replaced is opened again from its path (never through another user's link), and a
// file removed or replaced is opened again by its name, a link in its place replaced. Lines are
// written through the open file only, so nothing reaches what a link names.
struct AppLogger::Sink {
    explicit Sink(QString folder) : folderPath(std::move(folder)), encodedPath(QFile::encodeName(folderPath)) {}
    ~Sink() { closeFolder(); }

    // Adds the line of a record of `day` stamped `ms` to what the pass writes.
    void add(const QString& recordDay, const QByteArray& line, qint64 ms);
    // Writes what waits; the next add checks the folder and the file again.
    void endPass() {
        writeWaiting();
        checked = false;
        failedDay.clear();
    }

    // Links replaced by a new file: the time of the record that met one, and the file's name.
    std::vector<std::pair<qint64, QString>> replacedLinks;

private:
    void closeFile() {
        file.reset();
        day.clear();
        name.clear();
        lines.clear();
        size = 0;
    }
    void closeFolder() {
        closeFile();
        if (dirFd >= 0) ::close(dirFd);
        dirFd = -1;
    }
    bool folderStillThere() const {
        struct stat st {};
        return ::stat(encodedPath.constData(), &st) == 0 && st.st_dev == dirDevice && st.st_ino == dirInode;
    }
    void openFolder() {
        if (!AppPaths::ensureDirectory(folderPath, 0700)) return;
        dirFd = AppPaths::openDirectory(folderPath);
        struct stat st {};
        if (dirFd >= 0 && ::fstat(dirFd, &st) != 0) closeFolder();
        dirDevice = st.st_dev;
        dirInode = st.st_ino;
    }
    // Whether the open file's name still leads to it; its size is taken again.
    bool fileStillNamed() {
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (st.st_dev != file->device() || st.st_ino != file->inode()) return false;
        size = qint64(st.st_size);
        return true;
    }
    // Whatever stands at a name counts, a link included (never followed); `at` becomes the size
    // of a regular file there, 0 for anything else.
    bool present(const QByteArray& entry, qint64& at) const {
        struct stat st {};
        if (::fstatat(dirFd, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        at = S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
        return true;
    }
    QByteArray numbered(const QString& ofDay, int n) const {
        return "ostrel-" + ofDay.toLatin1() + '.' + QByteArray::number(n) + ".log";
    }
    QByteArray firstFreeNumbered(const QString& ofDay) const {
        qint64 ignored = 0;
        int n = 1;
        while (present(numbered(ofDay, n), ignored)) ++n;
        return numbered(ofDay, n);
    }
    // The end of the day's unbroken run of files, or the next free name once it is full.
    QByteArray fileForDay(const QString& ofDay) const {
        QByteArray current = "ostrel-" + ofDay.toLatin1() + ".log";
        qint64 at = 0;
        if (!present(current, at)) return current;
        for (int n = 1;; ++n) {
            const QByteArray next = numbered(ofDay, n);
            if (!present(next, at)) break;
            current = next;
        }
        return at < maxFileSizeBytes ? current : firstFreeNumbered(ofDay);
    }
    void open(const QString& ofDay, const QByteArray& entry, qint64 ms) {
        closeFile();
        // By its own name in the logs folder, never through a link, and only a regular file: a
        // FIFO in the log's place must not stall the queue (and with it the program's end).
        auto opened = std::make_unique<AppendFile>(dirFd, folderPath, entry);
        if (opened->replacedLink()) replacedLinks.emplace_back(ms, QString::fromLatin1(entry));
        if (!opened->isOpen()) {
            failedDay = ofDay; // given up on until the next pass
            return;
        }
        file = std::move(opened);
        day = ofDay;
        name = entry;
        size = file->sizeAtOpen();
        unwritten = file->created();
    }
    void writeWaiting() {
        if (lines.isEmpty() || !file) return;
        const qsizetype written = file->appendLines(lines);
        size -= lines.size() - written;
        lines.clear();
        if (written > 0) {
            unwritten = false;
        } else if (unwritten) {
            // A new file that took no line (a full disk) is not left behind as if it held some.
            if (fileStillNamed()) ::unlinkat(dirFd, name.constData(), 0);
            closeFile();
        }
    }

    QString folderPath;
    QByteArray encodedPath;
    int dirFd = -1;
    dev_t dirDevice = 0;
    ino_t dirInode = 0;
    std::unique_ptr<AppendFile> file;
    QString day;            // of the open file
    QByteArray name;        // the open file's name in the folder
    qint64 size = 0;        // its size, counting the lines that wait
    QByteArray lines;       // lines for the open file not yet written
    bool unwritten = false; // made by this opening, and no line is in it yet
    bool checked = false;   // the folder and the file were checked in this pass
    QString failedDay;      // a day whose file could not be opened in this pass
};

void AppLogger::Sink::add(const QString& recordDay, const QByteArray& line, qint64 ms) {
    if (!checked) {
        checked = true;
        if (dirFd >= 0 && !folderStillThere()) closeFolder();
        if (dirFd < 0) openFolder();
        if (file && !fileStillNamed()) closeFile();
    }
    if (dirFd < 0 || recordDay == failedDay) return; // lost, like any record the log cannot write
    if (!file || recordDay != day) {
        writeWaiting();
        open(recordDay, fileForDay(recordDay), ms);
    } else if (size >= maxFileSizeBytes) {
        writeWaiting();
        open(recordDay, firstFreeNumbered(recordDay), ms);
    }
    if (!file) return;
    lines += line;
    size += line.size();
    if (lines.size() >= kWriteChunk) writeWaiting();
}

bool AppLogger::isRedactedKey(const QString& key) {
    // A constant table with nothing to destroy: the write thread reads it while exit() runs the
    // static destructors of the program.
    static constexpr auto redacted = std::to_array<QLatin1StringView>({
        "email"_L1,         "password"_L1,      "token"_L1,         "access_token"_L1,   "refresh_token"_L1,
        "api_key"_L1,       "secret"_L1,        "transcript"_L1,    "raw_transcript"_L1, "refined_text"_L1,
        "display_text"_L1,  "delivery_text"_L1, "prompt"_L1,        "final_prompt"_L1,   "assembled_prompt"_L1,
        "system_prompt"_L1, "user_prompt"_L1,   "selected_text"_L1, "text"_L1,           "content"_L1,
        "question"_L1,      "clipboard"_L1,     "url"_L1,           "path"_L1,           "window_title"_L1,
        "title"_L1,
    });
    const QString lower = key.toLower();
    return std::any_of(redacted.begin(), redacted.end(), [&](QLatin1StringView name) { return name == lower; });
}

AppLogger& AppLogger::shared() {
    ServiceRegistry& registry = ServiceRegistry::instance();
    if (registry.hasEnded()) {
        // After the services: a log with no queue and no file, ended from the start, so a late
        // record is only counted. Never destroyed: a thread may log into it during exit().
        static AppLogger* const ended = new AppLogger(Ended{});
        if (AppLogger* installed = registry.get<AppLogger>()) return *installed;
        return *ended;
    }
    return registry.resolve<AppLogger>(
        [] { return std::make_shared<AppLogger>(AppPaths::shared().applicationSupport() + QStringLiteral("/logs")); });
}

AppLogger::AppLogger(QString logsDir, Clock* clock, QTimeZone dayZone, std::size_t maxPendingRecords)
    : logsDirPath_(AppPaths::clean(logsDir)), clock_(clock), dayZone_(std::move(dayZone)),
      maxPendingRecords_(std::max<std::size_t>(maxPendingRecords, 1)), sink_(std::make_unique<Sink>(logsDirPath_)),
      writeQueue_(std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.applogger"))) {
    if (!dayZone_.isValid()) dayZone_ = QTimeZone::utc();
    // The cut-off is taken now, so the queue never needs the clock.
    const QDateTime cutoff = this->clock().now().addSecs(-retentionDays * 86400);
    writeQueue_->async([this, cutoff] { sweep(cutoff); });
}

AppLogger::AppLogger(Ended) : clock_(nullptr), dayZone_(QTimeZone::utc()), maxPendingRecords_(1), inert_(true) {
    ending_.store(true, std::memory_order_release);
}

AppLogger::~AppLogger() {
    {
        std::lock_guard lock(pendingMutex_);
        ending_.store(true, std::memory_order_release);
    }
    writeQueue_.reset();
    // A queue that ends with no application object (there was none, or it went first) drops what
    // was still queued: those records are written here, on the thread that ends the log.
    drain();
    writeDroppedAtEnd();
}

Clock& AppLogger::clock() const { return clock_ ? *clock_ : Clock::shared(); }

QString AppLogger::logsDir() const {
    if (!inert_) std::call_once(logsDirOnce_, [this] { AppPaths::ensureDirectory(logsDirPath_, 0700); });
    return logsDirPath_;
}

void AppLogger::flush() {
    if (!inert_) writeQueue_->sync([] {});
}

QString AppLogger::dayText(qint64 ms) {
    // Offsets only change on whole minutes; one zone lookup per minute keeps this cheap.
    constexpr qint64 kOffsetBias = 1 << 19;
    const qint64 minute = floorDiv(ms, 60000);
    qint64 offsetSeconds;
    const qint64 cached = zoneCache_.load(std::memory_order_relaxed);
    if (cached >= 0 && (cached >> 20) == minute) {
        offsetSeconds = (cached & ((1 << 20) - 1)) - kOffsetBias;
    } else {
        {
            std::lock_guard lock(zoneMutex_); // the zone is shared by every logging thread
            offsetSeconds = dayZone_.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
        }
        if (minute >= 0 && std::abs(offsetSeconds) < kOffsetBias)
            zoneCache_.store((minute << 20) | (offsetSeconds + kOffsetBias), std::memory_order_relaxed);
    }
    char buf[16];
    char* end = putDate(buf, floorDiv(ms + offsetSeconds * 1000, kMsPerDay));
    return QString::fromLatin1(buf, end - buf);
}

void AppLogger::log(Level level, Event event, const Fields& fields) {
    if (inert_) { // the clock may be gone with the other services
        refuseAtEnd(0);
        return;
    }
    // The caller only stamps the time and hands over a shared copy of the fields: the formats,
    // the filter and the encoding all run on the queue.
    enqueue(Record{clock().now().toMSecsSinceEpoch(), level, event, fields});
}

void AppLogger::enqueue(Record record) {
    // Once the log ends, other threads only count, and never hold up the end's drain on the lock.
    if (!writingOnThisThread && ending_.load(std::memory_order_acquire)) {
        refuseAtEnd(record.msecsSinceEpoch);
        return;
    }
    std::optional<Record> droppedRecord; // let go of outside the lock
    std::lock_guard lock(pendingMutex_);
    if (ending_.load(std::memory_order_relaxed) && !writingOnThisThread) {
        refuseAtEnd(record.msecsSinceEpoch);
        return;
    }
    if (pending_.size() >= maxPendingRecords_) {
        droppedRecord = std::move(pending_.front());
        pending_.pop_front();
        ++droppedRecords_;
    }
    pending_.push_back(std::move(record));
    // Handed to the queue under the lock, so the end never meets a drain on its way there. While
    // the log ends, the drain that is running takes the record.
    if (!std::exchange(drainScheduled_, true) && !ending_.load(std::memory_order_relaxed))
        writeQueue_->async([this] { drain(); });
}

void AppLogger::refuseAtEnd(qint64 msecsSinceEpoch) {
    refusedAtEnd_.fetch_add(1, std::memory_order_relaxed);
    lastRefusedMs_.store(msecsSinceEpoch, std::memory_order_relaxed);
}

bool AppLogger::isWritingOnThisThread() { return writingOnThisThread; }

void AppLogger::drain() {
    writingOnThisThread = true;
    const auto done = qScopeGuard([] { writingOnThisThread = false; });
    std::deque<Record> batch;
    for (;;) {
        std::size_t dropped = 0;
        {
            std::lock_guard lock(pendingMutex_);
            batch.swap(pending_);
            dropped = std::exchange(droppedRecords_, 0);
            if (batch.empty()) {
                drainScheduled_ = false;
                return;
            }
        }
        if (dropped > 0) {
            // Stamped like the oldest record kept, so the queue needs no clock.
            const Record notice{batch.front().msecsSinceEpoch,
                                Level::warn,
                                Event::logRecordsDropped,
                                {{QStringLiteral("count"), QVariant::fromValue(qint64(dropped))}}};
            write(notice);
        }
        for (const Record& record : batch) write(record);
        endPass();
        batch.clear();
    }
}

void AppLogger::endPass() {
    sink_->endPass();
    for (auto& [ms, name] : std::exchange(sink_->replacedLinks, {}))
        enqueue(Record{ms, Level::warn, Event::logFileLinkReplaced, {{QStringLiteral("file"), name}}});
}

void AppLogger::writeDroppedAtEnd() {
    writingOnThisThread = true;
    const auto done = qScopeGuard([] { writingOnThisThread = false; });
    const std::size_t dropped = refusedAtEnd_.exchange(0, std::memory_order_relaxed);
    const qint64 at = lastRefusedMs_.load(std::memory_order_relaxed);
    if (dropped == 0) return;
    write(Record{
        at, Level::warn, Event::logRecordsDropped, {{QStringLiteral("count"), QVariant::fromValue(qint64(dropped))}}});
    sink_->endPass();
}

void AppLogger::write(const Record& record) {
    // The fields that are written, in key order (a map's own), by reference: nothing is copied.
    QVarLengthArray<std::pair<const QString*, const QVariant*>, 16> kept;
    for (auto it = record.fields.constBegin(); it != record.fields.constEnd(); ++it) {
        if (isRedactedKey(it.key()) || !isWritable(it.value())) continue;
        // Qt would write a non-finite number as null; such a record is not valid JSON and is dropped.
        if (it.value().typeId() == QMetaType::Double && !std::isfinite(it.value().toDouble())) return;
        kept.push_back({&it.key(), &it.value()});
    }
    // The logger's own members, ascending; a caller's "event", "level" or "ts" replaces one.
    const std::array<std::pair<QStringView, QString>, 3> own{{
        {u"event", toString(record.event)},
        {u"level", toString(record.level)},
        {u"ts", timestampText(record.msecsSinceEpoch)},
    }};

    QByteArray line;
    try {
        OrderedJsonWriter writer(OrderedJsonWriter::Options{/*escapeSlash*/ true, /*asciiOnly*/ false});
        writer.beginObject();
        std::size_t next = 0;
        const auto writeOwnBefore = [&](const QString* key) {
            for (; next < own.size() && (!key || own[next].first < *key); ++next)
                writer.key(own[next].first).value(own[next].second);
            if (key && next < own.size() && own[next].first == *key) ++next;
        };
        for (const auto& [key, v] : kept) {
            writeOwnBefore(key);
            writer.key(*key);
            if (v->typeId() == QMetaType::QString)
                writer.value(v->toString());
            else if (v->typeId() == QMetaType::Bool)
                writer.value(v->toBool());
            else if (v->typeId() == QMetaType::Double)
                writer.value(v->toDouble());
            else
                writer.value(*integerValue(*v));
        }
        writeOwnBefore(nullptr);
        writer.endObject();
        line = writer.take();
    } catch (...) {
        return; // a record that cannot be written is dropped: the log's own failures stay silent
    }
    line.append('\n');
    sink_->add(dayText(record.msecsSinceEpoch), line, record.msecsSinceEpoch);
}

void AppLogger::sweep(const QDateTime& cutoff) {
    logsDir();
    // By name inside the folder opened, which is never reached through another user's link.
    const int fd = AppPaths::openDirectory(logsDirPath_);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const qint64 cutoffMs = cutoff.toMSecsSinceEpoch();
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (name.startsWith('.') || !name.endsWith(".log")) continue;
        // Only regular files: a folder or a link that happens to end in ".log" is not a log file.
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const qint64 modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (modifiedMs < cutoffMs) ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace ostrel
