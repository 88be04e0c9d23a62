#pragma once
// The process layer under the Codex bridge: what to start, where the Codex program is, the
// controller that starts the child with three pipes, writes whole JSON lines to it, closes its
// input and ends it, and the framer that cuts its standard output into lines.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class ProcessLauncher;

struct CodexProcessSpecification {
    QString executable;
    QStringList arguments;
    QString currentDirectory;
    // The child's whole environment; nothing is inherited implicitly.
    QProcessEnvironment environment;
};

struct CodexAppServerExecutable {
    QString executable;
    // Placed before the bridge's own arguments.
    QStringList argumentPrefix;

    // The override path when one is given (it must be an executable file), else the first
    // executable candidate, else the first executable "codex" in the folders of `searchPath`.
    // Throws CodexAppServerError notInstalled when none of them exists. Reads the disk: off the
    // GUI thread.
    static CodexAppServerExecutable resolve(const std::optional<QString>& overridePath,
                                            const QStringList& candidatePaths, const QStringList& searchPath = {});
    // OSTREL_CODEX_PATH, then ~/.local/bin/codex and /usr/local/bin/codex, then PATH.
    static CodexAppServerExecutable resolveDefault();

    friend bool operator==(const CodexAppServerExecutable&, const CodexAppServerExecutable&) = default;
};

// One child. launch() on the main thread; the other calls from any thread. The callbacks run on
// the main thread, each pipe's bytes in stream order.
class CodexProcessControlling {
public:
    virtual ~CodexProcessControlling() = default;
    // Throws when the child cannot start; no termination callback follows then.
    virtual void launch(const CodexProcessSpecification& spec, std::function<void(const QByteArray&)> onStandardOutput,
                        std::function<void(const QByteArray&)> onStandardError,
                        std::function<void(int status)> onTermination) = 0;
    // One compact JSON line; dropped silently when the child is gone or its input is closed.
    virtual void writeLine(const QJsonObject& message) = 0;
    virtual void closeStandardInput() = 0;
    // Closes the input, SIGTERM, SIGKILL 0.2 s later when still running.
    virtual void terminate() = 0;
};

// The controller of real children, through the process launcher. The child gets SIGTERM when the
// application dies, so no agent outlives it.
class FoundationCodexProcessController final : public CodexProcessControlling {
public:
    FoundationCodexProcessController() = default;
    ~FoundationCodexProcessController() override;

    void launch(const CodexProcessSpecification& spec, std::function<void(const QByteArray&)> onStandardOutput,
                std::function<void(const QByteArray&)> onStandardError,
                std::function<void(int status)> onTermination) override;
    void writeLine(const QJsonObject& message) override;
    void closeStandardInput() override;
    void terminate() override;

private:
    void onMain(std::function<void(ProcessLauncher*)> fn);
    QPointer<ProcessLauncher> launcher_;
    // Read and written on the main thread only; shared with the posted calls, which may run after
    // the controller is gone.
    std::shared_ptr<bool> inputOpen_ = std::make_shared<bool>(false);
};

// Cuts a child's output into lines at "\n": a trailing "\r" is dropped, blank lines (spaces and
// tabs only) are skipped, other lines are kept as they are. What waits for its newline is capped:
// past the cap the framer overflows, drops what it holds and yields nothing more.
class CodexJSONLFramer {
public:
    static constexpr qsizetype defaultCap = 16 * 1024 * 1024;

    explicit CodexJSONLFramer(qsizetype cap = defaultCap) : cap_(cap) {}

    QList<QByteArray> append(QByteArrayView bytes);
    bool overflowed() const { return overflowed_; }
    qsizetype pendingBytes() const { return pending_.size(); }

private:
    qsizetype cap_;
    QByteArray pending_;
    bool overflowed_ = false;
};

} // namespace ostrel
