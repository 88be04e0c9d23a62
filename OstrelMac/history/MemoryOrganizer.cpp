#include "history/MemoryOrganizer.h"

#include "history/HistoryStore.h"
#include "runtime/AppPaths.h"
#include "runtime/RegularFileReader.h"
#include "runtime/Text.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

namespace ostrel {

const QList<QString>& MemoryOrganizer::windowImageExcludedApps() {
    static const QList<QString> apps{
        QStringLiteral("iterm"),
        QStringLiteral("iterm2"),
        QStringLiteral("terminal"),
        QStringLiteral("warp"),
        QStringLiteral("alacritty"),
        QStringLiteral("kitty"),
        QStringLiteral("ghostty"),
        QStringLiteral("xcode"),
        QStringLiteral("visual studio code"),
        QStringLiteral("code"),
        QStringLiteral("cursor"),
        QStringLiteral("intellij"),
        QStringLiteral("pycharm"),
        QStringLiteral("goland"),
        QStringLiteral("webstorm"),
        QStringLiteral("clion"),
        QStringLiteral("android studio"),
        QStringLiteral("\u7ec8\u7aef"),
        QStringLiteral("\u30bf\u30fc\u30df\u30ca\u30eb"),
    };
    return apps;
}

bool MemoryOrganizer::isWindowImageExcludedApp(const std::optional<QString>& appName) {
    if (!appName) return false;
    const QString name =
        appName->split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).join(QLatin1Char(' ')).toLower();
    if (name.isEmpty()) return false;
    for (const QString& app : windowImageExcludedApps())
        if (name == app || name.startsWith(app + QLatin1Char(' '))) return true;
    return false;
}

namespace {

QCoro::Task<std::optional<QByteArray>> noImage() { co_return std::nullopt; }

QCoro::Task<std::optional<QByteArray>> bytesOf(QCoro::Task<RegularFileReader::Result> reading) {
    RegularFileReader::Result read = co_await std::move(reading);
    if (!read.ok()) co_return std::nullopt;
    co_return std::move(read.bytes);
}

QCoro::Task<std::optional<QString>> base64Of(QCoro::Task<std::optional<QByteArray>> reading) {
    const std::optional<QByteArray> bytes = co_await std::move(reading);
    if (!bytes) co_return std::nullopt;
    co_return QString::fromLatin1(bytes->toBase64());
}

} // namespace

QCoro::Task<std::optional<QString>> MemoryOrganizer::windowImageBase64(const MemoryPacket& packet,
                                                                       const HistoryStore& store) {
    return base64Of(windowImage(packet, store));
}

QCoro::Task<std::optional<QByteArray>> MemoryOrganizer::windowImage(const MemoryPacket& packet,
                                                                    const HistoryStore& store) {
    if (packet.source.type == MemoryPacket::Source::Kind::dictaline && isWindowImageExcludedApp(packet.source.app))
        return noImage();
    const QUuid id = QUuid::fromString(packet.historyItemID);
    if (id.isNull()) return noImage();
    std::optional<QString> reference;
    for (const MemoryPacket::Evidence::Item& item : packet.evidence.items) {
        if (item.provenance != MemoryPacket::Evidence::Item::Provenance::windowFrame) continue;
        if ((reference = trimmedNonEmpty(item.imageRef))) break;
    }
    // Only a bare name inside the item's own folder: a stored name with a path part is not read.
    if (!reference || !AppPaths::isBareName(*reference)) return noImage();
    // Read into a buffer of the file's size: one of the limit's would hold 3 MiB for a picture of
    // a few kilobytes.
    return bytesOf(store.readItemFile(id, *reference, maxWindowImageBytes));
}

} // namespace ostrel
