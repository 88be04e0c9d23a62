// A secrets file of any content: the store reads every value it holds or sets the file aside
// whole, a value written afterwards is kept, and a fresh store reads the file back the same.
#include "FuzzInput.h"
#include "account/SecretStore.h"
#include "runtime/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const bool rooted = (AppPaths::setTestRoot(dir.filePath(QStringLiteral("app"))), true);
    (void)rooted;
    const QString folder = dir.filePath(QStringLiteral("secrets"));
    QDir(folder).removeRecursively();
    fuzz::check(QDir().mkpath(folder), "cannot make the folder");
    const QString path = folder + QStringLiteral("/secrets.json");
    const QByteArray bytes = fuzz::view(data, size).toByteArray();
    {
        QFile file(path);
        fuzz::check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "cannot write the file");
    }
    const QJsonObject stored = QJsonDocument::fromJson(bytes).object();

    FileSecretStore store(path);
    for (const QString& key : stored.keys()) store.readNow(key);
    const bool keptAsIs = QFile::exists(path);
    const auto written = QByteArray("fresh \0 value", 13);
    fuzz::check(store.writeNow(QStringLiteral("fuzz.key"), written), "a value was refused after loading");
    if (!keptAsIs) fuzz::check(QDir(folder).entryList(QDir::Files).size() == 2, "a refused file was not set aside");

    FileSecretStore again(path);
    fuzz::check(again.readNow(QStringLiteral("fuzz.key")) == written, "a written value reads back otherwise");
    if (keptAsIs)
        for (const QString& key : stored.keys())
            if (key != QLatin1String("fuzz.key"))
                fuzz::check(again.readNow(key) == store.readNow(key), "a stored value changed on the way");
    return 0;
}
