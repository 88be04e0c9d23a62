// A history index of any content: the store loads it without throwing, item by item, and when a
// plain reading of the whole text gives items, the store loads exactly those, in the same order,
// however the text is split into elements for decoding in slices.
#include "FuzzInput.h"
#include "account/Namespace.h"
#include "account/SandboxedFileAccess.h"
#include "history/HistoryStore.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "runtime/json/RecordCoding.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace ostrel;

namespace {

// The ids of the items of the whole text read at once; nullopt when it is no array of items.
std::optional<QList<QUuid>> plainReading(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    try {
        QList<QUuid> ids;
        for (const HistoryItem& item : json::decode<QList<HistoryItem>>(QJsonValue(doc.array()), KeyCoding::plain))
            ids.append(item.id);
        return ids;
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_history_index";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    static const bool rooted = (AppPaths::setTestRoot(dir.filePath(QStringLiteral("app"))), true);
    (void)rooted;
    static ManualClock clock;

    const QString folder = dir.filePath(QStringLiteral("ns"));
    QDir(folder).removeRecursively();
    QFile::remove(dir.filePath(QStringLiteral("defaults.json")));
    fuzz::check(QDir().mkpath(folder + QStringLiteral("/history")), "cannot make the history folder");
    const QByteArray bytes = fuzz::view(data, size).toByteArray();
    {
        QFile file(folder + QStringLiteral("/history/index.json"));
        fuzz::check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "cannot write the index");
    }

    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    HistoryStore store(Namespace::preLoginInstall(), std::make_shared<SandboxedFileAccess>(folder), nullptr, &clock,
                       &defaults);
    QList<QUuid> loaded;
    for (const HistoryItem& item : store.items.get()) loaded.append(item.id);
    if (const std::optional<QList<QUuid>> plain = plainReading(bytes))
        fuzz::check(loaded == *plain, "the store loads other items than the text holds");
    return 0;
}
