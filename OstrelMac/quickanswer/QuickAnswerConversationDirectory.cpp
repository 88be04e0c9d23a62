#include "quickanswer/QuickAnswerConversationDirectory.h"

#include "history/HistoryStore.h"
#include "history/HistoryTimeline.h"
#include "providers/CodexAppServerBridge.h"
#include "providers/OutsideAgentSessionFiles.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerDispatchPreparer.h"
#include "runtime/AppPaths.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace ostrel {
namespace {

using Directory = QuickAnswerConversationDirectory;

// The delivery record's destination as stored: who answered and in which folder.
std::optional<QString> destinationWorkspace(const HistoryItem& item) {
    if (!item.quickAnswerDelivery) return std::nullopt;
    return item.quickAnswerDelivery->destination.workspacePath;
}

QList<HistoryItem> newestFirst(QList<HistoryItem> items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
    return items;
}

} // namespace

QList<Directory::RawConversation> Directory::rawConversations(const HistoryStore& historyStore) {
    return rawConversations(historyStore.items.get());
}

QList<Directory::RawConversation> Directory::rawConversations(const QList<HistoryItem>& items) {
    QList<RawConversation> out;
    QSet<QString> seen;
    for (const auto& row : HistoryStore::buildTimelineRows(items, HistoryItem::ItemType::qa, QString())) {
        const QAConversationGroup* group = row.group();
        if (!group || seen.contains(group->id)) continue;
        seen.insert(group->id);
        RawConversation raw;
        raw.conversationGroupID = group->id;
        raw.title = group->title();
        raw.lastActivity = group->latestTurn().timestamp;
        raw.turnCount = int(group->turns.size());
        raw.recordedProviderID = recordedProviderID(group->turns);
        for (const auto& item : newestFirst(group->turns)) {
            if (auto workspace = destinationWorkspace(item)) {
                raw.recordedWorkspacePath = workspace;
                break;
            }
        }
        out.append(std::move(raw));
    }
    return out;
}

std::optional<QuickAnswerProviderID> Directory::recordedProviderID(const QList<HistoryItem>& items) {
    for (const auto& item : newestFirst(items)) {
        if (item.quickAnswerDelivery) return item.quickAnswerDelivery->destination.providerID;
        if (item.quickAnswerContextEnvelope) {
            if (auto attribution =
                    QuickAnswerAnswerAttribution::fromScopedKey(item.quickAnswerContextEnvelope->answerModel))
                return attribution->selection.providerID;
        }
    }
    return std::nullopt;
}

std::optional<Directory::LiveConversation> Directory::currentLiveConversation() {
    auto& attention = QuickAnswerAttentionController::shared();
    const QString id = attention.qaConversationID();
    if (id.isEmpty()) return std::nullopt;
    const QuickAnswerConversationViewModel* viewModel = attention.conversationViewModel(id);
    if (!viewModel) return std::nullopt;
    // The open conversation's model answers for its group until the conversation store keeps one.
    return LiveConversation{id, id, viewModel->isStreaming.get(), false};
}

Directory::Environment Directory::Environment::standard(std::optional<LiveConversation> live) {
    auto bindings = std::make_shared<const QMap<QString, QuickAnswerConversationBinding>>(
        QuickAnswerConversationBindingStore::loadAll(UserDefaults::standard()));
    Environment environment;
    environment.binding = [bindings](const QString& id) -> std::optional<QuickAnswerConversationBinding> {
        const auto it = bindings->constFind(id);
        return it == bindings->cend() ? std::nullopt : std::optional(*it);
    };
    environment.isProviderEnabled = [](QuickAnswerProviderID provider) {
        return provider != QuickAnswerProviderID::ostrelBackend &&
               QuickAnswerProviderBridges::sharedBridge(provider) != nullptr;
    };
    environment.workspacePath = [bindings](QuickAnswerProviderID provider,
                                           const std::optional<QString>& id) -> std::optional<QString> {
        if (!id) return std::nullopt;
        const auto it = bindings->constFind(*id);
        const auto folder = quickAnswerWorkspaceURL(
            provider, *id, it == bindings->cend() ? std::nullopt : std::optional<QuickAnswerConversationBinding>(*it));
        return folder ? std::optional(displayPath(*folder)) : std::nullopt;
    };
    environment.live = std::move(live);
    return environment;
}

QuickAnswerDestinationEntry Directory::entry(const RawConversation& r, const Environment& environment) {
    using enum QuickAnswerDestinationAvailability;
    const auto binding = environment.binding ? environment.binding(r.conversationGroupID) : std::nullopt;
    std::optional<QuickAnswerProviderID> provider = binding ? std::optional(binding->providerID) : r.recordedProviderID;
    std::optional<QString> sessionID = binding ? trimmedNonEmpty(binding->threadID) : std::nullopt;

    QuickAnswerDestinationEntry e;
    e.conversationGroupID = r.conversationGroupID;
    e.title = r.title;
    e.lastActivity = r.lastActivity;
    e.turnCount = r.turnCount;
    if (!provider || *provider == QuickAnswerProviderID::ostrelBackend) {
        e.providerID = QuickAnswerProviderID::ostrelBackend;
        e.availability = notResumable;
        return e;
    }
    const QuickAnswerProviderID p = *provider;
    const bool enabled = environment.isProviderEnabled && environment.isProviderEnabled(p);
    std::optional<QString> liveSession;
    if (environment.live && environment.live->conversationGroupID == r.conversationGroupID) {
        const auto& live = *environment.live;
        e.availability = !enabled                  ? providerDisabled
                         : live.hasPendingApproval ? approvalPending
                         : live.isAnswering        ? busy
                                                   : liveIdle;
        liveSession = live.sessionID;
    } else {
        e.availability = !enabled ? providerDisabled : sessionID ? externalOwnerUnknown : notResumable;
    }
    if (binding && binding->workspacePath)
        e.workspacePath = binding->workspacePath;
    else if (r.recordedWorkspacePath)
        e.workspacePath = r.recordedWorkspacePath;
    else if (environment.workspacePath)
        e.workspacePath = environment.workspacePath(p, liveSession);
    e.providerID = p;
    e.providerSessionID = sessionID;
    return e;
}

QList<QuickAnswerDestinationEntry> Directory::entries(const QList<RawConversation>& conversations,
                                                      const Environment& environment) {
    QList<QuickAnswerDestinationEntry> out;
    out.reserve(conversations.size());
    for (const auto& raw : conversations) out.append(entry(raw, environment));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.lastActivity != b.lastActivity) return a.lastActivity > b.lastActivity;
        return a.conversationGroupID < b.conversationGroupID;
    });
    return out;
}

bool Directory::menuOrder(const QuickAnswerDestinationEntry& a, const QuickAnswerDestinationEntry& b) {
    if (a.isUsable() != b.isUsable()) return a.isUsable();
    if (a.lastActivity != b.lastActivity) return a.lastActivity > b.lastActivity;
    return a.conversationGroupID < b.conversationGroupID;
}

QList<QuickAnswerDestinationEntry> Directory::filter(const QList<QuickAnswerDestinationEntry>& entries,
                                                     const QString& query) {
    const QStringList tokens = query.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (tokens.isEmpty()) return entries;
    QList<QuickAnswerDestinationEntry> kept;
    for (const auto& e : entries) {
        const QString text =
            (e.title + u' ' + displayName(e.providerID) + u' ' + e.workspacePath.value_or(QString())).toLower();
        if (std::all_of(tokens.cbegin(), tokens.cend(), [&](const QString& t) { return text.contains(t); }))
            kept.append(e);
    }
    return kept;
}

Directory::Page Directory::page(const QList<QuickAnswerDestinationEntry>& entries, int index, int size) {
    Page page;
    page.pageSize = std::max(size, 1);
    page.totalCount = int(entries.size());
    page.pageCount = std::max((page.totalCount + page.pageSize - 1) / page.pageSize, 1);
    page.pageIndex = std::clamp(index, 0, page.pageCount - 1);
    const qsizetype start = qsizetype(page.pageIndex) * page.pageSize;
    const qsizetype end = std::min<qsizetype>(start + page.pageSize, page.totalCount);
    if (start < end) page.entries = entries.mid(start, end - start);
    return page;
}

QString Directory::displayPath(const QString& path) {
    return homeAbbreviatedPath(path, QDir::cleanPath(AppPaths::shared().home()));
}

std::optional<QString> Directory::providerWorkspace(QuickAnswerProviderID provider) {
    const QString root = AppPaths::shared().applicationSupport();
    switch (provider) {
    case QuickAnswerProviderID::ostrelBackend:
        return std::nullopt;
    case QuickAnswerProviderID::codex:
        return displayPath(CodexAppServerBridge::defaultWorkingDirectory());
    case QuickAnswerProviderID::claudeCode:
        return displayPath(root + QStringLiteral("/claude-quickanswer"));
    case QuickAnswerProviderID::cursor:
        return displayPath(root + QStringLiteral("/cursor"));
    }
    return std::nullopt;
}

} // namespace ostrel
