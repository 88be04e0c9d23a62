#pragma once
// Text delivery into the focused application: the focus capture, bringing a target forward, and
// putting text (and images) into it, with the counts a delivery reports. The shared instance is
// resolved through the service registry, so tests can stand in for the desktop side.

#include "delivery/FocusSnapshot.h"
#include "runtime/json/EnumText.h"

#include <QList>
#include <QString>
#include <QUrl>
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
        bool imageSkippedWhitelist = false; // the target takes no images: only the text went
        bool imagePathFallbackUsed = false; // the images went as file paths in the text
        int imagePathCount = 0;
        int imageReceiptWaitMilliseconds = 0;
        // Why a prepared image delivery stopped part way, when it did.
        std::optional<QString> preparedInterruption;

        bool textDelivered() const { return textResult != InjectionResult::none; }
    };

    virtual ~TextInjector() = default;

    static TextInjector& shared();

    // The frontmost application and its focused element; never fails (an empty snapshot when
    // nothing is in front). GUI thread.
    static FocusSnapshot captureFocusSnapshot();

    // Activates the snapshot's application and answers whether it came to the front.
    virtual bool activateTarget(const FocusSnapshot& target);
    // Puts `text` into the focused application (dictionary replacements applied, pasteboard
    // restored afterwards).
    virtual InjectionResult injectText(const QString& text);
    // Puts `text` and the image files into the target's application.
    virtual DeliveryResult inject(const QString& text, const QList<QUrl>& imageURLs, const FocusSnapshot& target);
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
