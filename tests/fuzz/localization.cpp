// A text table of any content, in both languages beside a sound English table: a table that is
// no object is skipped whole and a member that is no text alone, every other text is found as
// stored, and a key without one falls back to English, then to the key itself.
#include "FuzzInput.h"
#include "foundation/Loc.h"
#include "runtime/NotificationCenter.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>

using namespace ostrel;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    fuzz::check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "cannot write a table");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static NotificationCenter center;
    static const bool quiet = (QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false")), true);
    (void)quiet;
    const QString tables = dir.filePath(QStringLiteral("tables"));
    QDir(tables).removeRecursively();
    fuzz::check(QDir().mkpath(tables + QStringLiteral("/en")) && QDir().mkpath(tables + QStringLiteral("/zh-Hans")),
                "cannot make the table folders");
    const QByteArray bytes = fuzz::view(data, size).toByteArray();
    // Tables are read in name order and a later text of a key wins: the fuzzed one over the sound one.
    write(tables + QStringLiteral("/en/a.json"), bytes);
    write(tables + QStringLiteral("/zh-Hans/a.json"), bytes);
    write(tables + QStringLiteral("/en/0.json"), R"({"fallback.key": "Fallback"})");

    QFile::remove(dir.filePath(QStringLiteral("defaults.json")));
    UserDefaults defaults(
        dir.filePath(QStringLiteral("defaults.json")), [](const QString&) {}, &center);
    Loc loc(
        tables, defaults, [] { return Loc::kChinese; }, &center);
    fuzz::check(loc.language.get() == Loc::kChinese, "the first language was not taken");

    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const QJsonObject object = doc.isObject() ? doc.object() : QJsonObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString expected = it.value().isString()                       ? it.value().toString()
                                 : it.key() == QLatin1String("fallback.key") ? QStringLiteral("Fallback")
                                                                             : it.key();
        fuzz::check(loc.t(it.key()) == expected, "a Chinese text reads otherwise");
        fuzz::check(loc.t(it.key(), QStringLiteral("en")) == expected, "an English text reads otherwise");
    }
    if (!object.value(QStringLiteral("fallback.key")).isString())
        fuzz::check(loc.t(QStringLiteral("fallback.key")) == QLatin1String("Fallback"), "no fallback to English");
    const QString missing = QStringLiteral("no.such.key.\u00e9");
    if (!object.contains(missing)) fuzz::check(loc.t(missing) == missing, "a missing key is not shown as itself");
    return 0;
}
