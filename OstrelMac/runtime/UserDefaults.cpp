#include "runtime/UserDefaults.h"

#include "runtime/RegularFileReader.h"
#include "runtime/StateFileLink.h"

#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/FileUtilities.h"
#include "runtime/ServiceRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QStringList>
#include <QtDebug>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <pthread.h>
#include <system_error>

namespace ostrel {

namespace {

// Stored form: every value is a one-key object naming its type, e.g. {"integer": "42"}.
// Integers are written as decimal text (a JSON number would lose digits above 2^53); doubles as
// numbers, or "nan"/"inf"/"-inf", which JSON cannot carry as numbers.
const QString kBool = QStringLiteral("bool");
const QString kInteger = QStringLiteral("integer");
const QString kDouble = QStringLiteral("double");
const QString kString = QStringLiteral("string");
const QString kData = QStringLiteral("data");
const QString kDate = QStringLiteral("date");
const QString kArray = QStringLiteral("array");
const QString kDictionary = QStringLiteral("dictionary");

// The dates the file can hold: ISO 8601 text has four-digit years, and Qt writes "" for any
// other, which the next load could not read.
std::optional<QDateTime> storableDate(const QDateTime& date) {
    if (!date.isValid()) return std::nullopt;
    QDateTime utc = date.toUTC();
    if (utc.date().year() < 1 || utc.date().year() > 9999) return std::nullopt;
    return utc;
}

// A stored date that parses but cannot be written back: refused with its key alone.
class UnstorableDateError : public DecodingError {
public:
    using DecodingError::DecodingError;
};

// Brings a value to one of the stored types, or nullopt when it has none.
std::optional<QVariant> normalize(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return QVariant(v.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
        return QVariant(qint64(v.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const quint64 u = v.toULongLong();
        if (u > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
        return QVariant(qint64(u));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return QVariant(v.toDouble());
    case QMetaType::QString:
        return QVariant(v.toString());
    case QMetaType::QByteArray:
        return QVariant(v.toByteArray());
    case QMetaType::QDateTime: {
        const std::optional<QDateTime> d = storableDate(v.toDateTime());
        if (!d) return std::nullopt;
        return QVariant(*d);
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant& e : v.toList()) {
            auto n = normalize(e);
            if (!n) return std::nullopt;
            out.append(*n);
        }
        return QVariant(out);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap out;
        const QVariantMap in = v.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it) {
            auto n = normalize(it.value());
            if (!n) return std::nullopt;
            out.insert(it.key(), *n);
        }
        return QVariant(out);
    }
    default:
        return std::nullopt;
    }
}

// Same type and same value (QVariant's own == treats true and 1 as equal).
bool sameValue(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId()) return false;
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size()) return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameValue(x[i], y[i])) return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.size() != y.size()) return false;
        for (auto it = x.cbegin(), jt = y.cbegin(); it != x.cend(); ++it, ++jt)
            if (it.key() != jt.key() || !sameValue(it.value(), jt.value())) return false;
        return true;
    }
    default:
        return a == b;
    }
}

QJsonObject encode(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return {{kBool, v.toBool()}};
    case QMetaType::LongLong:
        return {{kInteger, QString::number(v.toLongLong())}};
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (std::isnan(d)) return {{kDouble, QStringLiteral("nan")}};
        if (std::isinf(d)) return {{kDouble, d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf")}};
        return {{kDouble, d}};
    }
    case QMetaType::QString:
        return {{kString, v.toString()}};
    case QMetaType::QByteArray:
        return {{kData, QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        return {{kDate, v.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& e : v.toList()) array.append(encode(e));
        return {{kArray, array}};
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) object.insert(it.key(), encode(it.value()));
        return {{kDictionary, object}};
    }
    default:
        Q_ASSERT_X(false, "UserDefaults", "value was not normalized");
        return {};
    }
}

QVariant decode(const QJsonValue& json, const QString& path) {
    if (!json.isObject()) throw DecodingError(path, QStringLiteral("expected a typed value object"));
    const QJsonObject o = json.toObject();
    if (o.size() != 1) throw DecodingError(path, QStringLiteral("expected exactly one type key"));
    const QString type = o.begin().key();
    const QJsonValue v = o.begin().value();
    const QString at = path.isEmpty() ? type : path + QLatin1Char('.') + type;
    auto fail = [&](const QString& why) -> QVariant { throw DecodingError(at, why); };

    if (type == kBool) return v.isBool() ? QVariant(v.toBool()) : fail(QStringLiteral("expected a Boolean"));
    if (type == kInteger) {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok);
        return v.isString() && ok ? QVariant(n) : fail(QStringLiteral("expected a decimal 64-bit integer"));
    }
    if (type == kDouble) {
        if (v.isDouble()) return QVariant(v.toDouble());
        const QString s = v.toString();
        if (s == QLatin1String("nan")) return QVariant(std::numeric_limits<double>::quiet_NaN());
        if (s == QLatin1String("inf")) return QVariant(std::numeric_limits<double>::infinity());
        if (s == QLatin1String("-inf")) return QVariant(-std::numeric_limits<double>::infinity());
        return fail(QStringLiteral("expected a number"));
    }
    if (type == kString) return v.isString() ? QVariant(v.toString()) : fail(QStringLiteral("expected a string"));
    if (type == kData) {
        if (!v.isString()) return fail(QStringLiteral("expected base64 text"));
        auto r = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return r ? QVariant(*r) : fail(QStringLiteral("invalid base64"));
    }
    if (type == kDate) {
        const QDateTime d = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (!v.isString() || !d.isValid()) return fail(QStringLiteral("expected an ISO-8601 date"));
        const std::optional<QDateTime> stored = storableDate(d);
        if (!stored) throw UnstorableDateError(at, QStringLiteral("date outside the years 1-9999"));
        return QVariant(*stored);
    }
    if (type == kArray) {
        if (!v.isArray()) return fail(QStringLiteral("expected an array"));
        const QJsonArray a = v.toArray();
        QVariantList out;
        for (qsizetype i = 0; i < a.size(); ++i)
            out.append(decode(a.at(i), at + QLatin1Char('.') + QString::number(i)));
        return QVariant(out);
    }
    if (type == kDictionary) {
        if (!v.isObject()) return fail(QStringLiteral("expected an object"));
        const QJsonObject d = v.toObject();
        QVariantMap out;
        for (auto it = d.begin(); it != d.end(); ++it)
            out.insert(it.key(), decode(it.value(), at + QLatin1Char('.') + it.key()));
        return QVariant(out);
    }
    throw DecodingError(path, QStringLiteral("unknown type \"%1\"").arg(type));
}

// What a file's values that cannot be kept cost: each only its own key.
struct Refusals {
    QStringList dates;      // dates that parse but could not be written back
    QStringList unreadable; // "\"key\" (why)" for values that do not read as their stored form
};

QVariantMap decodeFile(const QByteArray& bytes, Refusals& refused) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(
            QString(),
            QStringLiteral("malformed JSON at offset %1: %2").arg(QString::number(error.offset), error.errorString()));
    if (!doc.isObject()) throw DecodingError(QString(), QStringLiteral("expected an object"));
    const QJsonObject root = doc.object();
    QVariantMap out;
    for (auto it = root.begin(); it != root.end(); ++it) {
        // A plain JSON string, as someone editing the file by hand writes it, is a string.
        if (it.value().isString()) {
            out.insert(it.key(), it.value().toString());
            continue;
        }
        try {
            out.insert(it.key(), decode(it.value(), it.key()));
        } catch (const UnstorableDateError&) {
            refused.dates.append(it.key());
        } catch (const DecodingError& e) {
            refused.unreadable.append(QStringLiteral("\"%1\" (%2)").arg(it.key(), e.description()));
        }
    }
    return out;
}

QByteArray encodeFile(const QVariantMap& values) {
    QJsonObject root;
    for (auto it = values.cbegin(); it != values.cend(); ++it) root.insert(it.key(), encode(it.value()));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

qint64 truncateToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return qint64(d);
}

} // namespace

UserDefaults::UserDefaults(QString filePath, ErrorHandler onError, NotificationCenter* center)
    : path_(AppPaths::clean(std::move(filePath))), center_(center), onError_(std::move(onError)) {
    load();
}

UserDefaults::~UserDefaults() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    writeWanted_.notify_all();
    // The writer makes the write still scheduled before it ends.
    if (writer_.joinable()) writer_.join();
}

UserDefaults& UserDefaults::standard() {
    return ServiceRegistry::instance().resolve<UserDefaults>([] {
        return std::make_shared<UserDefaults>(AppPaths::shared().configuration() + QStringLiteral("/defaults.json"));
    });
}

void UserDefaults::setErrorHandler(ErrorHandler onError) {
    std::lock_guard lock(mutex_);
    onError_ = std::move(onError);
}

void UserDefaults::load() {
    QString message;
    {
        std::lock_guard lock(mutex_);
        StateFileLink::Resolution found;
        const RegularFileReader::Result read = StateFileLink::read(path_, RegularFileReader::kDefaultMaxBytes, &found);
        if (read.missing()) return;
        QString reason;
        if (found.kind == StateFileLink::Resolution::Kind::refused) {
            setAsideLinkLocked(found, &message);
        } else if (!read.ok()) {
            reason = QStringLiteral("cannot read the file: %1")
                         .arg(QFileInfo(path_).isDir() ? QStringLiteral("it is a directory") : read.error);
        } else {
            const QByteArray& bytes = read.bytes;
            {
                try {
                    Refusals refused;
                    values_ = decodeFile(bytes, refused);
                    base_ = values_;
                    onDisk_ = bytes;
                    QStringList parts;
                    if (!refused.dates.isEmpty())
                        parts << QStringLiteral("left out %1, holding a date outside the years 1-9999")
                                     .arg(refused.dates.join(QStringLiteral(", ")));
                    if (!refused.unreadable.isEmpty())
                        parts << QStringLiteral("refused %1; the other settings are loaded, and the file as it "
                                                "was is %2")
                                     .arg(refused.unreadable.join(QStringLiteral(", ")), keepCopyLocked(bytes));
                    if (parts.isEmpty()) return;
                    message = QStringLiteral("user defaults: %1: %2").arg(path_, parts.join(QStringLiteral("; ")));
                } catch (const DecodingError& e) {
                    reason = e.description();
                }
            }
        }
        if (!reason.isEmpty()) setAsideLocked(reason, &message);
    }
    report(message);
}

QString UserDefaults::setAsideTarget() const {
    const QString stamp = Clock::shared().now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    QString target = path_ + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = path_ + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    return target;
}

// A file that loaded but for some values: a private copy keeps them, then the file is written
// anew without them so that the next start loads cleanly. Returns where the old file now is.
QString UserDefaults::keepCopyLocked(const QByteArray& bytes) {
    const std::optional<QString> target = keepCopy(bytes);
    if (!target) {
        // Never write over the only copy of what was refused: the next write moves it aside first.
        badFileInPlace_ = true;
        badFileReason_ = QStringLiteral("values that could not be read");
        return QStringLiteral("left in place (no copy could be made)");
    }
    setAsidePath_ = *target;
    writeError_ = writeLocked();
    dirty_ = writeError_.has_value();
    return QStringLiteral("kept as ") + *target;
}

// A private copy of `bytes` beside the file; its path, or nullopt when none could be made.
std::optional<QString> UserDefaults::keepCopy(const QByteArray& bytes) const {
    const QString target = setAsideTarget();
    QFile copy(target);
    bool copied = false;
    if (copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        copied = copy.write(bytes) == bytes.size() && copy.flush();
        copy.close();
        if (!copied) copy.remove();
    }
    if (!copied) return std::nullopt;
    return target;
}

// A link that is not followed goes aside under a name that says so; the settings start empty
// and the file it leads to is not touched. Should the rename fail, each write tries it again.
void UserDefaults::setAsideLinkLocked(const StateFileLink::Resolution& found, QString* message) {
    const std::optional<QString> aside = StateFileLink::setAside(path_, found, Clock::shared());
    if (aside) setAsidePath_ = *aside;
    loadError_ =
        QStringLiteral("%1: a link stands in its place that is not followed (%2); %3")
            .arg(path_, StateFileLink::toString(found.refusal),
                 aside ? QStringLiteral("set aside as ") + *aside : QStringLiteral("it could not be set aside"));
    *message = QStringLiteral("user defaults not loaded: ") + *loadError_;
}

// Moves the unreadable file out of the way so that nothing overwrites it.
bool UserDefaults::setAsideLocked(const QString& reason, QString* message) {
    const QString target = setAsideTarget();
    if (renameBeside(path_, target)) {
        badFileInPlace_ = false;
        onDisk_.reset();
        setAsidePath_ = target;
        loadError_ = QStringLiteral("%1: %2; set aside as %3").arg(path_, reason, target);
        *message = QStringLiteral("user defaults not loaded: ") + *loadError_;
        return true;
    }
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    badFileInPlace_ = true;
    badFileReason_ = reason;
    loadError_ = QStringLiteral("%1: %2; could not set it aside (%3), so it is left untouched").arg(path_, reason, why);
    *message = QStringLiteral("user defaults not loaded: ") + *loadError_;
    return false;
}

std::optional<QString> UserDefaults::writeLocked() {
    if (badFileInPlace_) {
        QString ignored;
        if (!setAsideLocked(badFileReason_, &ignored))
            return QStringLiteral("the unreadable file %1 is still in place").arg(path_);
    }
    const QString dir = QFileInfo(path_).absolutePath();
    if (!QFileInfo::exists(dir) && !AppPaths::ensureDirectory(dir, 0700))
        return QStringLiteral("cannot create %1").arg(dir);
    const QByteArray bytes = encodeFile(values_);
    std::optional<QString> error = StateFileLink::write(path_, bytes);
    if (!error) {
        onDisk_ = bytes;
        base_ = values_;
    }
    return error;
}

std::optional<UserDefaults::OutsideChange> UserDefaults::readOutsideChange(const std::optional<QByteArray>& known) {
    StateFileLink::Resolution found;
    const RegularFileReader::Result read = StateFileLink::read(path_, RegularFileReader::kDefaultMaxBytes, &found);
    // A link now refused is set aside by the write; a file gone is written anew.
    if (found.kind == StateFileLink::Resolution::Kind::refused || read.missing()) return std::nullopt;
    OutsideChange change;
    if (!read.ok()) {
        // Whatever now stands there may be the user's: moved aside, as at load, never written over.
        change.notRead = QFileInfo(path_).isDir() ? QStringLiteral("it is a directory") : read.error;
        return change;
    }
    if (known && read.bytes == *known) return std::nullopt;
    change.bytes = read.bytes;
    try {
        Refusals refused;
        change.values = decodeFile(read.bytes, refused);
        if (!refused.dates.isEmpty() || !refused.unreadable.isEmpty()) {
            const std::optional<QString> copy = keepCopy(read.bytes);
            QStringList left = refused.dates;
            left << refused.unreadable;
            change.message =
                QStringLiteral("user defaults: %1 was changed outside the program; refused %2, the other settings "
                               "are taken, and the file as it was is %3")
                    .arg(path_, left.join(QStringLiteral(", ")),
                         copy ? QStringLiteral("kept as ") + *copy
                              : QStringLiteral("not kept (no copy could be made)"));
        }
    } catch (const DecodingError& e) {
        // Not taken, but not lost either: what the user wrote is kept beside the file.
        const std::optional<QString> copy = keepCopy(read.bytes);
        if (!copy) {
            change.unreadable = QStringLiteral("%1 was changed outside the program and cannot be read (%2), and no "
                                               "copy of it could be made, so it is left as it is")
                                    .arg(path_, e.description());
            return change;
        }
        change.keepOwn = true;
        change.message = QStringLiteral("user defaults: %1 was changed outside the program and cannot be read (%2); "
                                        "it is kept as %3 and the settings are written anew")
                             .arg(path_, e.description(), *copy);
    }
    return change;
}

// The values of a file changed outside, with every change this store made since it last read or
// wrote the file put on top, key by key. True when that differs from what the store held.
bool UserDefaults::takeOutsideChangeLocked(const OutsideChange& change) {
    if (change.keepOwn || change.notRead) return false;
    QVariantMap merged = change.values;
    QStringList keys = values_.keys();
    for (auto it = base_.cbegin(); it != base_.cend(); ++it)
        if (!values_.contains(it.key())) keys << it.key();
    for (const QString& key : keys) {
        const auto now = values_.constFind(key);
        const auto was = base_.constFind(key);
        const bool hasNow = now != values_.constEnd(), hadThen = was != base_.constEnd();
        if (hasNow == hadThen && (!hasNow || sameValue(*now, *was))) continue; // not changed here
        if (hasNow)
            merged.insert(key, *now);
        else
            merged.remove(key);
    }
    base_ = change.values;
    onDisk_ = change.bytes;
    const bool differs = !sameValue(QVariant(merged), QVariant(values_));
    values_ = std::move(merged);
    return differs;
}

// Writes the values as they are now, after any write on its way; false (reported) on failure.
bool UserDefaults::writeChanges() {
    bool changedOutside = false;
    const bool ok = writeChangesOnce(changedOutside);
    // Told once no write lock is held: an observer may set or synchronize at once.
    if (changedOutside) postChange({});
    return ok;
}

bool UserDefaults::writeChangesOnce(bool& changedOutside) {
    std::lock_guard writing(writeMutex_);
    QByteArray bytes;
    QVariantMap values;
    quint64 written = 0;
    std::optional<QString> error;
    std::optional<QByteArray> known;
    bool badFile = false;
    QString told;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_) return true;
        known = onDisk_;
        badFile = badFileInPlace_;
    }
    // Edited by the user, or their dotfiles pulled, since it was read or written here: read again,
    // so that what changed here goes on top of their edit rather than over it.
    const std::optional<OutsideChange> outside = badFile ? std::nullopt : readOutsideChange(known);
    {
        std::lock_guard lock(mutex_);
        if (outside && outside->unreadable) error = outside->unreadable;
        if (outside && !error) changedOutside = takeOutsideChangeLocked(*outside);
        if (outside && outside->notRead) {
            badFileInPlace_ = true;
            badFileReason_ = QStringLiteral("cannot read the file: ") + *outside->notRead;
        }
        if (badFileInPlace_) {
            QString ignored;
            if (!setAsideLocked(badFileReason_, &ignored))
                error = QStringLiteral("the unreadable file %1 is still in place").arg(path_);
            else if (outside && outside->notRead)
                told = QStringLiteral("user defaults: %1 was changed outside the program and cannot be read (%2); "
                                      "it is set aside as %3 and the settings are written anew")
                           .arg(path_, *outside->notRead, setAsidePath_);
        }
        values = values_;
        bytes = encodeFile(values_);
        written = changes_;
    }
    if (outside && !outside->message.isEmpty()) report(outside->message);
    if (!told.isEmpty()) report(told);
    if (!error) {
        const QString dir = QFileInfo(path_).absolutePath();
        if (!QFileInfo::exists(dir) && !AppPaths::ensureDirectory(dir, 0700))
            error = QStringLiteral("cannot create %1").arg(dir);
        else
            error = StateFileLink::write(path_, bytes);
    }
    QString failure;
    {
        std::lock_guard lock(mutex_);
        writeError_ = error;
        if (error) {
            failure = QStringLiteral("user defaults not saved to %1: %2").arg(path_, *error);
        } else {
            onDisk_ = bytes;
            base_ = std::move(values);
            if (changes_ == written) dirty_ = false;
        }
    }
    if (failure.isEmpty()) return true;
    report(failure);
    return false;
}

bool UserDefaults::scheduleWriteLocked() {
    if (!writer_.joinable()) {
        try {
            writer_ = std::thread([this] { runWriter(); });
        } catch (const std::system_error&) {
            return false; // no thread to be had: the setter writes itself
        }
    }
    writeScheduled_ = true;
    writeWanted_.notify_one();
    return true;
}

void UserDefaults::runWriter() {
    pthread_setname_np(pthread_self(), "ostrel-defaults");
    std::unique_lock lock(mutex_);
    for (;;) {
        writeWanted_.wait(lock, [this] { return writeScheduled_ || stopping_; });
        if (!writeScheduled_) return;
        writeScheduled_ = false;
        const std::function<void()> hook = backgroundWriteHook_;
        lock.unlock();
        if (hook) hook();
        writeChanges();
        lock.lock();
    }
}

void UserDefaults::setBackgroundWriteHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    backgroundWriteHook_ = std::move(hook);
}

bool UserDefaults::store(const QString& key, std::optional<QVariant> value) {
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        auto it = values_.constFind(key);
        const bool present = it != values_.constEnd();
        if (value ? present && sameValue(*it, *value) : !present) return true;
        if (value)
            values_.insert(key, *value);
        else
            values_.remove(key);
        dirty_ = true;
        ++changes_;
        queued = scheduleWriteLocked();
    }
    if (!queued) writeChanges();
    postChange({{QStringLiteral("key"), key}});
    return true;
}

bool UserDefaults::set(const QString& key, const QVariant& value) {
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr) return store(key, std::nullopt);
    auto n = normalize(value);
    if (!n) {
        report(QStringLiteral("user defaults: refused a value of type %1 for \"%2\"")
                   .arg(QString::fromLatin1(value.typeName()), key));
        return false;
    }
    return store(key, *n);
}

bool UserDefaults::setBool(const QString& key, bool value) { return store(key, QVariant(value)); }
bool UserDefaults::setInteger(const QString& key, qint64 value) { return store(key, QVariant(value)); }
bool UserDefaults::setDouble(const QString& key, double value) { return store(key, QVariant(value)); }
bool UserDefaults::setString(const QString& key, const QString& value) { return store(key, QVariant(value)); }
bool UserDefaults::setData(const QString& key, const QByteArray& value) { return store(key, QVariant(value)); }
bool UserDefaults::setDate(const QString& key, const QDateTime& value) { return set(key, QVariant(value)); }
bool UserDefaults::setArray(const QString& key, const QVariantList& value) { return set(key, QVariant(value)); }
bool UserDefaults::setDictionary(const QString& key, const QVariantMap& value) { return set(key, QVariant(value)); }

void UserDefaults::removeObject(const QString& key) { store(key, std::nullopt); }

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
    QStringList refused;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
            auto n = normalize(it.value());
            if (!n) {
                refused.append(it.key());
                continue;
            }
            auto old = registered_.constFind(it.key());
            if (old != registered_.constEnd() && sameValue(*old, *n)) continue;
            registered_.insert(it.key(), *n);
            changed = true;
        }
    }
    if (!refused.isEmpty())
        report(
            QStringLiteral("user defaults: refused registered values for %1").arg(refused.join(QStringLiteral(", "))));
    if (changed) postChange({});
}

std::optional<QVariant> UserDefaults::lookup(const QString& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.constFind(key); it != values_.constEnd()) return *it;
    if (auto it = registered_.constFind(key); it != registered_.constEnd()) return *it;
    return std::nullopt;
}

std::optional<QVariant> UserDefaults::object(const QString& key) const { return lookup(key); }

bool UserDefaults::boolForKey(const QString& key) const {
    const auto v = lookup(key);
    if (!v) return false;
    switch (v->typeId()) {
    case QMetaType::Bool:
        return v->toBool();
    case QMetaType::LongLong:
        return v->toLongLong() != 0;
    case QMetaType::Double:
        return v->toDouble() != 0.0;
    case QMetaType::QString: {
        const QString s = v->toString();
        if (s.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
            s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        bool ok = false;
        const double d = s.toDouble(&ok);
        return ok && d != 0.0;
    }
    default:
        return false;
    }
}

qint64 UserDefaults::integerForKey(const QString& key) const {
    const auto v = lookup(key);
    if (!v) return 0;
    switch (v->typeId()) {
    case QMetaType::Bool:
        return v->toBool() ? 1 : 0;
    case QMetaType::LongLong:
        return v->toLongLong();
    case QMetaType::Double:
        return truncateToInt64(v->toDouble());
    case QMetaType::QString: {
        bool ok = false;
        const QString s = v->toString().trimmed();
        if (const qint64 n = s.toLongLong(&ok); ok) return n;
        const double d = s.toDouble(&ok);
        return ok ? truncateToInt64(d) : 0;
    }
    default:
        return 0;
    }
}

std::optional<double> UserDefaults::numberForKey(const QString& key) const {
    const auto v = lookup(key);
    if (!v) return std::nullopt;
    const int type = v->typeId();
    if (type == QMetaType::Double || type == QMetaType::LongLong || type == QMetaType::Int) return v->toDouble();
    return std::nullopt;
}

double UserDefaults::doubleForKey(const QString& key) const {
    const auto v = lookup(key);
    if (!v) return 0.0;
    switch (v->typeId()) {
    case QMetaType::Bool:
        return v->toBool() ? 1.0 : 0.0;
    case QMetaType::LongLong:
        return double(v->toLongLong());
    case QMetaType::Double:
        return v->toDouble();
    case QMetaType::QString: {
        bool ok = false;
        const double d = v->toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    default:
        return 0.0;
    }
}

std::optional<QString> UserDefaults::stringForKey(const QString& key) const {
    const auto v = lookup(key);
    if (!v) return std::nullopt;
    switch (v->typeId()) {
    case QMetaType::QString:
        return v->toString();
    case QMetaType::Bool:
        return v->toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::LongLong:
        return QString::number(v->toLongLong());
    case QMetaType::Double:
        return QString::number(v->toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> UserDefaults::dataForKey(const QString& key) const {
    const auto v = lookup(key);
    if (!v || v->typeId() != QMetaType::QByteArray) return std::nullopt;
    return v->toByteArray();
}

std::optional<QDateTime> UserDefaults::dateForKey(const QString& key) const {
    const auto v = lookup(key);
    if (!v || v->typeId() != QMetaType::QDateTime) return std::nullopt;
    return v->toDateTime();
}

std::optional<QVariantList> UserDefaults::arrayForKey(const QString& key) const {
    const auto v = lookup(key);
    if (!v || v->typeId() != QMetaType::QVariantList) return std::nullopt;
    return v->toList();
}

std::optional<QVariantMap> UserDefaults::dictionaryForKey(const QString& key) const {
    const auto v = lookup(key);
    if (!v || v->typeId() != QMetaType::QVariantMap) return std::nullopt;
    return v->toMap();
}

QVariantMap UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    QVariantMap out = registered_;
    for (auto it = values_.cbegin(); it != values_.cend(); ++it) out.insert(it.key(), it.value());
    return out;
}

bool UserDefaults::synchronize() { return writeChanges(); }

std::optional<QString> UserDefaults::loadError() const {
    std::lock_guard lock(mutex_);
    return loadError_;
}

QString UserDefaults::setAsidePath() const {
    std::lock_guard lock(mutex_);
    return setAsidePath_;
}

std::optional<QString> UserDefaults::lastWriteError() const {
    std::lock_guard lock(mutex_);
    return writeError_;
}

void UserDefaults::report(const QString& message) const {
    ErrorHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = onError_;
    }
    if (handler)
        handler(message);
    else
        qWarning().noquote() << message;
}

void UserDefaults::postChange(const QVariantMap& userInfo) {
    NotificationCenter& center = center_ ? *center_ : NotificationCenter::defaultCenter();
    center.post(didChangeNotification, this, userInfo);
}

} // namespace ostrel
