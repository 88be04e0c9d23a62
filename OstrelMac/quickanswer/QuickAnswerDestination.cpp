#include "quickanswer/QuickAnswerDestination.h"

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

} // namespace ostrel
