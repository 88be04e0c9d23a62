#include "quickanswer/QuickAnswerDestination.h"

#include "foundation/Loc.h"
#include "runtime/Text.h"

#include <QUrlQuery>
#include <QUuid>
#include <algorithm>

namespace ostrel {

QuickAnswerDestinationSelectionState QuickAnswerDestinationSelectionState::fresh() {
    QuickAnswerDestinationSelectionState state;
    state.turnToken = newUuidUpper();
    return state;
}

QuickAnswerDestination QuickAnswerDestinationSelectionState::freeze(const QString& token) {
    if (token != turnToken || frozen) return frozen.value_or(committed);
    isMenuOpen = false;
    highlighted.reset();
    frozen = committed;
    return *frozen;
}

QuickAnswerConversationPage quickAnswerConversationPage(const QList<QuickAnswerDestinationEntry>& entries, int index,
                                                        int size) {
    QuickAnswerConversationPage page;
    page.pageSize = std::max(size, 1);
    page.totalCount = int(entries.size());
    page.pageCount = std::max(1, (page.totalCount + page.pageSize - 1) / page.pageSize);
    page.pageIndex = std::clamp(index, 0, page.pageCount - 1);
    const int start = page.pageIndex * page.pageSize;
    const int end = std::min(start + page.pageSize, page.totalCount);
    for (int i = start; i < end; ++i) page.entries.append(entries.at(i));
    return page;
}

QString homeAbbreviatedPath(const QString& path, const QString& home) {
    QString root = home;
    while (root.size() > 1 && root.endsWith(u'/')) root.chop(1);
    if (root.isEmpty() || root == QStringLiteral("/")) return path;
    if (path == root) return QStringLiteral("~");
    if (path.startsWith(root) && path.at(root.size()) == u'/') return u'~' + path.mid(root.size());
    return path;
}

std::optional<QUrl> codexThreadLink(const QString& sessionID) {
    const QString id = trimmedWhitespaceAndNewlines(sessionID);
    if (id.isEmpty()) return std::nullopt;
    const QByteArray segment = QUrl::toPercentEncoding(id);
    QUrl url(QStringLiteral("codex://threads/") + QString::fromLatin1(segment), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

std::optional<QUrl> claudeResumeLink(const QString& sessionID) {
    const QString id = trimmedWhitespaceAndNewlines(sessionID);
    if (QUuid::fromString(id).isNull()) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("claude"));
    url.setHost(QStringLiteral("resume"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("session"), id);
    url.setQuery(query);
    return url;
}

QuickAnswerRoute QuickAnswerRoute::resolve(const QuickAnswerDestination& destination,
                                           const std::optional<QuickAnswerDestinationEntry>& entry,
                                           const std::optional<QString>& activeConversationID,
                                           bool activeConversationIsIdle,
                                           std::optional<QuickAnswerProviderID> preferredAgentProvider,
                                           const QSet<QuickAnswerProviderID>& enabledProviders) {
    using Block = QuickAnswerRouteBlock;
    const QuickAnswerProviderID p = destination.providerID;
    switch (destination.kind) {
    case QuickAnswerDestination::Kind::automatic:
        if (activeConversationID && !activeConversationID->isEmpty() && activeConversationIsIdle)
            return continueActive(*activeConversationID);
        if (preferredAgentProvider && *preferredAgentProvider != QuickAnswerProviderID::ostrelBackend &&
            enabledProviders.contains(*preferredAgentProvider))
            return startProvider(*preferredAgentProvider);
        return backend();
    case QuickAnswerDestination::Kind::newConversation:
        if (p != QuickAnswerProviderID::ostrelBackend && enabledProviders.contains(p)) return startProvider(p);
        return blocked(Block::providerDisabled(p));
    case QuickAnswerDestination::Kind::existing:
        break;
    }
    if (!entry || entry->conversationGroupID != destination.conversationGroupID || entry->providerID != p)
        return blocked(Block::conversationUnavailable());
    if (!enabledProviders.contains(p)) return blocked(Block::providerDisabled(p));
    switch (entry->availability) {
    case QuickAnswerDestinationAvailability::approvalPending:
        return blocked(Block::approvalPending(p));
    case QuickAnswerDestinationAvailability::providerDisabled:
        return blocked(Block::providerDisabled(p));
    case QuickAnswerDestinationAvailability::notResumable:
        return blocked(Block::ownershipUnavailable(p));
    case QuickAnswerDestinationAvailability::externalOwnerUnknown:
        return blocked(Block::externalOwnerUnknown(p));
    case QuickAnswerDestinationAvailability::busy:
        return blocked(Block::conversationBusy(p));
    case QuickAnswerDestinationAvailability::liveIdle:
    case QuickAnswerDestinationAvailability::resumable:
        break;
    }
    if (entry->providerSessionID && !entry->providerSessionID->isEmpty())
        return resume(destination.conversationGroupID, p);
    return blocked(Block::ownershipUnavailable(p));
}

} // namespace ostrel
