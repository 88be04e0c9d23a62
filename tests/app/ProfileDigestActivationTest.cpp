// The profile digest as the program runs it: the application becoming active starts one run of
// the shared coordinator on the GUI thread, with the program's own sign-in state, namespace
// context, desktop recogniser and backend client, and the program's end stops it.

#include "SignedOutCoordinator.h"
#include "account/NamespaceCoordinator.h"
#include "account/SupabaseManager.h"
#include "account/UserContext.h"
#include "app/AppDelegate.h"
#include "app/LiveLaunchServices.h"
#include "backend/BackendManager.h"
#include "history/HistoryStore.h"
#include "history/ProfileDigestCoordinator.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/ServiceRegistry.h"
#include "support/backend/FakeBackend.h"
#include "support/runtime/TestSupport.h"
#include "transport/BackendSessionProvider.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

const QString digestPath = QStringLiteral("/api/profile/digest");

// Outlives the tests: a held recognition may end on a pool thread after its test.
SimDesktop& digestDesktop() {
    static SimDesktop* d = new SimDesktop;
    return *d;
}

class ProfileDigestActivation : public ::testing::Test {
protected:
    void SetUp() override {
        clock = static_cast<ManualClock*>(&Clock::shared());
        digestDesktop().install();
        digestDesktop().clearEffects();
        auto& registry = ServiceRegistry::instance();
        registry.install<BackendManager>(std::make_shared<BackendManager>(
            std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok")), clock));
        registry.install<SupabaseManager>(std::make_shared<SupabaseManager>());
        drainMain();
        SupabaseManager::shared().isAuthenticated.set(true);
        installSignedOutCoordinator();
        signIn();
        delegate = std::make_unique<AppDelegate>(std::make_shared<LiveLaunchServices>());
    }
    void TearDown() override {
        digestDesktop().holdRecognitions(false);
        delegate.reset();
        drainMain();
    }

    // A new account's context becomes the current one.
    void signIn() {
        const Namespace ns = Namespace::user(QUuid::createUuid());
        history = std::make_shared<HistoryStore>(ns, nullptr, nullptr, clock);
        context = std::make_shared<UserContext>(ns, ++generation, nullptr, history);
        NamespaceCoordinator::shared().currentContext.set(context);
    }

    // Five transcripts, the newest with a stored screenshot in its folder.
    void addTranscripts() {
        for (int i = 0; i < 5; ++i) {
            HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript,
                                                 QStringLiteral("dictated %1").arg(i), clock->now().addSecs(i - 5));
            if (i == 4) {
                const QString folder = history->itemFolder(item.id);
                ASSERT_TRUE(QDir().mkpath(folder));
                ASSERT_FALSE(AtomicFileWriter::tryWrite(folder + QStringLiteral("/shot.png"), "nine byte"));
                SerializedDLMaterial shot;
                shot.kind = SerializedDLMaterial::Kind::screenshot;
                shot.filePath = QStringLiteral("shot.png");
                item.serializedMaterials = QList<SerializedDLMaterial>{shot};
            }
            history->addItem(item);
        }
    }
    int digestRequests() const {
        int n = 0;
        for (const FakeBackend::Request& r : backend.requests()) n += r.path() == digestPath;
        return n;
    }
    // The application becomes active; what it posts to the pools has been handed to the GUI thread.
    void activate() {
        delegate->applicationDidBecomeActive();
        ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(10)));
        drainMain();
    }
    static FakeBackend::Reply acknowledgement(const FakeBackend::Request& request) {
        return FakeBackend::Reply::envelope(200, QStringLiteral("ok"),
                                            QJsonObject{{"batch_id", request.json().value("batch_id")},
                                                        {"profile_summary", "Writes about birds."},
                                                        {"key_terms", QJsonArray{"herons"}}});
    }
    bool ticking() { return ProfileDigestCoordinator::shared().isTicking(); }

    ManualClock* clock = nullptr;
    FakeBackend backend;
    quint64 generation = 1;
    std::shared_ptr<HistoryStore> history;
    std::shared_ptr<UserContext> context;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(ProfileDigestActivation, ActivationsStartOneRunThatSendsThroughTheBackendClientAndAppliesTheReply) {
    addTranscripts();
    backend.enqueue(digestPath, FakeBackend::Reply::held());
    activate();
    activate();
    FakeBackend::Exchange* exchange = backend.waitForHeld();
    ASSERT_TRUE(exchange);
    activate(); // while the first run waits for its reply
    EXPECT_TRUE(ticking());
    EXPECT_EQ(digestRequests(), 1) << "one run at a time";
    EXPECT_EQ(exchange->request().header("Authorization").value_or(QByteArray()), QByteArray("Bearer tok"));
    const QJsonArray items = exchange->request().json().value("items").toArray();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items.last().toObject().value("polished_text").toString(), QStringLiteral("dictated 4"));
    // The screenshot went to the desktop's recogniser as the bytes the stored-file reader read.
    EXPECT_TRUE(digestDesktop().effects().contains(QStringLiteral("recognize 9 bytes")))
        << digestDesktop().effects().join(u'\n').toStdString();

    exchange->respond(acknowledgement(exchange->request()));
    ASSERT_TRUE(waitUntil([&] { return !ticking(); }));
    EXPECT_EQ(context->domainProfile()->profile->summary, QStringLiteral("Writes about birds."));
    EXPECT_EQ(digestRequests(), 1);
}

TEST_F(ProfileDigestActivation, TheGuiThreadStaysFreeWhileTheRunWaitsForItsRecognition) {
    addTranscripts();
    backend.setHandler([](const FakeBackend::Request& r) { return std::optional(acknowledgement(r)); });
    digestDesktop().holdRecognitions(true);
    activate();
    ASSERT_TRUE(waitUntil([] { return digestDesktop().heldRecognitionCount() == 1; }));
    bool ran = false;
    Executor::main()->post([&ran] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran; }));
    EXPECT_TRUE(ticking());
    EXPECT_EQ(digestRequests(), 0);

    digestDesktop().holdRecognitions(false);
    ASSERT_TRUE(waitUntil([&] { return !ticking(); }));
    EXPECT_EQ(digestRequests(), 1);
}

// The program's end with a run in flight: the request is aborted, or the recognition it waits
// for is the last thing it does; either way nothing is sent or stored afterwards, and a later
// activation starts nothing.
TEST_F(ProfileDigestActivation, TheProgramsEndStopsARunInFlight) {
    for (const bool atTheRequest : {true, false}) {
        SCOPED_TRACE(atTheRequest ? "waiting for the reply" : "waiting for the recognition");
        ServiceRegistry::instance().remove<ProfileDigestCoordinator>(); // a program of its own
        signIn();
        addTranscripts();
        backend.setHandler({});
        QPointer<FakeBackend::Exchange> exchange;
        if (atTheRequest) {
            backend.enqueue(digestPath, FakeBackend::Reply::held());
            activate();
            exchange = backend.waitForHeld(backend.heldCount() + 1);
            ASSERT_TRUE(exchange);
        } else {
            backend.setHandler([](const FakeBackend::Request& r) { return std::optional(acknowledgement(r)); });
            digestDesktop().holdRecognitions(true);
            activate();
            ASSERT_TRUE(waitUntil([] { return digestDesktop().heldRecognitionCount() == 1; }));
            // The engine finishes its image while the end waits.
            QTimer::singleShot(50, [] { digestDesktop().holdRecognitions(false); });
        }
        const int sent = digestRequests();
        ProfileDigestCoordinator::shared().end(std::chrono::seconds(1));
        EXPECT_FALSE(ticking());
        if (atTheRequest) {
            EXPECT_TRUE(waitUntil([&] { return !exchange; })) << "the request was aborted";
        }
        activate();
        drainMain();
        EXPECT_FALSE(ticking());
        EXPECT_EQ(digestRequests(), sent);
        EXPECT_TRUE(context->domainProfile()->profile->summary.isEmpty());
    }
}

} // namespace
} // namespace ostrel::test
