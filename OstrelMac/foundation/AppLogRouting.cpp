#include "foundation/AppLogRouting.h"

#include "foundation/AppLogger.h"
#include "runtime/FailureLog.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace ostrel {

namespace {

// A record carries at most this much of a message or error text.
constexpr qsizetype kMaxTextLength = 1000;

struct Route {
    std::shared_mutex mutex; // shared while a message is logged, exclusive to change the target
    AppLogger* logger = nullptr;
    std::atomic<QtMessageHandler> previous{nullptr};
    bool qtInstalled = false;
};

// Never destroyed: the log's thread may report through it while exit() destroys the statics.
Route& route() {
    static Route& r = *new Route;
    return r;
}

// The message with the digits of its addresses taken out ("QWidgetWindow(0x55d5c3a0b2c0, …)"
// becomes "QWidgetWindow(0x, …)"): the same warning about another object is the same line.
QString withoutAddresses(const QString& message) {
    const auto isHex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    if (!message.contains(QLatin1String("0x"))) return message;
    QString out;
    out.reserve(message.size());
    for (qsizetype i = 0; i < message.size();) {
        out += message[i];
        if (message[i] == u'0' && i + 1 < message.size() && message[i + 1] == u'x' &&
            (i == 0 || !message[i - 1].isLetterOrNumber())) {
            out += u'x';
            i += 2;
            while (i < message.size() && isHex(message[i])) ++i;
            continue;
        }
        ++i;
    }
    return out;
}

// A message the log took reaches standard error the first time only: a line that comes back at
// every turn ("focusedUIElement failed for XTerm — error: -25202") names its program and error
// in its text, and the log keeps every copy.
class FirstSightings {
public:
    bool firstTime(const QString& message) {
        const size_t key = qHash(withoutAddresses(message));
        std::lock_guard lock(mutex_);
        // A flood of lines that all differ is not held without end.
        if (seen_.size() >= kMaxLines && !seen_.contains(key)) seen_.clear();
        return seen_.insert(key).second;
    }

private:
    static constexpr size_t kMaxLines = 4096;
    std::mutex mutex_;
    std::unordered_set<size_t> seen_;
};

// Never destroyed, like the route.
FirstSightings& sightings() {
    static FirstSightings& s = *new FirstSightings;
    return s;
}

// A message the logger itself causes while logging, or while writing its files, goes only to the
// usual output.
thread_local bool inRoute = false;

AppLogger::Level levelOf(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return AppLogger::Level::debug;
    case QtInfoMsg:
        return AppLogger::Level::info;
    case QtWarningMsg:
        return AppLogger::Level::warn;
    case QtCriticalMsg:
    case QtFatalMsg:
        return AppLogger::Level::error;
    }
    return AppLogger::Level::warn;
}

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    auto& r = route();
    bool logged = false;
    if (!inRoute && !AppLogger::isWritingOnThisThread()) {
        inRoute = true;
        std::shared_lock lock(r.mutex);
        if (r.logger) {
            AppLogger::Fields fields{{QStringLiteral("message"), message.left(kMaxTextLength)}};
            if (context.category) fields.insert(QStringLiteral("category"), QString::fromUtf8(context.category));
            r.logger->log(levelOf(type), AppLogger::Event::qtMessage, fields);
            logged = true;
        }
        inRoute = false;
    }
    if (logged && type != QtFatalMsg && !sightings().firstTime(message)) return;
    const QtMessageHandler previous = r.previous.load();
    if (previous)
        previous(type, context, message);
    else
        fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
}

void logCaughtFailure(const char* where, const QString& description) {
    auto& r = route();
    bool logged = false;
    if (!inRoute && !AppLogger::isWritingOnThisThread()) {
        inRoute = true;
        std::shared_lock lock(r.mutex);
        if (r.logger) {
            r.logger->log(AppLogger::Level::error, AppLogger::Event::caughtFailure,
                          {{QStringLiteral("where"), QString::fromUtf8(where)},
                           {QStringLiteral("error"), description.left(kMaxTextLength)}});
            logged = true;
        }
        inRoute = false;
    }
    if (!logged) fprintf(stderr, "ostrel: %s failed: %s\n", where, qUtf8Printable(description));
}

} // namespace

void routeDiagnosticsTo(AppLogger& logger) {
    auto& r = route();
    {
        std::unique_lock lock(r.mutex);
        r.logger = &logger;
        if (!r.qtInstalled) {
            r.previous = qInstallMessageHandler(logQtMessage);
            r.qtInstalled = true;
        }
    }
    setFailureSink(logCaughtFailure);
}

void stopRoutingDiagnostics() {
    setFailureSink({});
    auto& r = route();
    std::unique_lock lock(r.mutex);
    if (r.qtInstalled) {
        qInstallMessageHandler(r.previous.load());
        r.qtInstalled = false;
        r.previous = nullptr;
    }
    r.logger = nullptr;
}

} // namespace ostrel
