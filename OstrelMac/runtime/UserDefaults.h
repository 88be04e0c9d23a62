#pragma once
// Typed, thread-safe user defaults kept in one JSON file.
//
// Values keep their types across a reload: bool, 64-bit integer, double, string, bytes, date
// (UTC, millisecond precision), array and dictionary (whose elements are any of these). The file
// (default <configuration>/defaults.json) is written with mode 0600, atomically, after every
// change; keys are written exactly as given (a "/" is just a character).
//
// The writes are made on a thread of the store's own, so that no setter waits on the disk (the
// GUI thread sets values at a turn's end). They go one at a time, each of the values as they are
// when it begins: changes made while one is on its way come together in the next, and the file
// never goes back to older values. Reads answer from memory, so a value read back is always the
// last one set. synchronize() writes what is still to be written at once, on the caller's
// thread; the program calls it at quit, and the destructor waits for the last write.
//
// Registered defaults count as present for every read but are never written to the file.
// After every real change "NSUserDefaultsDidChangeNotification" is posted on the changing thread
// with this object as sender and, for a single key, userInfo {"key": key}.
//
// A link in the file's place is followed or refused as StateFileLink says: a followed one is read
// and written through, a refused one is set aside and the store starts empty.
// A file changed outside the program since it was read or written (edited by hand, or the
// dotfiles it links to pulled) is read again before the next write, and the keys changed here
// since then are put on top of what it now holds: the other keys take the file's values, and the
// change is posted with no key. One that no longer decodes is kept as "<name>.corrupt-<UTC
// timestamp>" and the store's values are written; should no copy be made, it is not written over.
// One that can no longer be read at all (too large, no regular file) is set aside as at load.
// A file that cannot be read or decoded is never replaced: it is renamed to
// "<name>.corrupt-<UTC timestamp>", the store starts empty, and the failure is reported through
// the error handler and loadError(). A value that does not read as its stored form costs only its
// own key: the others load, the file as it was is copied to "<name>.corrupt-<UTC timestamp>"
// (setAsidePath()) and written anew without it, and the refusal is reported through the error
// handler. A plain JSON string, as written by hand, reads as a string. A failed write (full disk, read-only folder)
// keeps the value in memory and the previous file intact; it is reported through the error handler (on the
// thread that wrote) and lastWriteError(), and the next change or synchronize() tries again.

#include "runtime/NotificationCenter.h"
#include "runtime/StateFileLink.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ostrel {

class UserDefaults : public QObject {
public:
    static inline const QString didChangeNotification = QStringLiteral("NSUserDefaultsDidChangeNotification");
    using ErrorHandler = std::function<void(const QString& message)>;

    // `onError` hears load and write failures (else they go to the Qt log); `center` receives the
    // change notifications (else the default center at the time of the change).
    explicit UserDefaults(QString filePath, ErrorHandler onError = {}, NotificationCenter* center = nullptr);
    ~UserDefaults() override;

    // <AppPaths configuration>/defaults.json, through the registry.
    static UserDefaults& standard();

    QString filePath() const { return path_; }
    void setErrorHandler(ErrorHandler onError);

    // Adds to the registered values (a later registration of a key replaces the earlier one).
    // Values of unsupported types are left out and reported.
    void registerDefaults(const QVariantMap& defaults);

    // The stored value, else the registered one; nullopt when the key has neither.
    std::optional<QVariant> object(const QString& key) const;

    // Readers with the platform's conversions; absent keys give false / 0 / nullopt.
    // true for a non-zero number, or a string "yes"/"true" (any case) or naming a non-zero number.
    bool boolForKey(const QString& key) const;
    // Numbers (doubles truncated toward zero), Booleans as 0/1, strings holding a number.
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    // Only a stored number (integer or floating point): nullopt for strings, Booleans and absence.
    std::optional<double> numberForKey(const QString& key) const;
    // A string, or the text of a number or Boolean ("1"/"0").
    std::optional<QString> stringForKey(const QString& key) const;
    // The rest only return values of their own type.
    std::optional<QByteArray> dataForKey(const QString& key) const;
    std::optional<QDateTime> dateForKey(const QString& key) const;
    std::optional<QVariantList> arrayForKey(const QString& key) const;
    std::optional<QVariantMap> dictionaryForKey(const QString& key) const;

    // Setters return false when the value was refused (an unsupported type, an invalid date or a
    // date outside the years 1-9999, an integer beyond the signed 64-bit range); a refused value
    // changes nothing. set() with a null QVariant removes the key. Other integer and floating
    // types are stored as 64-bit integers and doubles, QStringList as an array of strings and
    // QVariantHash as a dictionary.
    bool set(const QString& key, const QVariant& value);
    bool setBool(const QString& key, bool value);
    bool setInteger(const QString& key, qint64 value);
    bool setDouble(const QString& key, double value);
    bool setString(const QString& key, const QString& value);
    bool setData(const QString& key, const QByteArray& value);
    bool setDate(const QString& key, const QDateTime& value);
    bool setArray(const QString& key, const QVariantList& value);
    bool setDictionary(const QString& key, const QVariantMap& value);
    void removeObject(const QString& key);

    // Registered values overlaid with the stored ones.
    QVariantMap dictionaryRepresentation() const;

    // Writes at once, on the calling thread, every change not yet in the file (waiting for a
    // write on its way first); true when the file then holds every change made before the call.
    bool synchronize();

    // Called on the store's writing thread before each write it makes there, with no lock held:
    // a test holds the writes back with it.
    void setBackgroundWriteHook(std::function<void()> hook);

    // Why the file could not be loaded (it was set aside as setAsidePath()); nullopt after a
    // clean load, a load that refused only some values, or when there was no file.
    std::optional<QString> loadError() const;
    QString setAsidePath() const;
    // The last write's failure; nullopt once a write succeeds.
    std::optional<QString> lastWriteError() const;

private:
    void load();
    bool setAsideLocked(const QString& reason, QString* message);
    void setAsideLinkLocked(const StateFileLink::Resolution& found, QString* message);
    QString setAsideTarget() const;
    QString keepCopyLocked(const QByteArray& bytes);
    std::optional<QString> keepCopy(const QByteArray& bytes) const;
    std::optional<QString> writeLocked();
    // What the file holds when it changed since it was last read or written here.
    struct OutsideChange {
        QByteArray bytes;
        QVariantMap values;
        bool keepOwn = false;              // unreadable, and kept aside: the store's values are written
        std::optional<QString> unreadable; // unreadable and could not be kept: not written over
        std::optional<QString> notRead;    // there, but not to be read (why): set aside first
        QString message;                   // what is told about it
    };
    std::optional<OutsideChange> readOutsideChange(const std::optional<QByteArray>& known);
    bool takeOutsideChangeLocked(const OutsideChange& change);
    bool writeChanges();
    bool writeChangesOnce(bool& changedOutside);
    bool scheduleWriteLocked();
    void runWriter();
    bool store(const QString& key, std::optional<QVariant> value);
    std::optional<QVariant> lookup(const QString& key) const;
    void report(const QString& message) const;
    void postChange(const QVariantMap& userInfo);

    const QString path_;
    NotificationCenter* center_;
    mutable std::mutex mutex_;
    ErrorHandler onError_;
    QVariantMap values_;
    // The values and bytes of the file as last read or written here (no bytes: there was none),
    // which tell what changed outside and what here.
    QVariantMap base_;
    std::optional<QByteArray> onDisk_;
    QVariantMap registered_;
    std::optional<QString> loadError_;
    QString setAsidePath_;
    std::optional<QString> writeError_;
    bool dirty_ = false;
    quint64 changes_ = 0; // counts every change, so that a write of older values leaves dirty_ set
    // One write at a time, each taking the values when it begins; never held with mutex_ over the
    // disk, so that readers and setters do not wait for it.
    std::mutex writeMutex_;
    std::condition_variable writeWanted_;
    std::thread writer_; // made at the first change
    bool writeScheduled_ = false;
    bool stopping_ = false;
    std::function<void()> backgroundWriteHook_;
    bool badFileInPlace_ = false; // an unreadable file could not be renamed: never write over it
    QString badFileReason_;
};

} // namespace ostrel
