#pragma once
// The window image that goes to the memory organizer with a packet: the first window-frame image
// of its evidence, read from the history item's folder, unless the packet comes from dictation
// into a terminal or code editor (whose windows tend to show secrets and code), or the file is
// larger than 3 MiB. The file is read on the history's queue, after the writes asked for before.

#include "backend/MemoryPacket.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

class HistoryStore;

struct MemoryOrganizer {
    static constexpr qint64 maxWindowImageBytes = 3145728;
    static const QList<QString>& windowImageExcludedApps();

    // `store` is used only by the call itself; the task ends on the caller's thread.
    static QCoro::Task<std::optional<QString>> windowImageBase64(const MemoryPacket& packet, const HistoryStore& store);
    // The same image's bytes, in a buffer of the file's size.
    static QCoro::Task<std::optional<QByteArray>> windowImage(const MemoryPacket& packet, const HistoryStore& store);
    // Blanks folded, lower-cased; equal to an entry, or an entry followed by a space and more.
    static bool isWindowImageExcludedApp(const std::optional<QString>& appName);
};

} // namespace ostrel
