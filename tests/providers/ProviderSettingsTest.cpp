// Provider identities, the stored provider choice and model defaults, the shared bridges, and
// what errors say about a provider's connection.

#include "providers/QuickAnswerProviderBridging.h"
#include "runtime/UserDefaults.h"
#include "support/providers/FakeProviderBridge.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ostrel;
using P = QuickAnswerProviderID;

namespace {

class ProviderSettings : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
};

} // namespace

TEST_F(ProviderSettings, TheStoredProviderListIsReadInOrderWithoutUnknownsOrRepeats) {
    struct Case {
        const char* name;
        std::optional<QVariant> stored;
        QList<P> configured;
        std::optional<P> preferred;
    };
    const QList<Case> cases = {
        {"unknown and repeated", QVariantList{"cursor", "banana", "codex", "cursor"}, {P::cursor, P::codex}, P::cursor},
        {"backend only", QVariantList{"ostrel_backend"}, {P::ostrelBackend}, std::nullopt},
        {"backend first",
         QVariantList{"ostrel_backend", "claude_code"},
         {P::ostrelBackend, P::claudeCode},
         P::claudeCode},
        {"a number", QVariant(qint64(3)), {}, std::nullopt},
        {"a non-string element", QVariantList{"codex", qint64(1)}, {}, std::nullopt},
        {"absent", std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.stored)
            defaults.set(QuickAnswerProviderChoice::answerProvidersKey, *c.stored);
        else
            defaults.removeObject(QuickAnswerProviderChoice::answerProvidersKey);
        EXPECT_EQ(QuickAnswerProviderChoice::configuredProviders(defaults), c.configured) << c.name;
        EXPECT_EQ(QuickAnswerProviderChoice::preferredAgentProvider(defaults), c.preferred) << c.name;
    }
}

TEST_F(ProviderSettings, SavingTheDefaultProviderNeverNamesTheBackend) {
    QuickAnswerProviderChoice::saveDefaultAnswerProvider(P::claudeCode, defaults);
    EXPECT_EQ(defaults.arrayForKey(QuickAnswerProviderChoice::answerProvidersKey), QVariantList{"claude_code"});
    QuickAnswerProviderChoice::saveDefaultAnswerProvider(P::ostrelBackend, defaults);
    EXPECT_EQ(defaults.arrayForKey(QuickAnswerProviderChoice::answerProvidersKey), QVariantList{});
    QuickAnswerProviderChoice::saveDefaultAnswerProvider(std::nullopt, defaults);
    EXPECT_EQ(defaults.arrayForKey(QuickAnswerProviderChoice::answerProvidersKey), QVariantList{});
}

TEST_F(ProviderSettings, ModelDefaultsAreTrimmedAndModesFallBackOnTheStoredModel) {
    EXPECT_EQ(QuickAnswerModelModes::load(P::codex, defaults), QuickAnswerModelMode::automatic);
    defaults.setString(QStringLiteral("settings.quickAnswer.codex.modelID"), QStringLiteral("  gpt-x \n"));
    EXPECT_EQ(QuickAnswerModelSelection::load(P::codex, defaults),
              (QuickAnswerModelSelection{P::codex, "gpt-x", "gpt-x", std::nullopt}));
    EXPECT_EQ(QuickAnswerModelModes::load(P::codex, defaults), QuickAnswerModelMode::manual);

    for (const auto& [word, mode] :
         std::vector<std::pair<const char*, QuickAnswerModelMode>>{{"follow", QuickAnswerModelMode::manual},
                                                                   {" automatic ", QuickAnswerModelMode::automatic},
                                                                   {"fixed", QuickAnswerModelMode::manual},
                                                                   {"sideways", QuickAnswerModelMode::manual}}) {
        defaults.setString(QStringLiteral("settings.quickAnswer.codex.modelMode"), QString::fromUtf8(word));
        EXPECT_EQ(QuickAnswerModelModes::load(P::codex, defaults), mode) << word;
    }

    defaults.setString(QStringLiteral("settings.quickAnswer.codex.modelID"), QStringLiteral("   "));
    EXPECT_FALSE(QuickAnswerModelSelection::load(P::codex, defaults));

    QuickAnswerModelSelection{P::claudeCode, " opus ", "Opus", QStringLiteral("high")}.save(defaults);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("settings.quickAnswer.claude_code.modelID")), " opus ")
        << "written as given";
    QuickAnswerModelSelection{P::claudeCode, "opus", "Opus", std::nullopt}.save(defaults);
    EXPECT_FALSE(defaults.object(QStringLiteral("settings.quickAnswer.claude_code.effort")));
    QuickAnswerModelModes::save(QuickAnswerModelMode::followProviderDefault, P::claudeCode, defaults);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("settings.quickAnswer.claude_code.modelMode")), "follow");

    const QVariantMap before = defaults.dictionaryRepresentation();
    QuickAnswerModelSelection{P::ostrelBackend, "m", "M", std::nullopt}.save(defaults);
    QuickAnswerModelModes::save(QuickAnswerModelMode::manual, P::ostrelBackend, defaults);
    EXPECT_EQ(defaults.dictionaryRepresentation(), before) << "the backend has no stored model";
    EXPECT_FALSE(QuickAnswerModelSelection::load(P::ostrelBackend, defaults));
}

TEST_F(ProviderSettings, OnlyEnabledProvidersHandOutTheirBridge) {
    EXPECT_TRUE(isEnabled(P::ostrelBackend, defaults));
    EXPECT_TRUE(isEnabled(P::codex, defaults));
    EXPECT_TRUE(isEnabled(P::claudeCode, defaults)) << "absent means on";
    EXPECT_FALSE(isEnabled(P::cursor, defaults));
    defaults.setBool(QuickAnswerProviderChoice::claudeCodeEnabledKey, false);
    EXPECT_FALSE(isEnabled(P::claudeCode, defaults));

    auto claude = std::make_shared<test::FakeProviderBridge>(P::claudeCode);
    QuickAnswerProviderBridges::install(P::claudeCode, claude);
    UserDefaults::standard().setBool(QuickAnswerProviderChoice::claudeCodeEnabledKey, false);
    EXPECT_FALSE(QuickAnswerProviderBridges::sharedBridge(P::claudeCode));
    UserDefaults::standard().removeObject(QuickAnswerProviderChoice::claudeCodeEnabledKey);
    EXPECT_EQ(QuickAnswerProviderBridges::sharedBridge(P::claudeCode), claude);
    EXPECT_FALSE(QuickAnswerProviderBridges::sharedBridge(P::ostrelBackend));
    QuickAnswerProviderBridges::install(P::claudeCode, nullptr);
}

TEST_F(ProviderSettings, AllBridgeOperationsReachEveryAgentBridgeMadeOnceOnDemand) {
    std::map<P, std::shared_ptr<test::FakeProviderBridge>> made;
    int creations = 0;
    for (const P provider : agentProviders)
        QuickAnswerProviderBridges::installFactory(provider, [&, provider] {
            ++creations;
            return made[provider] = std::make_shared<test::FakeProviderBridge>(provider);
        });
    ASSERT_TRUE(QuickAnswerProviderBridges::sharedBridge(P::codex));
    EXPECT_FALSE(QuickAnswerProviderBridges::sharedBridge(P::cursor)) << "switched off";
    EXPECT_EQ(creations, 1);

    QuickAnswerProviderBridges::cancelTurnInAllBridges(QStringLiteral("c1"));
    QuickAnswerProviderBridges::forgetConversationInAllBridges(QStringLiteral("c2"));
    QuickAnswerProviderBridges::shutdownAllBridges();
    EXPECT_EQ(creations, 3) << "switched-off and unused bridges are made too";
    for (const P provider : agentProviders) {
        EXPECT_EQ(made[provider]->cancelledConversations, QStringList{"c1"});
        EXPECT_EQ(made[provider]->forgottenConversations, QStringList{"c2"});
        EXPECT_EQ(made[provider]->shutdownCount, 1);
    }
    ASSERT_TRUE(QuickAnswerProviderBridges::sharedBridge(P::codex));
    EXPECT_EQ(creations, 3);
    for (const P provider : agentProviders) {
        QuickAnswerProviderBridges::install(provider, nullptr);
        QuickAnswerProviderBridges::installFactory(provider, nullptr);
    }
}

namespace {
class NotSignedIn : public QuickAnswerProviderErrorDescribing {
public:
    NotSignedIn() : QuickAnswerProviderErrorDescribing(QStringLiteral("not signed in")) {}
    QString messageKey() const override { return QStringLiteral("codex.error.notSignedIn"); }
    QString code() const override { return QStringLiteral("not_signed_in"); }
    std::optional<ProviderConnectionState> connectionState() const override {
        return ProviderConnectionState::of(ProviderConnectionState::Kind::notSignedIn);
    }
};
} // namespace

TEST(ProviderConnection, ErrorsBecomeConnectionStatesAndHints) {
    using K = ProviderConnectionState::Kind;
    EXPECT_EQ(ProviderConnectionState::fromError(
                  std::make_exception_ptr(QuickAnswerProviderRuntimeError::providerDisabled(P::cursor))),
              ProviderConnectionState::failed("provider_disabled"));
    EXPECT_EQ(ProviderConnectionState::fromError(std::make_exception_ptr(NotSignedIn())),
              ProviderConnectionState::of(K::notSignedIn));
    const QString longText(200, u'x');
    EXPECT_EQ(ProviderConnectionState::fromError(std::make_exception_ptr(Error(longText))),
              ProviderConnectionState::failed(longText.left(120)));

    EXPECT_EQ(ProviderConnectionState::failed("a"), ProviderConnectionState::failed("a"));
    EXPECT_NE(ProviderConnectionState::failed("a"), ProviderConnectionState::failed("b"));
    EXPECT_NE(ProviderConnectionState::of(K::detecting), ProviderConnectionState::of(K::connected));

    struct Case {
        P provider;
        K state;
        std::optional<QString> key;
    };
    for (const Case& c : QList<Case>{{P::claudeCode, K::connected, std::nullopt},
                                     {P::cursor, K::detecting, std::nullopt},
                                     {P::ostrelBackend, K::notInstalled, "codex.hint.install"},
                                     {P::codex, K::notSignedIn, "codex.hint.login"},
                                     {P::claudeCode, K::failed, "claude.hint.retry"},
                                     {P::cursor, K::noCompatibleModels, "cursor.hint.noCompatibleModels"}})
        EXPECT_EQ(hintKey(c.provider, ProviderConnectionState::of(c.state)), c.key)
            << toString(c.provider).toStdString();

    const QuickAnswerProviderRuntimeError disabled = QuickAnswerProviderRuntimeError::providerDisabled(P::codex);
    EXPECT_EQ(disabled.messageKey(), "provider.error.disabled");
    EXPECT_FALSE(disabled.connectionState());
    EXPECT_TRUE(disabled.localizedDescription().startsWith(QStringLiteral("This answerer is turned off")));
    EXPECT_EQ(disabled.provider(), P::codex);
    EXPECT_EQ(QuickAnswerProviderRuntimeError::providerDisabled(QStringLiteral("claude_code")).provider(),
              P::claudeCode);
    EXPECT_FALSE(QuickAnswerProviderRuntimeError::providerDisabled(QStringLiteral("newer")).provider());
}

TEST(ProviderWireValues, ProgressEventsAndApprovalRequestsKeepTheirJSONForm) {
    using E = QuickAnswerProgressEvent;
    const QList<E> events = {E::phase(QuickAnswerProgressPhase::writing),
                             E::tool("t1", QuickAnswerToolKind::fetch, QuickAnswerToolStatus::inProgress),
                             E::tool("t2", std::nullopt, std::nullopt), E::thinkingDelta("hmm"), E::heartbeat()};
    for (const E& e : events) EXPECT_EQ(E::fromJson(e.toJson()), e);
    EXPECT_EQ(events[0].toJson(), (QJsonObject{{"phase", QJsonObject{{"_0", "writing"}}}}));
    EXPECT_EQ(events[2].toJson(), (QJsonObject{{"tool", QJsonObject{{"id", "t2"}}}}));
    EXPECT_EQ(events[4].toJson(), (QJsonObject{{"heartbeat", QJsonObject{}}}));

    for (const QJsonObject& bad :
         {QJsonObject{}, QJsonObject{{"phase", QJsonObject{{"_0", "writing"}}}, {"heartbeat", QJsonObject{}}}}) {
        try {
            E::fromJson(bad);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.reason(), "Invalid number of keys found, expected one.");
        }
    }
    EXPECT_EQ(E::fromJson({{"phase", QJsonObject{{"_0", "writing"}}}, {"other", 1}}), events[0])
        << "only known names count";
    EXPECT_THROW(E::fromJson({{"phase", QJsonObject{{"_0", "dreaming"}}}}), DecodingError);
    EXPECT_THROW(E::fromJson({{"tool", QJsonObject{{"kind", "read"}}}}), DecodingError);

    const QuickAnswerApprovalRequest request =
        QuickAnswerApprovalRequest::fromJson({{"id", "a1"}, {"kind", "fileChange"}});
    EXPECT_EQ(request,
              (QuickAnswerApprovalRequest{"a1", QuickAnswerApprovalKind::fileChange, std::nullopt, std::nullopt}));
    EXPECT_EQ(request.toJson(), (QJsonObject{{"id", "a1"}, {"kind", "fileChange"}}));
    EXPECT_THROW(QuickAnswerApprovalRequest::fromJson({{"id", "a1"}, {"kind", "sudo"}}), DecodingError);

    const QuickAnswerAnswerAttribution attribution{{P::codex, "m", "M", std::nullopt}, QStringLiteral("asked")};
    EXPECT_EQ(QuickAnswerAnswerAttribution::fromJson(attribution.toJson()), attribution);
    EXPECT_FALSE(QuickAnswerAnswerAttribution{}.toJson().contains("reroutedFromModelID"));
}
