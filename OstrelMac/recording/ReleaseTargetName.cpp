#include "recording/ReleaseTargetName.h"

#include "runtime/Text.h"

#include <QHash>

namespace ostrel {

std::optional<QString> knownApplicationShortName(const QString& bundleID) {
    static const QHash<QString, QString> labels = {
        {QStringLiteral("com.tencent.xinWeChat"), QStringLiteral("WeChat")},
        {QStringLiteral("com.openai.chat"), QStringLiteral("ChatGPT")},
        {QStringLiteral("com.anthropic.claudefordesktop"), QStringLiteral("Claude")},
        {QStringLiteral("com.google.Chrome"), QStringLiteral("Chrome")},
        {QStringLiteral("com.apple.Safari"), QStringLiteral("Safari")},
        {QStringLiteral("com.microsoft.VSCode"), QStringLiteral("VS Code")},
        {QStringLiteral("com.apple.dt.Xcode"), QStringLiteral("Xcode")},
        {QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal")},
        {QStringLiteral("com.googlecode.iterm2"), QStringLiteral("iTerm2")},
        {QStringLiteral("com.microsoft.Word"), QStringLiteral("Word")},
        {QStringLiteral("com.microsoft.Excel"), QStringLiteral("Excel")},
        {QStringLiteral("com.apple.Preview"), QStringLiteral("Preview")},
        {QStringLiteral("com.apple.TextEdit"), QStringLiteral("TextEdit")},
        {QStringLiteral("com.apple.MobileSMS"), QStringLiteral("Messages")},
        {QStringLiteral("com.apple.iChat"), QStringLiteral("Messages")},
    };
    const auto it = labels.constFind(bundleID);
    if (it == labels.constEnd()) return std::nullopt;
    return *it;
}

QString strippingApplicationNameSuffixes(QString name) {
    for (const char* suffix : {" for Desktop", " Desktop", " Browser"})
        name.remove(QString::fromLatin1(suffix), Qt::CaseSensitive);
    return name;
}

std::optional<QString> releaseTargetShortName(const std::optional<QString>& bundleID, const QString& name) {
    if (bundleID)
        if (auto known = knownApplicationShortName(*bundleID)) return known;
    const QString trimmed = trimmedWhitespaceAndNewlines(name);
    if (trimmed.isEmpty()) return std::nullopt;
    static const QHash<QString, QString> longNames = {
        {QStringLiteral("ChatGPT Desktop"), QStringLiteral("ChatGPT")},
        {QStringLiteral("Claude for Desktop"), QStringLiteral("Claude")},
        {QStringLiteral("Visual Studio Code"), QStringLiteral("VS Code")},
        {QStringLiteral("Microsoft Word"), QStringLiteral("Word")},
        {QStringLiteral("Microsoft Excel"), QStringLiteral("Excel")},
    };
    if (auto it = longNames.constFind(trimmed); it != longNames.constEnd()) return *it;
    const QString stripped = strippingApplicationNameSuffixes(trimmed);
    if (graphemeCount(stripped) < 13) return stripped;
    return std::nullopt;
}

} // namespace ostrel
