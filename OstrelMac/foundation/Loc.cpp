#include "foundation/Loc.h"

#include "runtime/Bundle.h"
#include "runtime/Executor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

namespace ostrel {

namespace {

Q_LOGGING_CATEGORY(lcLoc, "ostrel.loc")

// Reads every *.json of one language folder. A file that cannot be read or is not a JSON object
// is skipped whole, and a member that is not a string is skipped alone: its key then shows the
// other language's text or the key itself, which is visible but harmless.
QHash<QString, QString> loadLanguage(const QString& folder) {
    QHash<QString, QString> table;
    const QDir dir(folder);
    if (!dir.exists()) {
        qCWarning(lcLoc) << "no text tables in" << folder;
        return table;
    }
    const QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcLoc) << "skipping unreadable text table" << path << file.errorString();
            continue;
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            qCWarning(lcLoc) << "skipping malformed text table" << path
                             << (error.error != QJsonParseError::NoError ? error.errorString()
                                                                         : QStringLiteral("not an object"));
            continue;
        }
        const QJsonObject object = doc.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.value().isString()) {
                qCWarning(lcLoc) << "skipping non-text entry" << it.key() << "in" << path;
                continue;
            }
            table.insert(it.key(), it.value().toString());
        }
    }
    return table;
}

} // namespace

Loc::Loc(QString tablesDirectory, UserDefaults& defaults, SystemLanguage systemLanguage, NotificationCenter* center)
    : language(this, initialLanguage(defaults, systemLanguage)), directory_(std::move(tablesDirectory)),
      defaults_(defaults) {
    NotificationCenter& notifications = center ? *center : NotificationCenter::defaultCenter();
    // Defaults may change on any thread; the language is re-read on a later main-loop turn, so a
    // write from the settings pane redraws after the write has returned.
    subscription_ = notifications.addObserver(UserDefaults::didChangeNotification, this, [this](const Notification&) {
        if (const auto main = Executor::main())
            main->post([guard = QPointer<Loc>(this)] {
                if (guard) guard->followDefaults();
            });
    });
}

Loc::~Loc() { subscription_.remove(); }

Loc& Loc::shared() {
    return ServiceRegistry::instance().resolve<Loc>([] {
        Bundle& bundle = Bundle::main();
        const QString tables = bundle.resourcePath(QStringLiteral("localization"))
                                   .value_or(QDir(bundle.resourceDirectory()).filePath(QStringLiteral("localization")));
        auto loc = std::make_shared<Loc>(tables, UserDefaults::standard());
        if (auto* app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread())
            loc->moveToThread(app->thread());
        return loc;
    });
}

QString Loc::initialLanguage(UserDefaults& defaults, const SystemLanguage& systemLanguage) {
    if (!defaults.stringForKey(kLanguageKey)) {
        // Fix the first launch's choice so a later change of the system language does not move it.
        defaults.setString(kLanguageKey, systemLanguage ? systemLanguage() : systemDefaultLanguage());
    }
    return defaults.stringForKey(kLanguageKey).value_or(kEnglish);
}

void Loc::followDefaults() {
    // Published::set announces only a real change, so unrelated settings redraw nothing.
    language.set(defaults_.stringForKey(kLanguageKey).value_or(kEnglish));
}

QString Loc::systemDefaultLanguage(const QLocale& locale) {
    if (locale.language() == QLocale::AnyLanguage) return kEnglish;
    return QLocale::languageToCode(locale.language()) == QLatin1String("zh") ? kChinese : kEnglish;
}

const Loc::Tables& Loc::tables() const {
    std::call_once(tablesOnce_, [this] { tables_ = loadTables(directory_); });
    return tables_;
}

Loc::Tables Loc::loadTables(const QString& directory) {
    const QDir dir(directory);
    return Tables{loadLanguage(dir.filePath(QStringLiteral("en"))),
                  loadLanguage(dir.filePath(QStringLiteral("zh-Hans")))};
}

QString Loc::lookup(const Tables& tables, const QString& key, bool chinese) {
    if (chinese) {
        if (auto it = tables.chinese.constFind(key); it != tables.chinese.cend()) return *it;
    }
    if (auto it = tables.english.constFind(key); it != tables.english.cend()) return *it;
    return key;
}

QString Loc::fill(const QString& pattern, const QStringList& values) {
    QString out;
    qsizetype from = 0;
    for (const QString& value : values) {
        const qsizetype at = pattern.indexOf(QStringLiteral("%@"), from);
        if (at < 0) break;
        out += QStringView(pattern).mid(from, at - from);
        out += value;
        from = at + 2;
    }
    out += QStringView(pattern).mid(from);
    return out;
}

QString Loc::t(const QString& key) const { return lookup(tables(), key, language.get() == kChinese); }

QString Loc::t(const QString& key, const std::optional<QString>& languageCode) const {
    const bool chinese = languageCode && languageCode->toLower().startsWith(QLatin1String("zh"));
    return lookup(tables(), key, chinese);
}

} // namespace ostrel
