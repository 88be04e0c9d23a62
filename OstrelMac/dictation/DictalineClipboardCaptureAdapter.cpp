#include "dictation/DictalineClipboardCaptureAdapter.h"

#include "platform/Pasteboard.h"

namespace ostrel {

DictalineClipboardCaptureAdapter::DictalineClipboardCaptureAdapter(Pasteboard& pasteboard, int maxCharacters)
    : pasteboard_(pasteboard), maxCharacters_(maxCharacters), lastChangeCount_(pasteboard.changeCount()) {}

void DictalineClipboardCaptureAdapter::resetBaseline() {
    lastChangeCount_ = pasteboard_.changeCount();
    lastAcceptedFingerprint_.reset();
}

} // namespace ostrel
