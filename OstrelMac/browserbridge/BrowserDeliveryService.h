#pragma once
// Drives an AI chat website in the user's browser through the bridge: finds or opens the site's
// tab, waits for its text box, types the prompt, presses Send, lists tabs and uploads files. One
// command and one reply at a time, each with a 30-second time-out.

#include "browserbridge/BrowserCommand.h"
#include "browserbridge/NativeBridgeManager.h"
#include "runtime/Clock.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

namespace ostrel {

struct BrowserInjectOutcome {
    enum class Kind {
        success,
        bridgeNotConnected,
        tabUnavailable, // no tab could be found or opened
        inputNotFound,
        sendFailed,
        // Asked to send, the prompt was typed but the page showed no send button: nothing was sent.
        typedNotSent,
        error,
    };
    Kind kind = Kind::success;
    QString message;
    bool operator==(const BrowserInjectOutcome&) const = default;
};

struct BrowserUploadProgress {
    enum class Kind { uploading, uploaded, failed };
    Kind kind = Kind::uploading;
    QString message; // of `failed`
    bool operator==(const BrowserUploadProgress&) const = default;
};

struct BrowserUploadResult {
    int uploaded = 0;
    int failed = 0;
    QStringList errors;
    bool operator==(const BrowserUploadResult&) const = default;
};

struct BrowserTab {
    qint64 tabId = 0;
    QString url;
    bool operator==(const BrowserTab&) const = default;
};

class BrowserDeliveryService {
public:
    struct SiteConfig {
        QString name;
        QString baseURL;
        QStringList textareaSelectors;
        QStringList urlPatterns;
    };
    // (index in upload order, file name, event)
    using UploadProgressHandler = std::function<void(int, const QString&, const BrowserUploadProgress&)>;

    static constexpr double kCommandTimeout = 30;

    BrowserDeliveryService(NativeBridgeManager& bridge, Clock& clock);
    static BrowserDeliveryService& shared();

    static const QHash<QString, SiteConfig>& siteConfigs();
    static const QSet<QString>& uploadImageExtensions();

    // Never throws.
    QCoro::Task<BrowserInjectOutcome> injectPrompt(QString prompt, QString site, bool submit,
                                                   std::optional<qint64> tabID);
    // Never throws. Files are sent in upload order: every non-image first, then the images.
    QCoro::Task<BrowserUploadResult> uploadFiles(QStringList paths, qint64 tabID, UploadProgressHandler progress = {});

    // These pass on the bridge's errors.
    QCoro::Task<std::optional<BrowserTab>> findTab(QString urlPattern);
    QCoro::Task<std::optional<BrowserTab>> createTab(QString url);
    QCoro::Task<BrowserResponse> reloadTab(qint64 tabID);
    QCoro::Task<BrowserResponse> getSendButton(qint64 tabID);
    QCoro::Task<BrowserResponse> click(QString selector, qint64 tabID);
    QCoro::Task<QList<BrowserTabInfo>> listTabs(std::optional<QStringList> urlPatterns);
    QCoro::Task<bool> waitForSelector(qint64 tabID, QString selector, double timeout);

    // "cmd_" + the running number + "_" + the time in milliseconds; unique across threads.
    QString nextCommandID();

private:
    QCoro::Task<BrowserResponse> send(BrowserCommand::Action action, BrowserCommand::Params params);
    QCoro::Task<BrowserInjectOutcome> injectIntoTab(QString prompt, SiteConfig config, bool submit,
                                                    std::optional<qint64> tabID);

    NativeBridgeManager& bridge_;
    Clock& clock_;
    std::atomic<qint64> idCounter_{0};
};

} // namespace ostrel
