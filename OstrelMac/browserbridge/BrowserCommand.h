#pragma once
// The records that travel on the bridge socket: one compact JSON object a line, commands from
// the application, replies from the browser extension matched to them by "id".

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

struct BrowserCommand {
    enum class Action {
        ping,
        findTab,
        createTab,
        navigate,
        reload,
        input,
        click,
        waitFor,
        snapshot,
        getSendButton,
        uploadFile,
        triggerFileInput,
        uploadFilesBatch,
        checkUploadStatus,
        dismissDialog,
        waitForUploadsComplete,
        listTabs,
    };

    // Every member is optional and written only when set; absent and null both read as unset.
    struct Params {
        std::optional<QString> urlPattern;
        std::optional<qint64> tabId;
        std::optional<QString> url;
        std::optional<QString> selector;
        std::optional<QString> text;
        std::optional<bool> submit;
        std::optional<qint64> timeoutMs;
        std::optional<QStringList> filePaths;
        std::optional<QString> inputSelector;
        std::optional<QString> triggerSelector;
        std::optional<qint64> prevCount;
        std::optional<QStringList> urlPatterns;

        QJsonObject toJson() const;
        static Params fromJson(const QJsonObject& o);
        bool operator==(const Params&) const = default;
    };

    QString id;
    Action action = Action::ping;
    Params params;

    QJsonObject toJson() const;
    static BrowserCommand fromJson(const QJsonObject& o);
    // The compact JSON text without the line feed.
    QByteArray encoded() const;
    bool operator==(const BrowserCommand&) const = default;
};

QString toString(BrowserCommand::Action action);
std::optional<BrowserCommand::Action> browserActionFromString(const QString& text);

struct BatchFileResult {
    QString path;
    bool ok = false;
    std::optional<QString> error;

    QJsonObject toJson() const;
    static BatchFileResult fromJson(const QJsonObject& o);
    bool operator==(const BatchFileResult&) const = default;
};

struct BrowserTabInfo {
    qint64 tabId = 0;
    QString title;
    QString url;
    std::optional<QString> favIconUrl;
    bool active = false;
    std::optional<qint64> windowId;

    QJsonObject toJson() const;
    static BrowserTabInfo fromJson(const QJsonObject& o);
    bool operator==(const BrowserTabInfo&) const = default;
};

struct BrowserResponse {
    QString id;
    bool ok = false;
    std::optional<QString> type;
    std::optional<qint64> tabId;
    std::optional<QString> url;
    std::optional<QString> sessionId;
    std::optional<QString> selector;
    std::optional<QString> detected;
    std::optional<bool> found;
    std::optional<QString> html;
    std::optional<QString> error;
    std::optional<qint64> ts;
    std::optional<qint64> uploaded;
    std::optional<QString> status;
    std::optional<QString> detail;
    std::optional<qint64> count;
    std::optional<bool> dismissed;
    std::optional<bool> ready;
    std::optional<qint64> total;
    std::optional<QList<BatchFileResult>> batchResults;
    std::optional<QList<BrowserTabInfo>> tabs;

    QJsonObject toJson() const;
    // Strict: "id" and "ok" required, every member of the wrong type fails the whole reply;
    // members not listed are ignored. Throws DecodingError.
    static BrowserResponse fromJson(const QJsonObject& o);
    bool operator==(const BrowserResponse&) const = default;
};

} // namespace ostrel
