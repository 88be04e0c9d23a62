#include "recording/ReleaseTargetName.h"

#include "runtime/Text.h"

#include <QHash>

namespace ostrel {

std::optional<QString> knownApplicationShortName(const QString& bundleID) {
    static const QHash<QString, QString> labels = {
        {"com.tencent.xinWeChat", "WeChat"},
        {"com.openai.chat", "ChatGPT"},
        {"com.anthropic.claudefordesktop", "Claude"},
        {"com.google.Chrome", "Chrome"},
        {"com.apple.Safari", "Safari"},
        {"com.microsoft.VSCode", "VS Code"},
        {"com.apple.dt.Xcode", "Xcode"},
        {"com.apple.Terminal", "Terminal"},
        {"com.googlecode.iterm2", "iTerm2"},
        {"com.microsoft.Word", "Word"},
        {"com.microsoft.Excel", "Excel"},
        {"com.apple.Preview", "Preview"},
        {"com.apple.TextEdit", "TextEdit"},
        {"com.apple.MobileSMS", "Messages"},
        {"com.apple.iChat", "Messages"},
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
        {"ChatGPT Desktop", "ChatGPT"},   {"Claude for Desktop", "Claude"}, {"Visual Studio Code", "VS Code"},
        {"Microsoft Word", "Word"},       {"Microsoft Excel", "Excel"},
    };
    if (auto it = longNames.constFind(trimmed); it != longNames.constEnd()) return *it;
    const QString stripped = strippingApplicationNameSuffixes(trimmed);
    if (graphemeCount(stripped) < 13) return stripped;
    return std::nullopt;
}

} // namespace ostrel
