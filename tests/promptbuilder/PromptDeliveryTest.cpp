// Built prompts handed to the pasteboard, to a command-line agent, and prepared for chat sites.

#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/sim/SimDesktop.h"
#include "promptbuilder/BrowserAdapter.h"
#include "promptbuilder/CLIAdapter.h"
#include "promptbuilder/ClipboardAdapter.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;
using Kind = ItemDeliveryStatus::Kind;

namespace {

ManualClock& clock() { return dynamic_cast<ManualClock&>(Clock::shared()); }

PromptMaterial material(const QString& id, const QString& name) {
    PromptMaterial m;
    m.id = id;
    m.name = name;
    return m;
}

QString writeFile(const QString& relative, qint64 size = 3) {
    const QString path = test::testRoot() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
    return path;
}

PromptTarget webTarget(const QString& label) {
    PromptTarget t;
    t.label = label;
    t.mode = TargetMode::web;
    t.adapterType = AdapterType::browser;
    return t;
}

QList<Kind> kinds(const DeliverySummary& s) {
    QList<Kind> out;
    for (const auto& i : s.items) out << i.status.kind;
    return out;
}

// ---- the pasteboard ----

TEST(ClipboardAdapterTest, ThePromptGoesOnThePasteboardWithAddressesAndSelectionsAndFilesAreLeftToTheUser) {
    DeliveryPayload payload;
    payload.promptText = QStringLiteral("editor text");
    payload.buildResult = T4BuildResult{};
    payload.buildResult->finalPrompt = QStringLiteral("Explain https://a.io/x");
    payload.target = PromptTarget::all().first();
    PromptMaterial known = material("1", "page");
    known.sourceType = "url";
    known.openURL = "https://a.io/x"; // already in the prompt
    PromptMaterial page = material("2", "docs");
    page.sourceType = "url";
    page.openURL = "https://b.io";
    PromptMaterial twice = page;
    twice.id = "3";
    PromptMaterial picked = material("4", "notes.md");
    picked.contextLabel = "File";
    picked.selectedTextFull = QList<QString>{"one", "two"};
    PromptMaterial windowWithURL = material("5", "tab");
    windowWithURL.sourceType = "window";
    windowWithURL.openURL = "https://c.io";
    PromptMaterial file = material("6", "report.pdf");
    file.fileURL = QUrl::fromLocalFile("/d/report.pdf");
    payload.materials = {known, page, twice, picked, windowWithURL, file};

    const DeliveryResult result = test::await(ClipboardAdapter().deliver(payload));
    EXPECT_EQ(Platform::shared().pasteboard().string(),
              QStringLiteral("Explain https://a.io/x\n\nReference URL: https://b.io"
                             "\n\n[File \u2014 notes.md]\none\n\n[File \u2014 notes.md]\ntwo"));
    ASSERT_TRUE(std::holds_alternative<DeliveryResult::PartialSuccess>(result.value));
    const DeliverySummary& s = *result.summary();
    EXPECT_EQ(s.message, "Prompt copied to clipboard");
    EXPECT_EQ(kinds(s),
              QList<Kind>({Kind::copiedToClipboard, Kind::inlinedInPrompt, Kind::inlinedInPrompt, Kind::inlinedInPrompt,
                           Kind::inlinedInPrompt, Kind::inlinedInPrompt, Kind::needsManualAction}));
    EXPECT_EQ(s.items.last().detail, "Drag to ChatGPT Desktop or paste manually");
    EXPECT_TRUE(test::await(ClipboardAdapter().availableInstances(payload.target)).isEmpty());

    // A pasteboard that refuses the text is never reported as copied.
    ServiceRegistry::instance().get<SimDesktop>()->setPasteboardWritesFail(true);
    EXPECT_TRUE(test::await(ClipboardAdapter().deliver(payload)).failureReason());
}

// ---- the command-line agent ----

class CLIDeliveryTest : public ::testing::Test {
protected:
    // A stand-in "opencode" on the search path, running `body` (a shell script).
    void standIn(const QByteArray& body) {
        const QString dir = test::testRoot() + "/bin";
        QDir().mkpath(dir);
        QFile script(dir + "/opencode");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n" + body + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", dir + ":/usr/bin:/bin");
        options.environment = env;
    }
    PromptTarget target(const QString& label) {
        PromptTarget t;
        t.label = label;
        t.adapterType = AdapterType::cli;
        return t;
    }
    // Runs the delivery, advancing the clock by `advance` once it waits for the agent.
    DeliveryResult run(const DeliveryPayload& payload, Clock::Duration advance = {}) {
        auto out = std::make_shared<std::optional<DeliveryResult>>();
        auto runner = [](QCoro::Task<DeliveryResult> task,
                         std::shared_ptr<std::optional<DeliveryResult>> o) -> QCoro::Task<void> {
            o->emplace(co_await std::move(task));
        };
        CLIAdapter adapter(options);
        auto task = runner(adapter.deliver(payload), out);
        if (advance > Clock::Duration::zero()) {
            // The agent is running once its time-out is armed.
            const std::size_t before = clock().pendingTimerCount();
            EXPECT_TRUE(test::waitUntil([&] { return clock().pendingTimerCount() > before || out->has_value(); }));
            clock().advance(advance);
            clock().advance(1s); // the kill after the polite signal
        }
        EXPECT_TRUE(test::waitUntil([&] { return out->has_value(); }));
        return out->value_or(DeliveryResult::failure("never finished"));
    }
    T4DeliveryManager::Options options;
};

TEST_F(CLIDeliveryTest, TheAgentGetsThePromptOnItsInputAndTheModelOnItsCommandLine) {
    standIn("read line; echo \"got $line with $*\"");
    DeliveryPayload payload;
    payload.promptText = "hello agent";
    payload.target = target("OpenCode (Claude)");
    const DeliveryResult done = run(payload);
    ASSERT_TRUE(std::holds_alternative<DeliveryResult::Success>(done.value));
    EXPECT_EQ(done.summary()->message, "Delivered to OpenCode successfully");
    EXPECT_EQ(kinds(*done.summary()), QList<Kind>({Kind::sent}));

    payload.materials = {material("1", "a.txt")};
    const DeliveryResult partial = run(payload);
    ASSERT_TRUE(std::holds_alternative<DeliveryResult::PartialSuccess>(partial.value));
    EXPECT_EQ(partial.summary()->items[1].detail, "Reference file path in prompt or use @file syntax");

    const auto direct = test::await(T4DeliveryManager::deliverViaCLI("hi", "opencode", options));
    EXPECT_EQ(direct.responseText, "got hi with run --model anthropic/claude-sonnet-4-20250514\n");

    // An answer that is not text still counts as delivered, without an answer.
    standIn("cat >/dev/null; printf 'ok\\377'");
    const auto binary = test::await(T4DeliveryManager::deliverViaCLI("hi", "opencode", options));
    EXPECT_TRUE(binary.success);
    EXPECT_FALSE(binary.responseText);
}

TEST_F(CLIDeliveryTest, AnAgentThatNeverReadsOrLeavesEarlyCannotHangTheDeliveryOrTheApp) {
    DeliveryPayload payload;
    payload.promptText = QString(1 << 20, 'p'); // more than a pipe holds
    payload.target = target("OpenCode");

    standIn("exec sleep 600");
    EXPECT_EQ(run(payload, 60s).failureReason(), "OpenCode execution timed out after 60s");

    standIn("echo 'no such model' >&2; exit 3");
    EXPECT_EQ(run(payload).failureReason(), "OpenCode failed: no such model\n");

    standIn("printf '\\377\\376' >&2; exit 1");
    EXPECT_EQ(run(payload).failureReason(), "OpenCode failed: Unknown error");

    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    bare.insert("PATH", test::testRoot() + "/nothing");
    options.environment = bare;
    EXPECT_EQ(run(payload).failureReason(), "OpenCode not found. Install from: https://opencode.ai");
}

TEST(CLIAdapterTest, TheCommandFollowsTheLabel) {
    const struct {
        const char* label;
        const char* command;
    } cases[] = {{"My OPENCODE claude", "opencode"}, {"Claude CLI", "claude"}, {"Aider", "opencode"}};
    for (const auto& c : cases) {
        PromptTarget t;
        t.label = c.label;
        EXPECT_EQ(CLIAdapter::command(t), c.command) << c.label;
    }
}

// ---- chat sites ----

TEST(SiteMaterialsTest, SiteKeysComeFromWebLabelsOnly) {
    EXPECT_EQ(BrowserAdapter::siteKey(webTarget("ChatGPT Web")), "chatgpt");
    EXPECT_EQ(BrowserAdapter::siteKey(webTarget("Grok")), "grok");
    EXPECT_FALSE(BrowserAdapter::siteKey(webTarget("chatgpt web")));
    PromptTarget desktop = webTarget("ChatGPT Web");
    desktop.mode = TargetMode::desktop;
    EXPECT_FALSE(BrowserAdapter::siteKey(desktop));
}

TEST(SiteMaterialsTest, LimitsApplyInOrderAndSkippedFilesAreNotedOnceAtTheEnd) {
    DeliveryPayload payload;
    payload.promptText = "Look";
    QList<PromptMaterial> materials;
    PromptMaterial big = material("big", "big.bin");
    big.fileURL = QUrl::fromLocalFile(writeFile("big.bin", 31 * 1048576));
    materials << big;
    for (int i = 0; i < 6; ++i) {
        PromptMaterial m = material(QString("f%1").arg(i), QString("f%1.txt").arg(i));
        m.fileURL = QUrl::fromLocalFile(writeFile(QString("f%1.txt").arg(i)));
        materials << m;
    }
    PromptMaterial gone = material("gone", "gone.txt");
    gone.fileURL = QUrl::fromLocalFile("/nowhere/gone.txt");
    materials << gone;
    payload.materials = materials;

    const auto claude = BrowserAdapter::prepareMaterials(payload, "claude", "D1");
    EXPECT_EQ(claude.uploads.size(), 5); // the big file used no room
    ASSERT_EQ(claude.skipped.size(), 2);
    EXPECT_EQ(claude.skipped[0], (BrowserAdapter::SkippedFile{"big.bin", "File too large (31.0 MB, max 30MB)"}));
    EXPECT_EQ(claude.skipped[1], (BrowserAdapter::SkippedFile{"f5.txt", "Exceeds 5 file limit"}));
    EXPECT_EQ(claude.prompt, QStringLiteral("Look\n\n---\n📎 The following files were not uploaded (platform limits):"
                                            "\n  • big.bin \u2014 File too large (31.0 MB, max 30MB)"
                                            "\n  • f5.txt \u2014 Exceeds 5 file limit"));

    // Images have their own count; types are compared lower-cased.
    DeliveryPayload pictures;
    for (int i = 0; i < 7; ++i) {
        const bool image = i < 6;
        PromptMaterial m = material(QString("p%1").arg(i), QString("p%1").arg(i) + (image ? ".PNG" : ".md"));
        m.fileURL = QUrl::fromLocalFile(writeFile(m.name));
        pictures.materials << m;
    }
    const auto chatgpt = BrowserAdapter::prepareMaterials(pictures, "chatgpt", "D2");
    EXPECT_EQ(chatgpt.uploads.size(), 6);
    ASSERT_EQ(chatgpt.skipped.size(), 1);
    EXPECT_EQ(chatgpt.skipped[0].reason, "Exceeds 5 image limit");
    PromptMaterial code = material("py", "x.py");
    code.fileURL = QUrl::fromLocalFile(writeFile("x.py"));
    pictures.materials = {code};
    EXPECT_EQ(BrowserAdapter::prepareMaterials(pictures, "grok", "D3").skipped.value(0).reason,
              "File type .py not supported");
    EXPECT_EQ(BrowserAdapter::prepareMaterials(pictures, "unknown", "D4").uploads.size(), 1);
}

TEST(SiteMaterialsTest, TextsAddressesAndFoldersGoIntoThePrompt) {
    DeliveryPayload payload;
    payload.promptText = "ignored";
    payload.buildResult = T4BuildResult{};
    payload.buildResult->finalPrompt = "See https://a.io";
    PromptMaterial known = material("1", "a");
    known.sourceType = "url";
    known.openURL = "https://a.io";
    PromptMaterial other = material("2", "b");
    other.sourceType = "window";
    other.openURL = "https://b.io";
    PromptMaterial both = material("3", "n.md");
    both.selectedTextFull = QList<QString>{"picked"};
    both.fileURL = QUrl::fromLocalFile(writeFile("n.md"));
    writeFile("app/src/main.py", 4096);
    writeFile("app/logo.png", 2000000);
    writeFile("app/.hidden", 10);
    PromptMaterial folder = material("4", "app");
    folder.fileURL = QUrl::fromLocalFile(test::testRoot() + "/app");
    payload.materials = {known, other, both, folder};

    const auto out = BrowserAdapter::prepareMaterials(payload, "claude", "D");
    EXPECT_EQ(out.prompt, QStringLiteral("See https://a.io\n\n[File \u2014 n.md]\npicked\n\n[Directory \u2014 app]\n"
                                         "📁 app/ (2 files, 1.9 MB)\n"
                                         "├── logo.png (1.9 MB)\n"
                                         "├── src/\n"
                                         "│   ├── main.py (1 lines, 4.0 KB)\n"
                                         "If you need to see a specific file's contents, please ask."));
    EXPECT_EQ(out.uploads.size(), 1);

    for (int i = 0; i < 50; ++i) writeFile(QString("many/f%1.bin").arg(i, 2, 10, QChar('0')));
    const QString listing = BrowserAdapter::directoryListing(QUrl::fromLocalFile(test::testRoot() + "/many"), 3, 50);
    EXPECT_TRUE(listing.endsWith("├── f49.bin (3 B)\n... (50+ files, listing truncated)\n"
                                 "If you need to see a specific file's contents, please ask."));
}

TEST(SiteMaterialsTest, SizesAndNamesAreWrittenSafely) {
    EXPECT_EQ(BrowserAdapter::formatFileSize(1023), "1023 B");
    EXPECT_EQ(BrowserAdapter::formatFileSize(1024), "1.0 KB");
    EXPECT_EQ(BrowserAdapter::formatFileSize(1048576), "1.0 MB");
    EXPECT_EQ(BrowserAdapter::sanitizedFileName(" a/b:c  d "), "a_b_c d");
    EXPECT_EQ(BrowserAdapter::sanitizedFileName("...rc"), "rc");
    EXPECT_EQ(BrowserAdapter::sanitizedFileName("   "), "attachment");
    EXPECT_EQ(BrowserAdapter::sanitizedFileName("../../etc"), "_.._etc");
    const QString longName = BrowserAdapter::sanitizedFileName(QString(150, 'n') + ".pdf");
    EXPECT_EQ(longName, QString(96, 'n') + ".pdf");
}

TEST(SiteMaterialsTest, UploadNamesAreLinksInTheDeliverysOwnFolderPerCard) {
    const QUrl file = QUrl::fromLocalFile(writeFile("x1.pdf"));
    DeliveryPayload payload;
    PromptMaterial first = material("res_001", "Quarterly report");
    first.fileURL = file;
    PromptMaterial second = material("../res_002", "Quarterly report"); // same name, another file
    second.fileURL = QUrl::fromLocalFile(writeFile("x2.pdf"));
    PromptMaterial same = material("res_003", "x1.pdf");
    same.fileURL = file;
    payload.materials = {first, second, same};

    const auto out = BrowserAdapter::prepareMaterials(payload, "deepseek", "D9");
    ASSERT_EQ(out.uploads.size(), 3);
    const QString root = AppPaths::shared().temporary() + "/ostrel_upload_names/D9/";
    EXPECT_EQ(out.uploads[0].toLocalFile(), root + "res_001/Quarterly report.pdf");
    EXPECT_TRUE(out.uploads[1].toLocalFile().startsWith(root));
    EXPECT_NE(out.uploads[0], out.uploads[1]);
    EXPECT_EQ(QFileInfo(out.uploads[0].toLocalFile()).symLinkTarget(), file.toLocalFile());
    EXPECT_EQ(QFileInfo(out.uploads[1].toLocalFile()).symLinkTarget(), second.fileURL->toLocalFile());
    EXPECT_EQ(out.uploads[2], file);
}

} // namespace
