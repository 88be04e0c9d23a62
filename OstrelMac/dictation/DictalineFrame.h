#pragma once
// One screen frame captured during a dictation turn (the frontmost window), sent with its request.

#include "runtime/json/EnumText.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace ostrel {

struct DictalineFrame {
    // Why the frame was taken: "start", "window_change", "end".
    enum class Reason { start, windowChange, end };

    QByteArray imageData; // encoded image of the window
    QDateTime capturedAt;
    Reason reason = Reason::start;
    std::optional<QString> selectedText;     // the selection in that window, when there was one
    std::optional<QString> screenshotBase64; // the JPEG screenshot as Base64 text
};

constexpr auto enumText(DictalineFrame::Reason) {
    using enum DictalineFrame::Reason;
    return std::to_array<EnumCase<DictalineFrame::Reason>>(
        {{start, "start"}, {windowChange, "window_change"}, {end, "end"}});
}

} // namespace ostrel
