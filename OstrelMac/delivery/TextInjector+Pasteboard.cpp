// Borrowing the user's pasteboard: save every item with every type, write only while the
// pasteboard still holds this delivery's own last write, and give the saved items back unless
// someone else changed the pasteboard meanwhile.

#include "delivery/TextInjector.h"

#include "delivery/DictalineInternalPasteboardChangeTracker.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "runtime/Clock.h"

#include <QCoreApplication>

namespace ostrel {

namespace {
constexpr int kSaveAttempts = 3;

PasteboardDeliverySessionCoordinator& sessions() { return PasteboardDeliverySessionCoordinator::shared(); }

qint64 observed(const TextInjector::PasteboardRestoreContext& c) {
    std::lock_guard guard(c.ownership->lock);
    return c.ownership->latestObservedChangeCount;
}

// Whether the pasteboard shows `count` as this delivery's own, current write. Caller holds the
// session lock.
bool ownsLocked(const TextInjector::PasteboardRestoreContext& c, qint64 count) {
    return count == observed(c) && sessions().isActive(c.lease, count);
}

std::optional<QList<PasteboardItem>> makePasteboardItems(const QList<TextInjector::SavedPasteboardItem>& saved) {
    QList<PasteboardItem> items;
    for (const auto& entry : saved) {
        PasteboardItem item;
        for (const auto& [type, data] : entry) item.setData(type, data);
        if (item.types().size() != entry.size()) return std::nullopt;
        items.append(item);
    }
    return items;
}
} // namespace

std::optional<QList<TextInjector::SavedPasteboardItem>>
TextInjector::snapshotPasteboardItems(const Pasteboard& pasteboard, bool allowEmpty) {
    const auto itemTypes = pasteboard.itemTypes();
    if (!itemTypes) {
        if (allowEmpty) return QList<SavedPasteboardItem>();
        return std::nullopt;
    }
    QList<SavedPasteboardItem> out;
    for (int i = 0; i < itemTypes->size(); ++i) {
        const QStringList& types = (*itemTypes)[i];
        if (types.isEmpty()) return std::nullopt;
        SavedPasteboardItem entry;
        for (const QString& type : types) {
            auto data = pasteboard.data(i, type);
            if (!data) return std::nullopt; // never a partial save
            entry.append({type, *data});
        }
        out.append(entry);
    }
    return out;
}

std::optional<TextInjector::PasteboardRestoreContext> TextInjector::savePasteboard(bool allowEmpty) {
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    std::optional<PasteboardDeliverySessionCoordinator::Lease> lease;
    {
        std::lock_guard guard(sessions().lock);
        lease = sessions().beginSession(pasteboard.changeCount());
    }
    if (!lease) return std::nullopt; // an earlier delivery's text is still there, its restore pending
    auto fail = [&] {
        std::lock_guard guard(sessions().lock);
        sessions().endSession(*lease);
        return std::nullopt;
    };
    std::optional<QList<SavedPasteboardItem>> snapshot;
    qint64 stableCount = 0;
    bool stable = false;
    for (int attempt = 0; attempt < kSaveAttempts && !stable; ++attempt) {
        stableCount = pasteboard.changeCount();
        snapshot = snapshotPasteboardItems(pasteboard, allowEmpty);
        stable = pasteboard.changeCount() == stableCount;
    }
    if (!stable || !snapshot) return fail();
    {
        std::lock_guard guard(sessions().lock);
        if (!sessions().confirmStableCapture(*lease, stableCount)) return fail();
    }
    auto ownership = std::make_shared<PasteboardRestoreOwnership>();
    ownership->latestObservedChangeCount = stableCount;
    return PasteboardRestoreContext{std::move(*snapshot), std::move(ownership), *lease};
}

void TextInjector::noteInternalWrite(qint64 changeCount, const PasteboardRestoreContext* context) {
    DictalineInternalPasteboardChangeTracker::shared().noteInternalWrite(changeCount);
    if (!context) return;
    {
        std::lock_guard guard(context->ownership->lock);
        context->ownership->latestObservedChangeCount = changeCount;
        context->ownership->hasInternalChange = true;
    }
    std::lock_guard guard(sessions().lock);
    sessions().noteChangeCount(changeCount, context->lease);
}

bool TextInjector::isPasteboardStillOwned(const Pasteboard& pasteboard, const PasteboardRestoreContext& context) {
    const qint64 count = pasteboard.changeCount();
    if (count != observed(context)) return false;
    std::lock_guard guard(sessions().lock);
    return sessions().isActive(context.lease, count);
}

bool TextInjector::writeDeliveryText(const QString& text, Pasteboard& pasteboard,
                                     const PasteboardRestoreContext& context) {
    PasteboardItem item;
    item.setString(text); // the plain string type only
    return writeDeliveryItem(item, pasteboard, context);
}

bool TextInjector::writeDeliveryItem(const PasteboardItem& item, Pasteboard& pasteboard,
                                     const PasteboardRestoreContext& context) {
    std::lock_guard guard(sessions().lock);
    if (!ownsLocked(context, pasteboard.changeCount())) return false;
    const qint64 cleared = pasteboard.clearContents();
    noteInternalWrite(cleared, &context);
    if (pasteboard.changeCount() != cleared) return false;
    if (!ownsLocked(context, pasteboard.changeCount())) return false;
    if (!pasteboard.writeItems({item})) return false;
    return pasteboard.changeCount() == cleared;
}

bool TextInjector::writeSavedItems(const QList<PasteboardItem>& items, Pasteboard& pasteboard,
                                   const PasteboardRestoreContext& context) {
    const qint64 cleared = pasteboard.clearContents();
    noteInternalWrite(cleared, &context);
    if (pasteboard.changeCount() != cleared) return false;
    if (items.isEmpty()) return true; // it was empty before the delivery
    if (!pasteboard.writeItems(items)) return false;
    return pasteboard.changeCount() == cleared;
}

void TextInjector::restorePasteboard(const PasteboardRestoreContext& context) {
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    QList<PasteboardItem> first, second;
    if (!context.savedItems.isEmpty()) {
        // An item can be written only once: the second list serves a retry.
        auto a = makePasteboardItems(context.savedItems);
        auto b = makePasteboardItems(context.savedItems);
        if (!a || !b) {
            std::lock_guard guard(sessions().lock);
            sessions().endSession(context.lease);
            return;
        }
        first = std::move(*a);
        second = std::move(*b);
    }
    std::lock_guard guard(sessions().lock);
    commitRestore(context, pasteboard, first, second);
}

void TextInjector::commitRestore(const PasteboardRestoreContext& context, Pasteboard& pasteboard,
                                 const QList<PasteboardItem>& first, const QList<PasteboardItem>& second) {
    std::lock_guard guard(sessions().lock);
    const qint64 count = pasteboard.changeCount();
    bool wrote = false;
    qint64 last = 0;
    {
        std::lock_guard own(context.ownership->lock);
        wrote = context.ownership->hasInternalChange;
        last = context.ownership->latestObservedChangeCount;
    }
    // Only over this delivery's own write: a change by anyone else since then stays.
    if (wrote && count == last && sessions().isActive(context.lease, count)) {
        if (!writeSavedItems(first, pasteboard, context)) {
            if (sessions().isActive(context.lease, pasteboard.changeCount()))
                writeSavedItems(second, pasteboard, context);
        }
    }
    sessions().endSession(context.lease);
}

QCoro::Task<void> TextInjector::restorePasteboardAfter(PasteboardRestoreContext context, double seconds,
                                                       bool synchronous) {
    if (synchronous) {
        auto waiting = pauseFor(seconds);
        co_await waiting;
        restorePasteboard(context);
        co_return;
    }
    Clock::shared().after(Clock::fromSeconds(seconds), QCoreApplication::instance(),
                          [context] { restorePasteboard(context); });
}

} // namespace ostrel
