#pragma once
// Proof that a target read pasted images: each image goes on the pasteboard as promised data,
// and the target's request for the bytes is the receipt. Keeps the 8 newest promised items and
// the total time deliveries waited for receipts.

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QUuid>
#include <mutex>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class PasteReceiptCoordinator {
public:
    struct ReceiptHandle {
        QUuid id;
        friend bool operator==(const ReceiptHandle&, const ReceiptHandle&) = default;
    };

    static constexpr qint64 receiptCapacity = 8;
    static constexpr double receiptPollSeconds = 0.02;

    static PasteReceiptCoordinator& shared();

    // Puts one promised image on the general pasteboard. `canWrite` says whether the pasteboard
    // may still be written (checked before and after clearing); `didClear` hears the change
    // count of the clear. The caller holds the pasteboard session lock around this call.
    std::optional<ReceiptHandle> writePromisedImage(const QByteArray& tiffData,
                                                    const std::optional<QByteArray>& pngData,
                                                    const std::function<bool()>& canWrite,
                                                    const std::function<void(qint64)>& didClear);
    // Whether the item's data was asked for by the end of the wait, asked every poll interval on
    // the injected clock; the data request is served meanwhile on the waiting thread's loop. An
    // unknown (or evicted) handle answers false at once.
    QCoro::Task<bool> waitForReceipt(ReceiptHandle handle, double timeoutSeconds);

    void recordWait(double seconds);
    qint64 waitMilliseconds() const;
    void resetWaitMilliseconds();

private:
    struct PromisedItem {
        QHash<QString, QByteArray> payloads;
        std::mutex lock;
        std::optional<QDateTime> firedAt;
    };
    // Caller holds lock_.
    void registerLocked(std::shared_ptr<PromisedItem> item, const ReceiptHandle& handle);

    mutable std::mutex lock_;
    QHash<QUuid, std::shared_ptr<PromisedItem>> promisedItems_;
    QList<ReceiptHandle> receiptOrder_;
    qint64 waitMillisecondsStorage_ = 0;
};

} // namespace ostrel
