#include "capture/SelectedTextReader.h"

#include "capture/SelectionStrategy.h"
#include "capture/SelectionStrategyRegistry.h"
#include "foundation/AppLogger.h"
#include "foundation/Sha256.h"
#include "foundation/UIFreezeDiagnostics.h"
#include "platform/Automation.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/AsyncChannel.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"

#include <memory>

namespace ostrel {

namespace {

const QString kSource = QStringLiteral("SelectedTextReader");

std::optional<QString> bundleIDOf(qint32 pid) {
    for (const RunningApplication& app : Platform::shared().workspace().runningApplications())
        if (app.processIdentifier == pid) {
            if (app.bundleIdentifier.isEmpty()) return std::nullopt;
            return app.bundleIdentifier;
        }
    return std::nullopt;
}

template <typename Row>
const Row* matching(const std::vector<Row>& rows, const std::optional<QString>& bundleID) {
    if (!bundleID) return nullptr;
    const QString lower = bundleID->toLower();
    for (const Row& row : rows)
        if (lower.contains(row.pattern)) return &row;
    return nullptr;
}

bool isNullAnswer(const QString& text) {
    return text == QStringLiteral("missing value") || text == QStringLiteral("\u00abclass \u00bb");
}

// One read's state, carried from step to step.
struct Read {
    qint32 pid = 0;
    std::optional<QString> bundleID;
    QString outer;
    std::function<void(std::optional<QString>)> completion;

    void hit(const QString& method, const QString& text) {
        AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::selectedTextCaptured,
                                {{QStringLiteral("target_app"), bundleID.value_or(QStringLiteral("unknown"))},
                                 {QStringLiteral("method"), method},
                                 {QStringLiteral("text_length"), qint64(text.size())}});
        UIFreezeDiagnostics::endOperation(outer, QStringLiteral("hit_") + method);
        completion(text);
    }
    void miss() {
        AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::selectedTextMissed,
                                {{QStringLiteral("target_app"), bundleID.value_or(QStringLiteral("unknown"))}});
        UIFreezeDiagnostics::endOperation(outer, QStringLiteral("miss"));
        completion(std::nullopt);
    }
};

// Runs the scripts one after the other until one prints something; `next` gets the answer on
// the GUI thread.
void runScripts(const std::shared_ptr<Read>& read, QStringList scripts, AutomationPurpose purpose,
                const QString& category, bool nullFilter, std::function<void(std::optional<QString>)> next) {
    if (scripts.isEmpty()) {
        next(std::nullopt);
        return;
    }
    const QString script = scripts.takeFirst();
    const QString op = UIFreezeDiagnostics::beginOperation(category, QStringLiteral("osascript_get_selection"), kSource,
                                                           read->bundleID.value_or(QString()), read->pid,
                                                           {{QStringLiteral("script_hash"), sha256Hex(script)}});
    Platform::shared().automation().runScript(
        AutomationScript{purpose, script, read->bundleID.value_or(QString())},
        [read, scripts, purpose, category, nullFilter, next, op](std::optional<QString> output) {
            if (output && nullFilter && isNullAnswer(*output)) output.reset();
            const bool found = output && !output->isEmpty();
            UIFreezeDiagnostics::endOperation(op, found ? QStringLiteral("success") : QStringLiteral("miss"));
            auto main = Executor::main();
            if (!main) return;
            main->post([=] {
                if (found)
                    next(output);
                else
                    runScripts(read, scripts, purpose, category, nullFilter, next);
            });
        },
        ScriptSelectionCache::scriptTimeout);
}

void clipboardStep(const std::shared_ptr<Read>& read) {
    const auto front = Platform::shared().workspace().frontmostApplication();
    if (!front || front->processIdentifier != read->pid) {
        read->miss();
        return;
    }
    SelectionStrategyRegistry& registry = SelectionStrategyRegistry::shared();
    ClipboardSelectionStrategy& clipboard = *registry.clipboardStrategy();
    // A synthetic copy is Ctrl+C here, which would interrupt a terminal's program; only a
    // desktop's primary selection may be read there.
    const auto profile = registry.profile(read->bundleID);
    if (profile && !profile->clipboardAllowed && !clipboard.answersSynchronously()) {
        read->miss();
        return;
    }
    clipboard.captureAsync(read->pid, read->bundleID, read->bundleID.value_or(QStringLiteral("unknown")),
                           [read](std::optional<QString> text) {
                               if (text && !text->isEmpty())
                                   read->hit(QStringLiteral("clipboard"), *text);
                               else
                                   read->miss();
                           });
}

void appScriptStep(const std::shared_ptr<Read>& read) {
    const auto* row = matching(SelectedTextReader::appScripts(), read->bundleID);
    if (!row) {
        clipboardStep(read);
        return;
    }
    runScripts(read, {row->script}, AutomationPurpose::selectedText, QStringLiteral("selected_text_reader_appscript"),
               true, [read](std::optional<QString> text) {
                   if (text)
                       read->hit(QStringLiteral("app_script"), *text);
                   else
                       clipboardStep(read);
               });
}

void browserStep(const std::shared_ptr<Read>& read) {
    const auto* row = matching(SelectedTextReader::browserTargets(), read->bundleID);
    if (!row) {
        appScriptStep(read);
        return;
    }
    runScripts(read, SelectedTextReader::browserScripts(row->appName), AutomationPurpose::browserSelection,
               QStringLiteral("selected_text_reader_browser_js"), false, [read](std::optional<QString> text) {
                   if (text)
                       read->hit(QStringLiteral("browser_js"), *text);
                   else
                       appScriptStep(read);
               });
}

} // namespace

const std::vector<SelectedTextReader::BrowserTarget>& SelectedTextReader::browserTargets() {
    static const std::vector<BrowserTarget> rows = {
        {QStringLiteral("com.google.chrome"), QStringLiteral("Google Chrome")},
        {QStringLiteral("com.microsoft.edgemac"), QStringLiteral("Microsoft Edge")},
        {QStringLiteral("com.brave.browser"), QStringLiteral("Brave Browser")},
        {QStringLiteral("company.thebrowser.browser"), QStringLiteral("Arc")},
    };
    return rows;
}

const std::vector<SelectedTextReader::AppScript>& SelectedTextReader::appScripts() {
    static const std::vector<AppScript> rows = {
        {QStringLiteral("com.microsoft.word"),
         QStringLiteral("tell application id \"com.microsoft.Word\" to get content of text object of selection")},
        {QStringLiteral("com.apple.textedit"),
         QStringLiteral("tell application \"System Events\" to tell process \"TextEdit\" to get value of attribute "
                        "\"AXSelectedText\" of text area 1 of scroll area 1 of window 1")},
    };
    return rows;
}

QStringList SelectedTextReader::browserScripts(const QString& appName) {
    return BrowserJSSelectionStrategy(appName).scripts();
}

void SelectedTextReader::read(qint32 pid, std::function<void(std::optional<QString>)> completion) {
    assertMainThread();
    auto read = std::make_shared<Read>();
    read->pid = pid;
    read->bundleID = bundleIDOf(pid);
    read->completion = std::move(completion);
    read->outer =
        UIFreezeDiagnostics::beginOperation(QStringLiteral("selected_text_reader"), QStringLiteral("strategy_chain"),
                                            kSource, read->bundleID.value_or(QStringLiteral("unknown")), pid);
    const auto text = readFocusedSelectedText(pid, read->bundleID, read->bundleID.value_or(QStringLiteral("unknown")),
                                              {QStringLiteral("selected_text_reader_ax"), kSource, false, QString()});
    if (text && !text->isEmpty()) {
        read->hit(QStringLiteral("ax"), *text);
        return;
    }
    browserStep(read);
}

QCoro::Task<std::optional<QString>> SelectedTextReader::read(qint32 pid) {
    AsyncChannel<std::optional<QString>> answer;
    read(pid, [answer](std::optional<QString> text) { answer.send(std::move(text)); });
    const auto got = co_await answer.next();
    co_return got ? *got : std::nullopt;
}

} // namespace ostrel
