#pragma once
// Scripts that ask other applications for something (the browser's tab address, Finder's
// selection) or tell them to do it (paste into a terminal). Every script carries a typed purpose
// beside its source, so a simulated desktop can answer from a table while a real one runs the
// source; a run never waits longer than its time-out.

#include "runtime/Clock.h"
#include "runtime/json/EnumText.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

enum class AutomationPurpose {
    browserTabURL,       // the address of the front window's active tab
    browserSelection,    // the selected text of a browser page
    finderSelection,     // the paths of the items selected in Finder
    spreadsheetWorkbook, // the file of the spreadsheet application's active workbook
    selectedText,        // the selected text of an application read by script
    terminalPaste,       // paste into a terminal window
    promptDelivery,      // hand a prompt to an application
    other,
};

constexpr auto enumText(AutomationPurpose) {
    using enum AutomationPurpose;
    return std::to_array<EnumCase<AutomationPurpose>>({
        {browserTabURL, "browser_tab_url"},
        {browserSelection, "browser_selection"},
        {finderSelection, "finder_selection"},
        {spreadsheetWorkbook, "spreadsheet_workbook"},
        {selectedText, "selected_text"},
        {terminalPaste, "terminal_paste"},
        {promptDelivery, "prompt_delivery"},
        {other, "other"},
    });
}

struct AutomationScript {
    AutomationPurpose purpose = AutomationPurpose::other;
    QString source;                 // passed unchanged
    QString targetBundleIdentifier; // the application the script talks to; may be empty
};

struct AutomationResult {
    enum class Status { succeeded, failed, timedOut, notAvailable };
    Status status = Status::failed;
    std::optional<QString> output; // trimmed standard output; absent when empty or failed
    QString detail;                // why it failed (never the script's output)

    bool succeeded() const { return status == Status::succeeded; }
};

// The front tab's address as the browser's own extension tells it (the browser bridge), for the
// desktops where no script can ask the browser. Installed by the program once the bridge exists.
class BrowserTabSource {
public:
    virtual ~BrowserTabSource() = default;
    // The address of the browser's active tab in the window titled `windowTitle` (its only
    // active tab when no title is known or none matches); nullopt when the extension is not
    // connected or names none. Blocks at most `timeout`; never on the main thread.
    virtual std::optional<QString> activeTabURL(const QString& bundleIdentifier,
                                                const std::optional<QString>& windowTitle, Clock::Duration timeout) = 0;
};

class Automation {
public:
    // A script that has not answered by then gives no result.
    static constexpr Clock::Duration defaultTimeout = std::chrono::seconds(10);

    virtual ~Automation() = default;

    // Blocks the calling thread (any thread) for at most `timeout`.
    virtual AutomationResult run(const AutomationScript& script, Clock::Duration timeout) = 0;

    // The same on the user-initiated pool, so several scripts may run at once; resumes on the
    // caller's thread.
    QCoro::Task<AutomationResult> runInBackground(AutomationScript script, Clock::Duration timeout);

    // Returns at once; `completion` gets the trimmed output, or none when the script failed,
    // printed nothing or did not end within `timeout`. It is called exactly once, on a thread of
    // the user-initiated pool (several scripts may run at once), never on the caller's thread.
    void runScript(AutomationScript script, std::function<void(std::optional<QString>)> completion,
                   Clock::Duration timeout = defaultTimeout);

    // Where a run may ask for a browser's tab address first; any thread.
    void setBrowserTabSource(std::shared_ptr<BrowserTabSource> source);
    std::shared_ptr<BrowserTabSource> browserTabSource() const;

private:
    mutable std::mutex sourceMutex_;
    std::shared_ptr<BrowserTabSource> browserTabSource_;
};

// Runs the source through a script program ("<program> -e <source>", the source passed as one
// argument, unchanged): standard output drained while it runs and trimmed of white space and line
// breaks, standard error sent nowhere, a non-zero exit or output that is not UTF-8 a failure, a
// program that is not there "not available", a child still running at the time-out killed.
class ProcessAutomation final : public Automation {
public:
    explicit ProcessAutomation(QString program) : program_(std::move(program)) {}
    AutomationResult run(const AutomationScript& script, Clock::Duration timeout) override;
    const QString& program() const { return program_; }

private:
    QString program_;
};

} // namespace ostrel
