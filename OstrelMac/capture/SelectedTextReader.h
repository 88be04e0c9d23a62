#pragma once
// Which text is selected right now in the application with a given process identifier: the
// accessibility interface first, then JavaScript in a known browser's active tab, then a known
// document application's script, and last the clipboard probe (only on the frontmost
// application, never on a terminal). The first non-empty answer wins. GUI thread; the text
// itself never reaches a log.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

class SelectedTextReader {
public:
    struct BrowserTarget {
        QString pattern;
        QString appName;
    };
    struct AppScript {
        QString pattern;
        QString script;
    };
    static const std::vector<BrowserTarget>& browserTargets();
    static const std::vector<AppScript>& appScripts();
    // The two scripts asking a browser for the selection of its front tab.
    static QStringList browserScripts(const QString& appName);

    // Resumes on the GUI thread, exactly once.
    QCoro::Task<std::optional<QString>> read(qint32 pid);
    // The same with a completion, called once on the GUI thread.
    void read(qint32 pid, std::function<void(std::optional<QString>)> completion);
};

} // namespace ostrel
