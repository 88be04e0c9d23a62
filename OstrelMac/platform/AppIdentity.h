#pragma once
// One name per application. Stored tables (terminals, browsers, editors, AI applications) key on
// macOS bundle identifiers; on Linux the same programs go by desktop-file ids and WM_CLASS
// names. This is the one place that knows the Linux names: a lookup turns any of them into the
// bundle identifier the tables use, so every table stays as it is and answers both.
// This application's own identifier is the fixed build setting and is not listed here.

#include <QString>
#include <QStringList>

namespace ostrel {

class AppIdentity {
public:
    // The bundle identifier for an identifier seen on either desktop: a known Linux name
    // (desktop-file id with or without ".desktop", WM_CLASS; compared without letter case) gives
    // its bundle identifier, anything else comes back unchanged.
    static QString bundleIdentifier(const QString& identifier);

    // The Linux names of a bundle identifier (compared without letter case); empty when none.
    static QStringList linuxIdentifiers(const QString& bundleIdentifier);

    // Both name the same application, on whichever desktop (letter case ignored).
    static bool sameApplication(const QString& a, const QString& b);
};

} // namespace ostrel
