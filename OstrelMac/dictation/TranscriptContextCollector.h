#pragma once
// What a dictation or Quick Answer turn knows of where it is spoken: the frontmost application,
// its front window's title and, for scriptable browsers, the active tab's address, with the
// vocabulary terms (identifiers, acronyms, mixed-case names, short CJK words) drawn from them
// and the user dictionary's newest terms in front. Stateless.

#include "backend/DictalineContext.h"
#include "platform/Workspace.h"
#include "runtime/Clock.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace ostrel {

class TranscriptContextCollector {
public:
    struct ContextSnapshot {
        std::optional<QString> appName;
        std::optional<QString> bundleID;
        std::optional<QString> windowTitle;
        std::optional<QString> url; // set only by enrichedWithBrowserURL
        QList<QString> vocabulary;

        friend bool operator==(const ContextSnapshot&, const ContextSnapshot&) = default;
    };

    static constexpr int vocabularyLimit = 15;
    static constexpr int dictionaryTermLimit = 10;
    static constexpr int browserURLTimeoutMs = 200;

    // The frontmost application and its front window's title; main thread.
    static ContextSnapshot captureSnapshot();
    static QList<QString> vocabularyTerms(const std::optional<QString>& text);
    // The first spelling of each term, compared without letter case, in order; at most `limit`.
    static QList<QString> uniqueTerms(const QList<QString>& terms, int limit);
    // The turn's context, the user dictionary's terms in front of the snapshot's.
    static DictalineContext snapshotWithDictionaryTerms(const ContextSnapshot& snapshot);
    // The snapshot with the browser's address and its terms, when a scriptable browser answers
    // within 200 ms; otherwise unchanged. Never fails.
    static QCoro::Task<ContextSnapshot> enrichedWithBrowserURL(ContextSnapshot snapshot);
    // Blocks while the browser is asked; nullopt for other applications or when it fails.
    static std::optional<QString> browserURL(const QString& bundleID);
    static std::optional<QString> frontWindowTitle(const std::optional<RunningApplication>& application);
    static bool isMixedCase(const QString& text);
    // The operation's result when it finishes within `milliseconds` (it runs on a pool thread and
    // is not stopped when it loses), else nullopt.
    static QCoro::Task<std::optional<QString>> raceWithTimeout(int milliseconds,
                                                               std::function<std::optional<QString>()> operation);
    static bool isScriptableBrowser(const std::optional<QString>& bundleID);
};

} // namespace ostrel
