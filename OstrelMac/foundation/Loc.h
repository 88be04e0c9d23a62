#pragma once
// The interface language and the two text tables (English, Simplified Chinese).
//
// Every visible text is looked up by a dotted key. The tables are read once, on first lookup,
// from <tables>/en/*.json and <tables>/zh-Hans/*.json (flat objects of key -> text); after that
// they never change, so lookups from any thread are safe. `language` lives on the main thread,
// follows the user default "settings.language" and publishes only real changes.
//
// Texts are returned as stored: "%@" and "%d" are left for the caller to fill by plain
// substitution.

#include "runtime/NotificationCenter.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>

namespace ostrel {

class UserDefaults;

class Loc : public ObservableObject {
    Q_OBJECT
public:
    static inline const QString kChinese = QStringLiteral("简体中文");
    static inline const QString kEnglish = QStringLiteral("English");
    // The user default that holds the language (also a key of the text tables).
    static inline const QString kLanguageKey = QStringLiteral("settings.language");

    // Gives the language to store on first launch; production asks the system locale.
    using SystemLanguage = std::function<QString()>;

    // `tablesDirectory` holds en/ and zh-Hans/. Reads "settings.language" from `defaults` and, when
    // it is absent, stores `systemLanguage()` there first. `center` is where `defaults` posts its
    // change notification (the default center when null). Create on the main thread.
    Loc(QString tablesDirectory, UserDefaults& defaults, SystemLanguage systemLanguage = {},
        NotificationCenter* center = nullptr);
    ~Loc() override;

    // Tables from the bundle's Resources/localization, the standard user defaults. The instance
    // belongs to the main thread even when first asked for elsewhere.
    static Loc& shared();

    // "简体中文" or "English" (any other stored string is kept as it is and reads as English).
    // Assigning it publishes the change; it does not write the user defaults.
    Published<QString> language;

    // The text of `key` in the current language, else in English, else the key itself.
    QString t(const QString& key) const;
    // The text in the language a code names: Chinese when the code, lower-cased, begins with
    // "zh"; English for any other code or none. Falls back like t(key).
    QString t(const QString& key, const std::optional<QString>& languageCode) const;

    // Each "%@" of `pattern` in turn takes the next value; the values themselves are never scanned,
    // so a value holding "%@" stays as it is.
    static QString fill(const QString& pattern, const QStringList& values);

    // "简体中文" when the locale's language code is "zh" (any script or region), else "English".
    static QString systemDefaultLanguage(const QLocale& locale = QLocale::system());

private:
    struct Tables {
        QHash<QString, QString> english;
        QHash<QString, QString> chinese;
    };

    static QString initialLanguage(UserDefaults& defaults, const SystemLanguage& systemLanguage);
    const Tables& tables() const;
    static Tables loadTables(const QString& directory);
    static QString lookup(const Tables& tables, const QString& key, bool chinese);
    void followDefaults();

    const QString directory_;
    UserDefaults& defaults_;
    NotificationToken subscription_;
    mutable std::once_flag tablesOnce_;
    mutable Tables tables_;
};

} // namespace ostrel
