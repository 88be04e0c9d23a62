#pragma once
// One frame of a dictation turn: a window the user was in while dictating, with its addresses,
// its selection and a small JPEG of it, sent with the turn's transcript request.
// Kept with the backend records so that the history's memory mirror can read it too.

#include "runtime/json/EnumText.h"

#include <QString>

#include <optional>

namespace ostrel {

struct DictalineFrame {
    // Why the frame was taken: "start", "window_change", "end".
    enum class Reason { start, windowChange, end };

    QString id;                     // upper-case UUID
    double capturedAtOffsetSec = 0; // since the turn began
    Reason reason = Reason::start;
    std::optional<QString> appName;
    std::optional<QString> bundleID;
    std::optional<QString> windowTitle;
    quint32 windowID = 0;
    QString windowKey;                       // "<app or Unknown> — <title> #<number>"
    std::optional<QString> url;              // the browser address, when recently known
    std::optional<QString> documentURL;      // the focused window's document
    std::optional<QString> selectedText;     // the latest selection in that window
    std::optional<QString> screenshotBase64; // JPEG, Base64 without line breaks

    friend bool operator==(const DictalineFrame&, const DictalineFrame&) = default;
};

constexpr auto enumText(DictalineFrame::Reason) {
    using enum DictalineFrame::Reason;
    return std::to_array<EnumCase<DictalineFrame::Reason>>(
        {{start, "start"}, {windowChange, "window_change"}, {end, "end"}});
}

} // namespace ostrel
