#pragma once
// A captured selection and how it was obtained.

#include "runtime/json/EnumText.h"

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

namespace ostrel {

enum class SelectionSource {
    ax,
    browserJS,
    appScript,
    clipboard,
    clipboardCopy,
    clipboardImage,
    clipboardURL,
    clipboardFile,
    airDropText,
    polling,
};

// Stable texts used in logs, stored metadata and on the wire ("clipboard_copy").
constexpr auto enumText(SelectionSource) {
    using enum SelectionSource;
    return std::to_array<EnumCase<SelectionSource>>({
        {ax, "ax"},
        {browserJS, "browser_js"},
        {appScript, "app_script"},
        {clipboard, "clipboard"},
        {clipboardCopy, "clipboard_copy"},
        {clipboardImage, "clipboard_image"},
        {clipboardURL, "clipboard_url"},
        {clipboardFile, "clipboard_file"},
        {airDropText, "airdrop_text"},
        {polling, "polling"},
    });
}

struct SelectionSnapshot {
    QString text{};
    qint64 pid = 0;
    std::optional<QString> bundleID{};
    QString windowKey{};
    QDateTime timestamp{};
    SelectionSource source = SelectionSource::ax;
};

// A window key (or source label) reduced to the app name and its "#<number>" suffix, so that a
// title change does not split one window's state; a key without the suffix comes back trimmed,
// an empty one as nullopt.
std::optional<QString> normalizeSelectionText(const std::optional<QString>& key);

} // namespace ostrel
