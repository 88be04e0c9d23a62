#pragma once
// One delivery to an AI chat site: types the prompt, uploads what files the site takes, sends,
// and tells item by item what happened. The browser adapter maps its payload onto this; all
// texts are fixed English texts.

#include "browserbridge/BrowserDeliveryService.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace ostrel {

struct BrowserDeliveryItem {
    enum class Status { sent, inlinedInPrompt, skippedTooLarge, needsManualAction };
    QString name;
    Status status = Status::sent;
    std::optional<QString> detail;
    bool operator==(const BrowserDeliveryItem&) const = default;
};

struct BrowserDeliveryRequest {
    QString label; // the target's label, in every text
    QString site;  // a key of BrowserDeliveryService::siteConfigs(); empty when the target has none
    QString promptText;
    QStringList inlinedNames;                   // materials whose content went into the prompt
    QList<std::pair<QString, QString>> skipped; // (name, reason) of files the site refuses
    QStringList uploadPaths;
    std::optional<qint64> tabID;
    std::function<void(const QString&)> onProgress;
};

struct BrowserDeliveryOutcome {
    enum class Kind { success, partialSuccess, failure };
    Kind kind = Kind::failure;
    QString message;
    QList<BrowserDeliveryItem> items;
    bool operator==(const BrowserDeliveryOutcome&) const = default;
};

// "512 B", "1.5 KB", "45.2 MB".
QString formatFileSize(quint64 bytes);

// Never throws. `dismissFileDialog` runs after every upload (a file chooser the page opened).
QCoro::Task<BrowserDeliveryOutcome> deliverToBrowser(BrowserDeliveryService& service, Clock& clock,
                                                     BrowserDeliveryRequest request,
                                                     std::function<void()> dismissFileDialog);

} // namespace ostrel
