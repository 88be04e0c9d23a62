// A defaults file of any content: loading never throws, every reader copes with every stored
// value, a file that was refused is set aside, and what a clean load writes back loads again.
#include "FuzzInput.h"
#include "runtime/NotificationCenter.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace ostrel;

namespace {

void readEverything(const UserDefaults& defaults) {
    const QVariantMap all = defaults.dictionaryRepresentation();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const QString& key = it.key();
        defaults.object(key);
        defaults.boolForKey(key);
        defaults.integerForKey(key);
        defaults.doubleForKey(key);
        defaults.stringForKey(key);
        defaults.dataForKey(key);
        defaults.dateForKey(key);
        defaults.arrayForKey(key);
        defaults.dictionaryForKey(key);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static NotificationCenter center;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    QFile::remove(path);
    {
        QFile file(path);
        fuzz::check(file.open(QIODevice::WriteOnly) &&
                        file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size),
                    "cannot write the input file");
    }
    const auto quiet = [](const QString&) {};

    UserDefaults defaults(path, quiet, &center);
    readEverything(defaults);
    if (defaults.loadError()) {
        fuzz::check(!QFile::exists(path), "a refused file stayed in place");
        QFile::remove(defaults.setAsidePath());
        return 0;
    }
    // A change writes every loaded value back; that file must load cleanly.
    fuzz::check(defaults.setString(QStringLiteral("fuzz.written"), QStringLiteral("x")), "a plain string was refused");
    // Changes reach the file on the store's own thread: this makes the write now.
    fuzz::check(defaults.synchronize(), "the change was not written");
    UserDefaults reloaded(path, quiet, &center);
    fuzz::check(!reloaded.loadError(), "a written file does not load again");
    fuzz::check(reloaded.dictionaryRepresentation().keys() == defaults.dictionaryRepresentation().keys(),
                "keys lost on the way through the file");
    return 0;
}
