#pragma once
// A captured selection and how it was obtained.

#include "runtime/json/Json.h"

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
QString toString(SelectionSource source);
template <> std::optional<SelectionSource> fromString<SelectionSource>(QStringView text);

struct SelectionSnapshot {
    QString text{};
    qint64 pid = 0;
    std::optional<QString> bundleID{};
    QString windowKey{};
    QDateTime timestamp{};
    SelectionSource source = SelectionSource::ax;
};

} // namespace ostrel
