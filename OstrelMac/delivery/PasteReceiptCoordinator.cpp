#include "delivery/PasteReceiptCoordinator.h"

#include "delivery/DictalineInternalPasteboardChangeTracker.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"

#include <cmath>
#include <limits>

namespace ostrel {

PasteReceiptCoordinator& PasteReceiptCoordinator::shared() {
    return ServiceRegistry::instance().resolve<PasteReceiptCoordinator>();
}

std::optional<PasteReceiptCoordinator::ReceiptHandle>
PasteReceiptCoordinator::writePromisedImage(const QByteArray& tiffData, const std::optional<QByteArray>& pngData,
                                            const std::function<bool()>& canWrite,
                                            const std::function<void(qint64)>& didClear) {
    auto promised = std::make_shared<PromisedItem>();
    promised->payloads.insert(PasteboardType::tiff, tiffData);
    if (pngData) promised->payloads.insert(PasteboardType::png, *pngData);

    PasteboardItem item;
    QStringList types{PasteboardType::tiff};
    if (pngData) types << PasteboardType::png;
    // The provider holds the item weakly: once evicted, an old promise gives no receipt.
    std::weak_ptr<PromisedItem> weak = promised;
    item.setDataProvider(types, [weak](const QString& type) -> std::optional<QByteArray> {
        const auto p = weak.lock();
        if (!p) return std::nullopt;
        const auto it = p->payloads.constFind(type);
        if (it == p->payloads.constEnd()) return std::nullopt;
        std::lock_guard guard(p->lock);
        if (!p->firedAt) p->firedAt = Clock::shared().now();
        return *it;
    });
    item.setData(PasteboardType::concealed, QByteArray());

    Pasteboard& pasteboard = Platform::shared().pasteboard();
    if (!canWrite()) return std::nullopt;
    const qint64 cleared = pasteboard.clearContents();
    DictalineInternalPasteboardChangeTracker::shared().noteInternalWrite(cleared);
    didClear(cleared);
    if (pasteboard.changeCount() != cleared || !canWrite()) return std::nullopt;
    if (!pasteboard.writeItems({item}) || pasteboard.changeCount() != cleared) return std::nullopt;
    ReceiptHandle handle{QUuid::createUuid()};
    std::lock_guard guard(lock_);
    registerLocked(std::move(promised), handle);
    return handle;
}

void PasteReceiptCoordinator::registerLocked(std::shared_ptr<PromisedItem> item, const ReceiptHandle& handle) {
    promisedItems_.insert(handle.id, std::move(item));
    receiptOrder_.append(handle);
    while (receiptOrder_.size() > receiptCapacity) promisedItems_.remove(receiptOrder_.takeFirst().id);
}

QCoro::Task<bool> PasteReceiptCoordinator::waitForReceipt(ReceiptHandle handle, double timeoutSeconds) {
    std::shared_ptr<PromisedItem> item;
    {
        std::lock_guard guard(lock_);
        item = promisedItems_.value(handle.id);
    }
    if (!item) co_return false;
    Clock& clock = Clock::shared();
    const auto start = clock.uptime();
    const auto deadline = start + Clock::fromSeconds(timeoutSeconds);
    auto fired = [&item] {
        std::lock_guard guard(item->lock);
        return item->firedAt.has_value();
    };
    while (!fired() && clock.uptime() < deadline) {
        auto polling = clock.sleep(Clock::fromSeconds(receiptPollSeconds));
        co_await polling;
    }
    const bool answer = fired();
    recordWait(std::chrono::duration<double>(clock.uptime() - start).count());
    co_return answer;
}

void PasteReceiptCoordinator::recordWait(double seconds) {
    const double ms = std::max(0.0, std::round(seconds * 1000));
    std::lock_guard guard(lock_);
    const qint64 add =
        ms >= double(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(ms);
    if (__builtin_add_overflow(waitMillisecondsStorage_, add, &waitMillisecondsStorage_))
        waitMillisecondsStorage_ = std::numeric_limits<qint64>::max();
}

qint64 PasteReceiptCoordinator::waitMilliseconds() const {
    std::lock_guard guard(lock_);
    return waitMillisecondsStorage_;
}

void PasteReceiptCoordinator::resetWaitMilliseconds() {
    std::lock_guard guard(lock_);
    waitMillisecondsStorage_ = 0;
}

} // namespace ostrel
