#pragma once
// Text delivery into the focused application: for now the focus capture and the counts a delivery
// reports.

#include "delivery/FocusSnapshot.h"
#include "runtime/json/EnumText.h"

#include <QString>
#include <optional>

namespace ostrel {

class TextInjector {
public:
    enum class InjectionResult { cgevent, clipboard, none };

    // What one delivery did with its text and images.
    struct DeliveryResult {
        InjectionResult textResult = InjectionResult::none;
        int imagesExpected = 0;
        int imagesAttempted = 0;
        int imagesDispatched = 0;
        int imagesSucceeded = 0;
        int imagesStronglyConfirmed = 0;
        int imagesWeaklyConsumed = 0;
        // Why a prepared image delivery stopped part way, when it did.
        std::optional<QString> preparedInterruption;
    };

    // The frontmost application and its focused element; never fails (an empty snapshot when
    // nothing is in front). GUI thread.
    static FocusSnapshot captureFocusSnapshot();
};

constexpr auto enumText(TextInjector::InjectionResult) {
    using enum TextInjector::InjectionResult;
    return std::to_array<EnumCase<TextInjector::InjectionResult>>({
        {cgevent, "cgevent"},
        {clipboard, "clipboard"},
        {none, "none"},
    });
}

} // namespace ostrel
