// The prompt builder panel's actions against the fake backend and a stand-in adapter: build
// then send, the fallback after an earlier build, an edit after a build, regeneration from a
// stored item, and the window listing.

#include "promptbuilder/PromptPanelActions.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "backend/T4BackendClient.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "support/backend/FakeBackend.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"
#include "transport/BackendSessionProvider.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ostrel;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::FakeBackend;

namespace {

ManualClock& clock() { return dynamic_cast<ManualClock&>(Clock::shared()); }

class HistoryContext final : public ActiveContext {
public:
    explicit HistoryContext(std::shared_ptr<HistoryStore> store) : ActiveContext(store->ns(), 3, u"history"_s) {
        history_ = std::move(store);
    }
};

QCoro::Task<SessionState> noSession() { co_return SessionState::missing(); }
QCoro::Task<NamespaceCoordinator::ContextPointer> signedOut(quint64 generation) {
    co_return std::make_shared<SignedOutContext>(generation);
}

// Records what it is asked to deliver; lists its windows after half a second on the manual clock.
class RecordingAdapter final : public DeliveryAdapter {
public:
    QList<DeliveryPayload> delivered;
    DeliveryResult result = DeliveryResult::success({u"Codex Terminal"_s, {}, u"Sent"_s});
    QList<TargetInstance> instances;
    QCoro::Task<DeliveryResult> deliver(DeliveryPayload payload) override {
        if (payload.onProgress) payload.onProgress(u"Pasting…"_s);
        delivered.append(payload);
        co_return result;
    }
    QCoro::Task<QList<TargetInstance>> availableInstances(PromptTarget) override {
        auto wait = clock().sleep(500ms, CancellationToken());
        co_await std::move(wait);
        // A copy: co_return would move the member out.
        QList<TargetInstance> listed = instances;
        co_return listed;
    }
};

TargetInstance window(const QString& name) {
    TargetInstance i;
    i.id = name;
    i.displayName = name;
    return i;
}

PromptTarget target(const char* label) {
    for (const PromptTarget& t : PromptTarget::all())
        if (t.label == QLatin1String(label)) return t;
    return {};
}

QJsonObject built(const QString& prompt) {
    return QJsonObject{
        {"session_id", "S"}, {"task_type", "code_review"}, {"final_prompt", prompt}, {"attachment_plan", QJsonArray{}}};
}

class PromptPanelActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        NamespaceCoordinator::Dependencies d;
        d.contextFactory = [](Namespace, quint64 generation, std::shared_ptr<SupabaseAuthClient>) {
            return signedOut(generation);
        };
        d.supabaseClientProvider = [] { return std::shared_ptr<SupabaseAuthClient>(); };
        d.sessionStateProvider = [] { return noSession(); };
        d.hasEverLoggedInProvider = [] { return false; };
        d.currentUserProvider = [] { return std::optional<AuthUser>(); };
        coordinator = std::make_unique<NamespaceCoordinator>(d);
        test::drainMain();
        store = std::make_shared<HistoryStore>(Namespace::user(QUuid::createUuid()));
        coordinator->currentContext.set(std::make_shared<HistoryContext>(store));
        UserDefaults::standard().setString(u"settings.lastSelectedTarget"_s, u"Codex Terminal"_s);
        UserDefaults::standard().setBool(u"settings.optimize.Codex Terminal"_s, true);
    }
    void TearDown() override {
        state.reset();
        test::drainMain();
        coordinator.reset();
    }

    PromptPanelState& open(const QString& text, QList<PromptMaterial> materials = {}) {
        PromptPanelState::Dependencies d;
        d.coordinator = coordinator.get();
        d.adapterFor = [this](const PromptTarget&) -> DeliveryAdapter& { return adapter; };
        d.openURL = [](const QUrl&) {};
        state = std::make_unique<PromptPanelState>(
            text, std::move(materials), item, [] {}, d);
        PromptPanelActions::Services services;
        services.build = [this](T4BuildRequest request, CancellationToken token) {
            return client.post<T4BuildResponseData>(u"/api/v1/prompt/build"_s, std::move(request), std::move(token));
        };
        services.refine = [this](T4CaptureBundle bundle, CancellationToken token) {
            return client.refine(std::move(bundle), std::move(token));
        };
        services.showQuotaError = [this](const MappedUserFacingError&) { ++quotaHints; };
        services.activateApplication = [] {};
        actions = PromptPanelActions::install(state.get(), services);
        state->prepareOnAppear();
        state->chooseTargetInstance(window(u"zsh"_s));
        return *state;
    }
    static std::optional<QString> clipboard() { return Platform::shared().pasteboard().string(); }
    bool waitIdle() {
        return test::waitUntil([this] { return !state->isBuildLoading() && !state->isRegenerating(); });
    }

    FakeBackend backend;
    std::shared_ptr<FixedBackendSessionProvider> provider =
        std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), u"tok"_s);
    T4BackendClient client{provider};
    std::unique_ptr<NamespaceCoordinator> coordinator;
    std::shared_ptr<HistoryStore> store;
    RecordingAdapter adapter;
    std::unique_ptr<PromptPanelState> state;
    PromptPanelActions* actions = nullptr;
    QUuid item = QUuid::createUuid();
    int quotaHints = 0;
};

TEST_F(PromptPanelActionsTest, ABuildCopiesTheFinalPromptAndASendDeliversIt) {
    PromptMaterial notes;
    notes.id = u"res_001"_s;
    notes.name = u"notes.txt"_s;
    notes.strategy = T4Strategy::selectedText;
    notes.selectedTextFull = QList<QString>{u"one"_s, u"two"_s, u"three"_s};
    PromptPanelState& s = open(u"Fix the cache"_s, {notes});
    backend.enqueue("/api/v1/prompt/build", FakeBackend::Reply::envelope(200, "ok", built(u"Final prompt"_s)));
    s.sendPrompt();
    EXPECT_TRUE(s.isBuildLoading());
    EXPECT_EQ(s.actionButtonTitle(), u"Building…"_s);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(s.step(), 2);
    EXPECT_EQ(clipboard(), u"Final prompt"_s);
    EXPECT_EQ(s.toast(), u"✓ Prompt built and copied to clipboard"_s);
    const QJsonObject body = backend.requests().at(0).json();
    EXPECT_EQ(body.value("refined_text").toString(), u"Fix the cache"_s);
    EXPECT_EQ(body.value("target_llm").toString(), u"Codex Terminal"_s);
    const QJsonObject resource = body.value("resources").toArray().at(0).toObject();
    EXPECT_EQ(resource.value("strategy").toString(), u"Selected Text"_s);
    EXPECT_EQ(resource.value("preprocessed_text").toString(), u"one\n\n---\n\ntwo\n\n---\n\nthree"_s);
    const QJsonArray artifacts = resource.value("artifacts").toArray();
    ASSERT_EQ(artifacts.size(), 3);
    EXPECT_EQ(artifacts.at(1).toObject().value("artifact_id").toString(), u"res_001_art_002"_s);
    EXPECT_EQ(artifacts.at(2).toObject().value("label").toString(), u"notes.txt - Selection 3"_s);

    // A send with optimise off delivers the held build.
    UserDefaults::standard().setBool(u"settings.optimize.Codex Terminal"_s, false);
    s.selectResultTarget(target("Codex Terminal"));
    s.sendPrompt();
    EXPECT_EQ(s.toast(), u"Sending to Codex Terminal…"_s);
    ASSERT_TRUE(test::waitUntil([&] { return !adapter.delivered.isEmpty(); }));
    test::drainMain();
    ASSERT_TRUE(adapter.delivered.first().buildResult);
    EXPECT_EQ(adapter.delivered.first().textToSend(), u"Final prompt"_s);
    EXPECT_EQ(adapter.delivered.first().targetInstance->displayName, u"zsh"_s);
    EXPECT_EQ(s.toast(), u"✓ Sent"_s);
    EXPECT_TRUE(s.lastDeliverySummary());
}

TEST_F(PromptPanelActionsTest, AFailedRebuildCopiesTheTextAndDropsTheEarlierBuild) {
    PromptPanelState& s = open(u"Fix the cache"_s);
    backend.enqueue("/api/v1/prompt/build", FakeBackend::Reply::envelope(200, "ok", built(u"First build"_s)));
    s.sendPrompt();
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(s.buildResult());

    backend.enqueue("/api/v1/prompt/build", FakeBackend::Reply::envelope(500, "down", QJsonValue::Undefined, 500));
    s.sendPrompt();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(clipboard(), u"Fix the cache"_s);
    EXPECT_EQ(s.toast(), u"⚠ Build failed — refined text copied instead"_s);
    EXPECT_EQ(s.step(), 2);
    // The result step shows the copied text, not the old prompt as if it had been built.
    EXPECT_FALSE(s.buildResult());
    EXPECT_NE(backend.requests().at(0).json().value("session_id"), backend.requests().at(1).json().value("session_id"));
}

TEST_F(PromptPanelActionsTest, AnEditAfterABuildIsWhatASendDelivers) {
    PromptPanelState& s = open(u"Fix the cache"_s);
    backend.enqueue("/api/v1/prompt/build", FakeBackend::Reply::envelope(200, "ok", built(u"Built"_s)));
    s.sendPrompt();
    ASSERT_TRUE(waitIdle());
    s.backToCompose();
    s.setText(u"Fix the cache, and the index"_s);
    EXPECT_FALSE(s.buildResult());

    UserDefaults::standard().setBool(u"settings.optimize.Codex Terminal"_s, false);
    s.selectResultTarget(target("Codex Terminal"));
    adapter.result = DeliveryResult::failure(u"Bridge not connected — open the browser"_s);
    s.sendPrompt();
    ASSERT_TRUE(test::waitUntil([&] { return !adapter.delivered.isEmpty(); }));
    test::drainMain();
    EXPECT_FALSE(adapter.delivered.first().buildResult);
    EXPECT_EQ(adapter.delivered.first().textToSend(), u"Fix the cache, and the index"_s);
    EXPECT_EQ(s.toast(), u"⚠ Bridge not connected — open the browser"_s);
    EXPECT_TRUE(s.showExtensionHint());
}

TEST_F(PromptPanelActionsTest, ACancelledBuildLeavesTheClipboardAndTheStep) {
    PromptPanelState& s = open(u"Fix the cache"_s);
    Platform::shared().pasteboard().clearContents();
    Platform::shared().pasteboard().setString(u"before"_s);
    FakeBackend::Reply slow = FakeBackend::Reply::envelope(200, "ok", built(u"Late"_s));
    slow.delay = 300ms;
    backend.enqueue("/api/v1/prompt/build", slow);
    s.sendPrompt();
    ASSERT_TRUE(test::waitUntil([&] { return backend.requests().size() == 1; }));
    s.cancelBuild();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(s.step(), 1);
    EXPECT_EQ(clipboard(), u"before"_s);
    EXPECT_FALSE(s.buildResult());
}

TEST_F(PromptPanelActionsTest, RegenerationReadsTheStoredRecordingByItsBareNameOnly) {
    const QString folder = store->itemFolder(item);
    QDir().mkpath(folder);
    QFile audio(folder + u"/audio.wav"_s);
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write("RIFF");
    audio.close();
    T4LocalResourceCandidate code;
    code.id = u"res_001"_s;
    code.sourceName = u"main.cpp"_s;
    T4LocalResourceCandidate region;
    region.id = u"res_002"_s;
    region.sourceName = u"Region"_s;
    region.sourceType = T4SourceType::screenRegion;
    T4LocalResourceCandidate other;
    other.id = u"res_003"_s;
    other.sourceName = u"other.txt"_s;
    T4RefineContext context{u"R-1"_s, {u"t"_s}, {code, region, other}};
    // The history's queue is held by a copy from a pipe, so the context is still waiting to be
    // written when regeneration starts; it is read as saved all the same.
    const QString held = QDir(AppPaths::shared().temporary()).filePath(u"held"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(held).constData(), 0600), 0);
    store->writeItemFiles(QUuid::createUuid(), {{u"held.bin"_s, {}, held}});
    store->saveRefineContext(context, item);
    HistoryItem h = HistoryItem::make(HistoryItem::ItemType::prompt, u"old"_s, Clock::shared().now());
    h.id = item;
    h.audioFilePath = u"audio.wav"_s;
    store->addItem(h);
    std::thread release([held] {
        std::this_thread::sleep_for(200ms);
        const int fd = ::open(QFile::encodeName(held).constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });

    PromptPanelState& s = open(u"old"_s, {PromptMaterial()});
    backend.enqueue(
        "/api/v1/prompt/refine",
        FakeBackend::Reply::envelope(200, "ok",
                                     QJsonObject{{"session_id", "R-1"},
                                                 {"refined_text", "New request"},
                                                 {"references", QJsonArray{QJsonObject{{"original_phrase", "this"},
                                                                                       {"corrected_phrase", "this"},
                                                                                       {"corrections", QJsonArray{}},
                                                                                       {"resource_id", "res_001"}}}}}));
    s.regenerate();
    release.join();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(s.toast(), u"✓ Regenerated"_s);
    EXPECT_EQ(s.text(), u"New request"_s);
    ASSERT_EQ(s.materials().size(), 2); // the referenced one and the region capture
    EXPECT_EQ(s.materials().at(0).id, u"res_001"_s);
    EXPECT_EQ(s.materials().at(1).id, u"res_002"_s);
    EXPECT_EQ(backend.requests().at(0).json().value("session_id").toString(), u"R-1"_s);
    EXPECT_EQ(store->items.get().first().text, u"New request"_s);

    // A stored name that leads out of the item's folder is not read.
    QFile outside(store->historyBaseDir() + u"/secret.wav"_s);
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("RIFF");
    outside.close();
    QList<HistoryItem> items = store->items.get();
    items.first().audioFilePath = u"../secret.wav"_s;
    store->items.set(items);
    s.regenerate();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(s.toast(), u"⚠ Audio file not found"_s);
    EXPECT_EQ(backend.requests().size(), 1);
}

// What stands in place of the item's recording or refine context is not sent: a link (to a file
// or in place of the item's folder) is not followed, and a FIFO, which nobody writes to, or a file
// over its bound is refused at once. The regeneration says which is missing, in a second.
TEST_F(PromptPanelActionsTest, RegenerationSendsNothingBehindALinkAndIsNotHeldByAFifo) {
    const QString folder = store->itemFolder(item);
    const QString outside = QDir(AppPaths::shared().home()).filePath(u"elsewhere"_s);
    const auto put = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    };
    const auto fifo = [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; };
    const auto big = [](const QString& path, qint64 size) {
        QFile file(path); // sparse
        return file.open(QIODevice::WriteOnly) && file.resize(size);
    };
    const struct {
        const char* name;
        std::function<bool(const QString& audio, const QString& context)> arrange;
        QString toast;
    } cases[] = {
        {"the recording a link to another file",
         [&](const QString& audio, const QString&) {
             QFile::remove(audio);
             return QFile::link(outside + u"/audio.wav"_s, audio);
         },
         u"⚠ Audio file not found"_s},
        {"the item's folder a link",
         [&](const QString&, const QString&) {
             QDir(folder).removeRecursively();
             return QFile::link(outside, folder);
         },
         u"⚠ Audio file not found"_s},
        {"the recording a FIFO",
         [&](const QString& audio, const QString&) { return QFile::remove(audio) && fifo(audio); },
         u"⚠ Audio file not found"_s},
        {"the recording over its bound",
         [&](const QString& audio, const QString&) { return big(audio, HistoryStore::kMaxRecordingBytes + 1); },
         u"⚠ Audio file not found"_s},
        {"the refine context a FIFO",
         [&](const QString&, const QString& context) { return QFile::remove(context) && fifo(context); },
         u"⚠ Refine context not found"_s},
        {"the refine context over its bound",
         [&](const QString&, const QString& context) { return big(context, HistoryStore::kMaxItemRecordBytes + 1); },
         u"⚠ Refine context not found"_s},
    };
    HistoryItem h = HistoryItem::make(HistoryItem::ItemType::prompt, u"old"_s, Clock::shared().now());
    h.id = item;
    h.audioFilePath = u"audio.wav"_s;
    store->addItem(h);
    PromptPanelState& s = open(u"old"_s, {PromptMaterial()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(outside + u"/audio.wav"_s);
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        put(folder + u"/audio.wav"_s, "RIFF-ours");
        put(outside + u"/audio.wav"_s, "RIFF-theirs");
        put(outside + u"/refine_context.json"_s,
            R"({"sessionId": "theirs", "timeline": [], "availableResources": []})");
        store->saveRefineContext(T4RefineContext{u"R-1"_s, {}, {}}, item);
        ASSERT_TRUE(store->flushIndex());
        ASSERT_TRUE(c.arrange(folder + u"/audio.wav"_s, folder + u"/refine_context.json"_s));
        s.regenerate();
        ASSERT_TRUE(s.isRegenerating());
        EXPECT_TRUE(test::waitUntil([&] { return !s.isRegenerating(); }, 1000ms));
        EXPECT_EQ(s.toast(), c.toast);
    }
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(PromptPanelActionsTest, AWindowListingThatEndsAfterATargetChangeIsDropped) {
    adapter.instances = {window(u"codex — repo"_s)};
    PromptPanelState& s = open(u"x"_s);
    s.selectTarget(target("Codex Terminal")); // no window now
    s.sendPrompt();                           // asks for one and lists the windows
    EXPECT_EQ(s.toast(), u"Please select a target window first"_s);
    s.selectTarget(target("Claude Code CLI"));
    clock().advance(1s);
    EXPECT_FALSE(s.showWindowPicker());

    s.openWindowPicker();
    clock().advance(1s);
    ASSERT_TRUE(s.showWindowPicker());
    EXPECT_EQ(s.windowPickerTitle(), u"Select Claude Code CLI Window"_s);
    EXPECT_EQ(s.windowPickerInstances().size(), 1);
    s.chooseTargetInstance(s.windowPickerInstances().first());
    EXPECT_FALSE(s.showWindowPicker());
    EXPECT_EQ(s.toast(), u"✓ Target: codex — repo"_s);
    EXPECT_EQ(UserDefaults::standard().stringForKey(u"settings.targetWindow.Claude Code CLI"_s), u"codex — repo"_s);
    EXPECT_EQ(s.windowPickerEmptyTexts().first, u"No Claude Code windows found"_s);
}

} // namespace
