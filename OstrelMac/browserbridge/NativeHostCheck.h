#pragma once
// Reads the browser's native-messaging host manifest of the bridge program to tell the user, in
// one status line, what is still missing for the browser connection. Never writes the manifest.

#include <QJsonObject>
#include <QString>
#include <optional>

namespace ostrel {

class UserDefaults;

struct NativeHostStatus {
    std::optional<QString> extensionID; // trimmed and lower-cased setting
    bool manifestAllowsExtension = false;
    bool operator==(const NativeHostStatus&) const = default;
};

class NativeHostCheck {
public:
    static inline const QString kManifestName = QStringLiteral("com.ostrel.bridge.json");
    static inline const QString kExtensionIdKey = QStringLiteral("settings.chromeExtensionId");

    // Chrome's per-user hosts folder: <config home>/google-chrome/NativeMessagingHosts.
    static QString manifestDirectory();
    static std::optional<QJsonObject> readManifest();
    static std::optional<QString> allowedExtensionID();
    static NativeHostStatus currentStatus(UserDefaults& defaults);
    static NativeHostStatus currentStatus();
    // The localised hint of what to set up.
    static QString statusText();
};

} // namespace ostrel
