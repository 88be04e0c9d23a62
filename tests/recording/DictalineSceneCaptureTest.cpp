#include "recording/DictalineSceneCapture.h"

#include "runtime/AppPaths.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace ostrel {
namespace {

using Reason = DictalineFrame::Reason;

DictalineFrame frame(Reason reason, std::optional<QString> shot = std::nullopt,
                     std::optional<QString> selection = std::nullopt) {
    DictalineFrame f;
    f.reason = reason;
    f.screenshotBase64 = std::move(shot);
    f.selectedText = std::move(selection);
    return f;
}

// Answers a scripted text (or failure) and notes each file it was asked to read, and whether
// that file held the decoded screenshot at the time.
class ScriptedRecognizer : public DictalineOCRRecognizing {
public:
    QString answer;
    bool fails = false;
    QStringList paths;
    QList<QByteArray> contents;

    QCoro::Task<QString> recognizeText(QString path) override {
        paths << path;
        QFile file(path);
        contents << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        if (fails) throw std::runtime_error("recognition failed");
        co_return answer;
    }
    QCoro::Task<QString> recognizeImageData(QByteArray) override { co_return answer; }
};

const QString kShot = QStringLiteral("aGVsbG8="); // "hello"

TEST(DictalineSceneCapture, ChoosesTheSceneFrame) {
    struct Case {
        const char* name;
        QList<DictalineFrame> frames;
        std::optional<qsizetype> chosen;
    };
    const std::vector<Case> cases = {
        {"a start frame before others", {frame(Reason::windowChange, kShot), frame(Reason::start)}, 1},
        {"a start frame with a screenshot first", {frame(Reason::start), frame(Reason::start, kShot)}, 1},
        {"any frame with a screenshot", {frame(Reason::windowChange, QString("")), frame(Reason::end, kShot)}, 1},
        {"the first frame", {frame(Reason::end), frame(Reason::windowChange)}, 0},
        {"no frames", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<DictalineFrame> chosen = DictalineSceneCapture::sceneFrame(c.frames);
        ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.name;
        if (chosen) {
            EXPECT_EQ(chosen->reason, c.frames[*c.chosen].reason) << c.name;
            EXPECT_EQ(chosen->screenshotBase64, c.frames[*c.chosen].screenshotBase64) << c.name;
        }
    }
}

// Reads the start of a long text only, as an engine that stops early does: whole lines until
// the characters asked for are there.
class StartReadingRecognizer : public DictalineOCRRecognizing {
public:
    QString whole;
    QList<qsizetype> asked;
    QList<CancellationToken> tokens;
    QList<QImage> pictures;

    QCoro::Task<QString> recognizeLeadingImage(QImage picture, qsizetype characters, CancellationToken token,
                                               CancellationToken finish) override {
        pictures << picture;
        auto reading = recognizeLeadingText(QString(), characters, std::move(token), std::move(finish));
        co_return co_await std::move(reading);
    }

    QCoro::Task<QString> recognizeText(QString) override { co_return whole; }
    QCoro::Task<QString> recognizeImageData(QByteArray) override { co_return whole; }
    QCoro::Task<QString> recognizeLeadingText(QString, qsizetype characters, CancellationToken token,
                                              CancellationToken) override {
        asked << characters;
        tokens << token;
        QStringList lines;
        qsizetype count = 0;
        for (const QString& line : whole.split(u'\n')) {
            if (count >= characters) break;
            count += (lines.isEmpty() ? 0 : 1) + line.size();
            lines << line;
        }
        co_return lines.join(u'\n');
    }
};

// The scene's screen text is read only as far as the request keeps it, and that part is all
// there; the capture's cancellation reaches the recognition.
TEST(DictalineSceneCapture, ReadsOnlyTheStartOfTheScreenTextTheRequestKeeps) {
    StartReadingRecognizer recognizer;
    QStringList lines;
    for (int i = 0; i < 120; ++i) lines << QStringLiteral("%1 the quarterly report lists owners and dates").arg(i);
    recognizer.whole = lines.join(u'\n');
    CancellationToken token;
    const auto inputs =
        test::await(DictalineSceneCapture::captureInputs({frame(Reason::start, kShot)}, recognizer, token));
    ASSERT_EQ(recognizer.asked.size(), 1);
    EXPECT_LT(recognizer.asked[0], recognizer.whole.size());
    ASSERT_TRUE(inputs.screenOcrText);
    EXPECT_LT(inputs.screenOcrText->size(), recognizer.whole.size());
    const auto kept = DictalineContext::make(std::nullopt, inputs.screenOcrText, std::nullopt, std::nullopt);
    const auto wholeKept = DictalineContext::make(std::nullopt, recognizer.whole, std::nullopt, std::nullopt);
    ASSERT_TRUE(kept && wholeKept);
    EXPECT_EQ(kept->screenOcrText, wholeKept->screenOcrText);
    EXPECT_EQ(kept->screenOcrText->size(), DictalineContext::screenOcrTextLimit);
    EXPECT_FALSE(recognizer.tokens[0].isCancelled());
    token.cancel();
    EXPECT_TRUE(recognizer.tokens[0].isCancelled());
}

// The chosen frame's window picture, when there is one, is read in place of its screenshot's
// smaller, compressed copy: no file is written for it.
TEST(DictalineSceneCapture, ReadsTheChosenFramesPictureWhenItHasOne) {
    StartReadingRecognizer recognizer;
    recognizer.whole = QStringLiteral("Quarterly report");
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    DictalineFrame start = frame(Reason::start, kShot);
    start.id = QStringLiteral("START");
    DictalineFrame later = frame(Reason::windowChange, kShot);
    later.id = QStringLiteral("LATER");
    const QDir temporary(AppPaths::shared().temporary());
    const QStringList before = temporary.entryList(QDir::Files);
    const auto inputs = test::await(DictalineSceneCapture::captureInputs(
        {later, start}, recognizer, {},
        {{QStringLiteral("START"), picture}, {QStringLiteral("LATER"), QImage(8, 8, QImage::Format_RGB32)}}));
    EXPECT_EQ(inputs.screenOcrText, QStringLiteral("Quarterly report"));
    ASSERT_EQ(recognizer.pictures.size(), 1);
    EXPECT_EQ(recognizer.pictures[0], picture);
    EXPECT_EQ(recognizer.asked, QList<qsizetype>{DictalineSceneCapture::kSceneTextCharacters});
    EXPECT_EQ(temporary.entryList(QDir::Files), before);
}

TEST(DictalineSceneCapture, ReadsTheScreenshotFromAPrivateFileItRemoves) {
    ScriptedRecognizer recognizer;
    recognizer.answer = QStringLiteral("  Quarterly report\n");
    const auto inputs =
        test::await(DictalineSceneCapture::captureInputs({frame(Reason::windowChange, QStringLiteral("eA==")),
                                                          frame(Reason::start, kShot, QStringLiteral(" the plan \n"))},
                                                         recognizer));
    EXPECT_EQ(inputs.screenOcrText, QStringLiteral("Quarterly report"));
    EXPECT_EQ(inputs.selectedText, QStringLiteral("the plan"));
    ASSERT_EQ(recognizer.paths.size(), 1);
    EXPECT_EQ(recognizer.contents[0], "hello");
    const QFileInfo file(recognizer.paths[0]);
    EXPECT_EQ(file.absolutePath(), QDir(AppPaths::shared().temporary()).absolutePath());
    EXPECT_TRUE(file.fileName().startsWith("ostrel-scene-") && file.fileName().endsWith(".jpg"));
    EXPECT_FALSE(QFile::exists(recognizer.paths[0]));
}

// Holds what is posted to it until the test runs it on its own thread.
class HeldExecutor final : public Executor {
public:
    bool post(std::function<void()> fn) override {
        jobs.push_back(std::move(fn));
        return true;
    }
    bool isCurrent() const override { return false; }
    void runAll() {
        while (!jobs.empty()) {
            auto fn = std::move(jobs.front());
            jobs.pop_front();
            fn();
        }
    }
    std::deque<std::function<void()>> jobs;
};

// The caller is the GUI thread at a turn's press: the picture's file is made and removed on the
// executor given, never on the calling thread.
TEST(DictalineSceneCapture, TheScreenshotFileIsMadeAndRemovedOffTheCallingThread) {
    ScriptedRecognizer recognizer;
    recognizer.answer = QStringLiteral("Agenda");
    const auto files = std::make_shared<HeldExecutor>();
    const QDir temporary(AppPaths::shared().temporary());
    const QStringList before = temporary.entryList(QDir::Files);
    std::optional<std::optional<QString>> text;
    auto read = [&]() -> QCoro::Task<void> {
        auto recognition = DictalineSceneCapture::recognizeScreenshot(kShot, recognizer, files);
        text = co_await std::move(recognition);
    };
    auto task = read();
    EXPECT_EQ(temporary.entryList(QDir::Files), before) << "the calling thread wrote the file";
    EXPECT_TRUE(recognizer.paths.isEmpty());
    ASSERT_EQ(files->jobs.size(), 1u);
    files->runAll();
    test::drainMain();
    ASSERT_EQ(recognizer.paths.size(), 1);
    EXPECT_EQ(recognizer.contents[0], "hello");
    EXPECT_TRUE(QFile::exists(recognizer.paths[0])) << "removed on the calling thread";
    EXPECT_FALSE(text.has_value());
    ASSERT_EQ(files->jobs.size(), 1u);
    files->runAll();
    test::drainMain();
    EXPECT_FALSE(QFile::exists(recognizer.paths[0]));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, QStringLiteral("Agenda"));
}

TEST(DictalineSceneCapture, WhatGivesNoText) {
    struct Case {
        const char* name;
        DictalineFrame frame;
        QString answer;
        bool fails;
        int recognitions;
        std::optional<QString> selection;
    };
    const std::vector<Case> cases = {
        {"no screenshot", frame(Reason::start, std::nullopt, QStringLiteral("x")), "text", false, 0,
         QStringLiteral("x")},
        {"a blank selection", frame(Reason::start, std::nullopt, QStringLiteral("  \n")), "", false, 0, std::nullopt},
        {"not Base64", frame(Reason::start, QStringLiteral("not base64!"), QStringLiteral("x")), "text", false, 0,
         QStringLiteral("x")},
        {"Base64 of nothing", frame(Reason::start, QStringLiteral("===="), std::nullopt), "text", false, 0,
         std::nullopt},
        {"only white space read", frame(Reason::start, kShot), " \n\t", false, 1, std::nullopt},
        {"a failed recognition", frame(Reason::start, kShot, QStringLiteral("x")), "", true, 1, QStringLiteral("x")},
    };
    for (const Case& c : cases) {
        ScriptedRecognizer recognizer;
        recognizer.answer = c.answer;
        recognizer.fails = c.fails;
        const auto inputs = test::await(DictalineSceneCapture::captureInputs({c.frame}, recognizer));
        EXPECT_EQ(inputs.screenOcrText, std::nullopt) << c.name;
        EXPECT_EQ(inputs.selectedText, c.selection) << c.name;
        EXPECT_EQ(recognizer.paths.size(), c.recognitions) << c.name;
        for (const QString& path : recognizer.paths) EXPECT_FALSE(QFile::exists(path)) << c.name;
        EXPECT_TRUE(QDir(AppPaths::shared().temporary()).entryList(QDir::Files).isEmpty()) << c.name;
    }
}

TEST(DictalineSceneCapture, TextTests) {
    using DictalineSceneCapture::hasSceneText;
    using DictalineSceneCapture::hasText;
    EXPECT_FALSE(hasText({}));
    EXPECT_FALSE(hasText({QString(""), QString("")}));
    EXPECT_TRUE(hasText({std::nullopt, QStringLiteral("a")}));
    EXPECT_FALSE(hasSceneText(std::nullopt));
    DictalineContext context;
    EXPECT_FALSE(hasSceneText(context));
    context.screenOcrText = QStringLiteral("b");
    EXPECT_TRUE(hasSceneText(context));
}

} // namespace
} // namespace ostrel
