#pragma once
// How each application takes pasted images: one Command+V per image into a document, or a chat
// composer that collects text and images and is sent with one Return. Looked up by the exact
// bundle identifier; applications without a row get the delivery's own default.

#include <QHash>
#include <QString>
#include <optional>

namespace ostrel {

struct TranscriptDeliveryProfile {
    enum class ImagePasteMethod { cmdV, batchThenEnter };
    enum class DeliveryOrder { textThenImage };

    QString bundleID;
    ImagePasteMethod imagePasteMethod = ImagePasteMethod::cmdV;
    DeliveryOrder deliveryOrder = DeliveryOrder::textThenImage;
    qint64 pasteDelayMs = 0;
    qint64 confirmDelayMs = 0;
    qint64 maxImagesPerPaste = 0;

    friend bool operator==(const TranscriptDeliveryProfile&, const TranscriptDeliveryProfile&) = default;
};

class TranscriptDeliveryRegistry {
public:
    TranscriptDeliveryRegistry();
    static const TranscriptDeliveryRegistry& shared();

    // Exact key: not trimmed, case kept.
    std::optional<TranscriptDeliveryProfile> profile(const QString& bundleID) const;
    bool hasProfile(const QString& bundleID) const { return profiles_.contains(bundleID); }
    const QHash<QString, TranscriptDeliveryProfile>& profiles() const { return profiles_; }

private:
    QHash<QString, TranscriptDeliveryProfile> profiles_;
};

} // namespace ostrel
