#pragma once
// The short line the widgets show after a delivery.

#include "runtime/json/EnumText.h"

#include <QString>

namespace ostrel {

struct TranscriptDeliveryFeedback {
    enum class Style { success, neutral };

    QString label;       // already localised by its writer
    QString systemImage; // symbol name shown beside it
    Style style = Style::neutral;

    friend bool operator==(const TranscriptDeliveryFeedback&, const TranscriptDeliveryFeedback&) = default;
};

constexpr auto enumText(TranscriptDeliveryFeedback::Style) {
    using enum TranscriptDeliveryFeedback::Style;
    return std::to_array<EnumCase<TranscriptDeliveryFeedback::Style>>({{success, "success"}, {neutral, "neutral"}});
}

} // namespace ostrel
