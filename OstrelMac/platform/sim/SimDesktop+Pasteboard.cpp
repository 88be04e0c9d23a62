#include "platform/sim/SimDesktop.h"

#include <mutex>

namespace ostrel {

qint64 SimDesktop::pasteboardChangeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::optional<QString> SimDesktop::pasteboardText() const { return pasteboard_->string(PasteboardType::string); }

void SimDesktop::setPasteboardReadable(bool readable) {
    std::lock_guard lock(mutex_);
    pasteboardReadable_ = readable;
}

void SimDesktop::setPasteboardWritesFail(bool fail) {
    std::lock_guard lock(mutex_);
    pasteboardWritesFail_ = fail;
}

void SimDesktop::tellPasteboardFetches(bool tell, bool withholding) {
    std::lock_guard lock(mutex_);
    pasteboardFetchesTold_ = tell;
    pastesWithheld_ = withholding;
}

std::optional<quint64> SimPasteboard::ownContentFetches() const {
    std::lock_guard lock(desktop_.mutex_);
    if (!desktop_.pasteboardFetchesTold_) return std::nullopt;
    return desktop_.pasteboardFetches_;
}

void SimDesktop::userCopies(const QString& text) {
    PasteboardItem item;
    item.setString(text);
    userCopies(QList<PasteboardItem>{item});
}

void SimDesktop::userCopies(const QList<PasteboardItem>& items) {
    std::lock_guard lock(mutex_);
    pasteboardItems_ = items;
    ++changeCount_;
    log(QStringLiteral("user copies %1").arg(changeCount_));
}

std::optional<QList<QStringList>> SimPasteboard::itemTypes() const {
    std::lock_guard lock(desktop_.mutex_);
    if (!desktop_.pasteboardReadable_) return std::nullopt;
    QList<QStringList> out;
    for (const PasteboardItem& item : desktop_.pasteboardItems_) out.append(item.types());
    return out;
}

std::optional<QByteArray> SimPasteboard::data(int item, const QString& type) const {
    PasteboardItem copy;
    {
        std::lock_guard lock(desktop_.mutex_);
        if (!desktop_.pasteboardReadable_ || item < 0 || item >= desktop_.pasteboardItems_.size()) return std::nullopt;
        copy = desktop_.pasteboardItems_[item];
        if (copy.isPromised(type)) desktop_.log(QStringLiteral("pasteboard provides %1").arg(type));
    }
    // The copy shares the promise, so its provider still runs once; it runs unlocked.
    return copy.data(type);
}

qint64 SimPasteboard::clearContents() {
    qint64 count = 0;
    {
        std::lock_guard lock(desktop_.mutex_);
        desktop_.pasteboardItems_.clear();
        count = ++desktop_.changeCount_;
        desktop_.log(QStringLiteral("pasteboard clear %1").arg(count));
    }
    noteOwnChange(count);
    return count;
}

bool SimPasteboard::writeItems(const QList<PasteboardItem>& items) {
    qint64 count = 0;
    {
        std::lock_guard lock(desktop_.mutex_);
        if (desktop_.pasteboardWritesFail_ || items.isEmpty()) {
            desktop_.log(QStringLiteral("pasteboard write failed"));
            return false;
        }
        desktop_.pasteboardItems_.append(items);
        count = desktop_.changeCount_;
        QStringList types;
        for (const PasteboardItem& item : items) types << item.types().join(QLatin1Char('+'));
        desktop_.log(QStringLiteral("pasteboard write %1 %2").arg(count).arg(types.join(QLatin1Char(' '))));
    }
    noteOwnChange(count);
    return true;
}

bool SimPasteboard::setPrimarySelectionText(const QString& text) {
    std::lock_guard lock(desktop_.mutex_);
    desktop_.log(QStringLiteral("primary ") + text);
    return true;
}

} // namespace ostrel
