#pragma once
// The rows of the destination menu for this application's own conversations: recorded ones from
// the history, joined with the conversation open right now and what is known of providers and
// bindings. Pure functions (only the standard environment snapshots the stored bindings); main
// thread.

#include "providers/QuickAnswerConversationBindingStore.h"
#include "quickanswer/QuickAnswerDestination.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

class HistoryStore;
struct HistoryItem;

class QuickAnswerConversationDirectory {
public:
    struct RawConversation {
        QString conversationGroupID;
        QString title;
        QDateTime lastActivity;
        int turnCount = 0;
        std::optional<QuickAnswerProviderID> recordedProviderID;
        std::optional<QString> recordedWorkspacePath;

        friend bool operator==(const RawConversation&, const RawConversation&) = default;
    };

    struct LiveConversation {
        QString conversationGroupID;
        QString sessionID;
        bool isAnswering = false;
        bool hasPendingApproval = false;

        friend bool operator==(const LiveConversation&, const LiveConversation&) = default;
    };

    struct Environment {
        std::function<std::optional<QuickAnswerConversationBinding>(const QString& groupID)> binding;
        std::function<bool(QuickAnswerProviderID)> isProviderEnabled;
        std::function<std::optional<QString>(QuickAnswerProviderID, const std::optional<QString>& conversationID)>
            workspacePath;
        std::optional<LiveConversation> live;

        // The stored bindings read once, under the binding store's lock.
        static Environment standard(std::optional<LiveConversation> live);
    };

    struct Page {
        QList<QuickAnswerDestinationEntry> entries;
        int pageIndex = 0;
        int pageCount = 1;
        int pageSize = 1;
        int totalCount = 0;

        friend bool operator==(const Page&, const Page&) = default;
    };

    QuickAnswerConversationDirectory() = delete;

    // One per conversation group of the timeline, newest first; a group seen twice counts once.
    static QList<RawConversation> rawConversations(const HistoryStore& historyStore);
    static QList<RawConversation> rawConversations(const QList<HistoryItem>& items);
    // The provider of the newest item that tells one: its delivery record's, else its answer model's.
    static std::optional<QuickAnswerProviderID> recordedProviderID(const QList<HistoryItem>& items);
    static std::optional<LiveConversation> currentLiveConversation();

    static QuickAnswerDestinationEntry entry(const RawConversation& conversation, const Environment& environment);
    // Newest first; equal dates by group id.
    static QList<QuickAnswerDestinationEntry> entries(const QList<RawConversation>& conversations,
                                                      const Environment& environment);
    // Usable rows first, then newest first, then the smaller group id.
    static bool menuOrder(const QuickAnswerDestinationEntry& a, const QuickAnswerDestinationEntry& b);
    // Every blank-separated word of the query, ignoring case, in title, provider or workspace.
    static QList<QuickAnswerDestinationEntry> filter(const QList<QuickAnswerDestinationEntry>& entries,
                                                     const QString& query);
    static Page page(const QList<QuickAnswerDestinationEntry>& entries, int index, int size);
    // The home folder shown as "~": only the folder itself or a path continuing with "/" below it.
    static QString displayPath(const QString& path);
    static std::optional<QString> providerWorkspace(QuickAnswerProviderID provider);
};

} // namespace ostrel
