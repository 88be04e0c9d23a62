#pragma once
// Clipboard materials of a dictation turn. For now the baseline: the change count a turn starts
// from (copies before it are not materials) and the fingerprint of the last accepted item.

#include <QString>
#include <optional>

namespace ostrel {

class Pasteboard;

class DictalineClipboardCaptureAdapter {
public:
    static constexpr int defaultMaxCharacters = 12000;

    // Starts from the pasteboard's change count now.
    explicit DictalineClipboardCaptureAdapter(Pasteboard& pasteboard, int maxCharacters = defaultMaxCharacters);

    int maxCharacters() const { return maxCharacters_; }
    qint64 lastChangeCount() const { return lastChangeCount_; }
    const std::optional<QString>& lastAcceptedFingerprint() const { return lastAcceptedFingerprint_; }
    void setLastAcceptedFingerprint(std::optional<QString> fingerprint) { lastAcceptedFingerprint_ = std::move(fingerprint); }

    // The pasteboard's current change count becomes the baseline; the fingerprint is forgotten.
    void resetBaseline();

private:
    Pasteboard& pasteboard_;
    int maxCharacters_;
    qint64 lastChangeCount_ = 0;
    std::optional<QString> lastAcceptedFingerprint_;
};

} // namespace ostrel
