// The conversation directory: recorded groups from history items, the availability of each row,
// its workspace, ordering, the token filter, the pager and the home-relative display path.

#include "history/HistoryItem.h"
#include "quickanswer/QuickAnswerConversationDirectory.h"
#include "runtime/AppPaths.h"

#include <QJsonObject>
#include <gtest/gtest.h>

using namespace ostrel;
using Directory = QuickAnswerConversationDirectory;
using P = QuickAnswerProviderID;
using A = QuickAnswerDestinationAvailability;

namespace {

QDateTime at(int seconds) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC); }

HistoryItem turn(const QString& group, int seconds, const QString& question, std::optional<QJsonObject> destination,
                 std::optional<QString> answerModel = std::nullopt) {
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, question, at(seconds));
    QuickAnswerContextEnvelope envelope;
    envelope.conversationGroupId = group;
    envelope.answerModel = answerModel;
    item.quickAnswerContextEnvelope = envelope;
    if (destination) {
        QuickAnswerDeliveryRecord record;
        destination->insert(QStringLiteral("conversationGroupID"), group);
        destination->insert(QStringLiteral("conversationID"), group); // a stored destination always names one
        record.destination = QuickAnswerDeliveryRecord::Destination::fromJson(*destination);
        item.quickAnswerDelivery = record;
    }
    return item;
}

Directory::RawConversation raw(const QString& id, std::optional<P> provider, int seconds = 0) {
    return {id, id + QStringLiteral(" title"), at(seconds), 2, provider, std::nullopt};
}

Directory::Environment environment(QMap<QString, QuickAnswerConversationBinding> bindings = {},
                                   std::optional<Directory::LiveConversation> live = std::nullopt,
                                   std::set<P> enabled = {P::codex, P::claudeCode}) {
    Directory::Environment e;
    e.binding = [bindings](const QString& id) -> std::optional<QuickAnswerConversationBinding> {
        return bindings.contains(id) ? std::optional(bindings.value(id)) : std::nullopt;
    };
    e.isProviderEnabled = [enabled](P p) { return enabled.contains(p); };
    e.workspacePath = [](P, const std::optional<QString>& id) -> std::optional<QString> {
        return QStringLiteral("default:") + id.value_or(QStringLiteral("none"));
    };
    e.live = live;
    return e;
}

QuickAnswerConversationBinding binding(P provider, std::optional<QString> thread,
                                       std::optional<QString> workspace = std::nullopt) {
    QuickAnswerConversationBinding b;
    b.providerID = provider;
    b.threadID = thread;
    b.workspacePath = workspace;
    return b;
}

TEST(ConversationDirectory, RecordedGroupsTakeTheNewestProviderAndWorkspaceThatTellOne) {
    const QList<HistoryItem> items{
        // g1: the newest turn has no record and no usable model, so the older record decides.
        turn("g1", 30, "later", std::nullopt, QStringLiteral("ostrel_backend:x")),
        turn("g1", 10, "first", QJsonObject{{"providerID", "claude_code"}, {"workspacePath", "/w1"}}),
        // g2: known only by its answer model.
        turn("g2", 20, "other", std::nullopt, QStringLiteral(" codex:gpt-5:high ")),
        // g3: the backend answered.
        turn("g3", 5, "backend", QJsonObject{{"providerID", "ostrel_backend"}}),
    };
    const auto conversations = Directory::rawConversations(items);
    ASSERT_EQ(conversations.size(), 3);
    EXPECT_EQ(conversations[0], (Directory::RawConversation{"g1", "first", at(30), 2, P::claudeCode, "/w1"}));
    EXPECT_EQ(conversations[1].recordedProviderID, P::codex);
    EXPECT_FALSE(conversations[1].recordedWorkspacePath);
    EXPECT_EQ(conversations[2].recordedProviderID, P::ostrelBackend);

    const auto e = Directory::entry(conversations[2], environment());
    EXPECT_EQ(e.providerID, P::ostrelBackend);
    EXPECT_EQ(e.availability, A::notResumable);
    EXPECT_FALSE(e.workspacePath);
    EXPECT_FALSE(e.providerSessionID);
}

TEST(ConversationDirectory, AvailabilityOfEachRow) {
    const Directory::LiveConversation live{"live", "session-7", false, false};
    struct Case {
        const char* name;
        std::optional<QuickAnswerConversationBinding> binding;
        std::optional<P> recorded;
        std::optional<Directory::LiveConversation> live;
        std::set<P> enabled;
        A availability;
        std::optional<QString> sessionID;
    };
    const std::set<P> on{P::codex, P::claudeCode};
    const Case cases[] = {
        {"no provider at all", std::nullopt, std::nullopt, std::nullopt, on, A::notResumable, std::nullopt},
        {"recorded agent, no binding", std::nullopt, P::codex, std::nullopt, on, A::notResumable, std::nullopt},
        {"bound thread", binding(P::codex, " t1\n"), std::nullopt, std::nullopt, on, A::externalOwnerUnknown, "t1"},
        {"blank thread", binding(P::codex, "   "), std::nullopt, std::nullopt, on, A::notResumable, std::nullopt},
        {"binding wins over record",
         binding(P::claudeCode, "t"),
         P::ostrelBackend,
         std::nullopt,
         {P::codex},
         A::providerDisabled,
         "t"},
        {"live idle", std::nullopt, P::codex, live, on, A::liveIdle, std::nullopt},
        {"live answering", std::nullopt, P::codex, Directory::LiveConversation{"live", "s", true, false}, on, A::busy,
         std::nullopt},
        {"live approval beats answering", std::nullopt, P::codex, Directory::LiveConversation{"live", "s", true, true},
         on, A::approvalPending, std::nullopt},
        {"live but switched off", std::nullopt, P::cursor, Directory::LiveConversation{"live", "s", true, true}, on,
         A::providerDisabled, std::nullopt},
    };
    for (const auto& c : cases) {
        QMap<QString, QuickAnswerConversationBinding> bindings;
        if (c.binding) bindings.insert("live", *c.binding);
        const auto e = Directory::entry(raw("live", c.recorded), environment(bindings, c.live, c.enabled));
        EXPECT_EQ(e.availability, c.availability) << c.name;
        EXPECT_EQ(e.providerSessionID, c.sessionID) << c.name;
        EXPECT_FALSE(e.externalSession) << c.name;
    }
}

TEST(ConversationDirectory, WorkspaceComesFromBindingThenRecordThenProvider) {
    auto r = raw("g", P::codex);
    r.recordedWorkspacePath = "/recorded";
    EXPECT_EQ(Directory::entry(r, environment({{"g", binding(P::codex, "t", "/bound")}})).workspacePath, "/bound");
    EXPECT_EQ(Directory::entry(r, environment()).workspacePath, "/recorded");
    r.recordedWorkspacePath.reset();
    EXPECT_EQ(Directory::entry(r, environment()).workspacePath, "default:none");
    EXPECT_EQ(Directory::entry(r, environment({}, Directory::LiveConversation{"g", "s1", false, false})).workspacePath,
              "default:s1");
}

TEST(ConversationDirectory, SortingAndMenuOrder) {
    const auto env = environment();
    const auto sorted = Directory::entries({raw("b", P::codex, 1), raw("c", P::codex, 5), raw("a", P::codex, 1)}, env);
    QStringList ids;
    for (const auto& e : sorted) ids.append(e.conversationGroupID);
    EXPECT_EQ(ids, (QStringList{"c", "a", "b"}));

    QuickAnswerDestinationEntry usableOld{"z", "", P::codex, {}, {}, at(0), 0, A::resumable, {}};
    QuickAnswerDestinationEntry busyNew{"a", "", P::codex, {}, {}, at(9), 0, A::busy, {}};
    QuickAnswerDestinationEntry busyNewB = busyNew;
    busyNewB.conversationGroupID = "b";
    EXPECT_TRUE(Directory::menuOrder(usableOld, busyNew));
    EXPECT_FALSE(Directory::menuOrder(busyNew, usableOld));
    EXPECT_TRUE(Directory::menuOrder(busyNew, busyNewB));
    EXPECT_FALSE(Directory::menuOrder(busyNew, busyNew));
}

TEST(ConversationDirectory, FilterKeepsRowsHoldingEveryWord) {
    QuickAnswerDestinationEntry a{
        "1", "Fix the Build", P::claudeCode, {}, QStringLiteral("~/work/app"), at(0), 0, A::resumable, {}};
    QuickAnswerDestinationEntry b{"2", "Claude notes", P::codex, {}, std::nullopt, at(0), 0, A::resumable, {}};
    const QList<QuickAnswerDestinationEntry> all{a, b};
    auto ids = [&](const QString& query) {
        QStringList out;
        for (const auto& e : Directory::filter(all, query)) out.append(e.conversationGroupID);
        return out;
    };
    EXPECT_EQ(ids(" \t "), (QStringList{"1", "2"}));
    EXPECT_EQ(ids("WORK   claude"), QStringList{"1"}); // provider name and workspace count
    EXPECT_EQ(ids("claude"), (QStringList{"1", "2"}));
    EXPECT_EQ(ids("codex notes"), QStringList{"2"});
    EXPECT_TRUE(ids("claude missing").isEmpty());
}

TEST(ConversationDirectory, Pager) {
    QList<QuickAnswerDestinationEntry> entries;
    for (int i = 0; i < 25; ++i) entries.append({QString::number(i), "", P::codex, {}, {}, at(i), 0, A::resumable, {}});
    struct Case {
        qsizetype count;
        int index, size;
        int pageIndex, pageCount, pageSize;
        qsizetype shown;
        QString first;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1, 1, 0, {}},      {25, 7, 10, 2, 3, 10, 5, "20"},  {25, -4, 10, 0, 3, 10, 10, "0"},
        {25, 1, 25, 0, 1, 25, 25, "0"}, {20, 1, 10, 1, 2, 10, 10, "10"},
    };
    for (const auto& c : cases) {
        const auto page = Directory::page(entries.mid(0, c.count), c.index, c.size);
        EXPECT_EQ(page.pageIndex, c.pageIndex) << c.count << "/" << c.index;
        EXPECT_EQ(page.pageCount, c.pageCount) << c.count << "/" << c.index;
        EXPECT_EQ(page.pageSize, c.pageSize);
        EXPECT_EQ(page.totalCount, c.count);
        ASSERT_EQ(page.entries.size(), c.shown);
        if (c.shown) {
            EXPECT_EQ(page.entries.first().conversationGroupID, c.first);
        }
    }
}

TEST(ConversationDirectory, DisplayPathShortensOnlyTheHomeFolderItself) {
    const QString home = AppPaths::shared().home();
    const struct {
        QString path, shown;
    } cases[] = {
        {home, "~"},
        {home + "/work/app", "~/work/app"},
        {home + "2/work", home + "2/work"},
        {"/etc/hosts", "/etc/hosts"},
    };
    for (const auto& c : cases) EXPECT_EQ(Directory::displayPath(c.path), c.shown) << c.path.toStdString();
    EXPECT_FALSE(Directory::providerWorkspace(P::ostrelBackend));
    EXPECT_TRUE(Directory::providerWorkspace(P::codex)->endsWith("/codex-quickanswer"));
}

} // namespace
