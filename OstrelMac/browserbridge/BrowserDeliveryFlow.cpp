#include "browserbridge/BrowserDeliveryFlow.h"

#include "browserbridge/NativeHostCheck.h"

#include <QFileInfo>
#include <QVector>
#include <exception>

namespace ostrel {

namespace {

using Item = BrowserDeliveryItem;
using Kind = BrowserDeliveryOutcome::Kind;

BrowserDeliveryOutcome failure(QString message) {
    return BrowserDeliveryOutcome{Kind::failure, std::move(message), {}};
}

// Positions of the upload list in the service's order: files that are not images first.
QVector<int> serviceOrder(const QStringList& paths) {
    QVector<int> order;
    QVector<int> images;
    for (int i = 0; i < paths.size(); ++i) {
        (BrowserDeliveryService::uploadImageExtensions().contains(QFileInfo(paths.at(i)).suffix().toLower()) ? images
                                                                                                             : order)
            .append(i);
    }
    order += images;
    return order;
}

BrowserDeliveryOutcome summary(const BrowserDeliveryRequest& r, QList<Item> items, bool promptSent) {
    const bool manual = std::any_of(items.begin(), items.end(),
                                    [](const Item& i) { return i.status == Item::Status::needsManualAction; });
    if (!promptSent) {
        // Typed into the page but not sent: the user has to finish it, never "sent".
        items[0] =
            Item{QStringLiteral("Prompt text"), Item::Status::needsManualAction, QStringLiteral("Typed, not sent")};
        const QString message = r.uploadPaths.isEmpty()
                                    ? QStringLiteral("Prompt typed but not sent — press Send")
                                    : QStringLiteral("Prompt typed but not sent — add the files and press Send");
        return BrowserDeliveryOutcome{Kind::partialSuccess, message, items};
    }
    if (manual)
        return BrowserDeliveryOutcome{Kind::partialSuccess,
                                      QStringLiteral("Prompt sent, some files need manual upload"), items};
    if (r.uploadPaths.isEmpty())
        return BrowserDeliveryOutcome{Kind::success, QStringLiteral("✓ Sent to ") + r.label, items};
    qsizetype n = 0;
    for (const Item& i : items) {
        if (i.name != QStringLiteral("Prompt text") &&
            (i.status == Item::Status::sent || i.status == Item::Status::inlinedInPrompt))
            ++n;
    }
    return BrowserDeliveryOutcome{Kind::success,
                                  QStringLiteral("✓ Sent to ") + r.label + QStringLiteral(" (") + QString::number(n) +
                                      QStringLiteral(" file") + (n == 1 ? QString() : QStringLiteral("s")) +
                                      QLatin1Char(')'),
                                  items};
}

} // namespace

QString formatFileSize(quint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576) return QString::number(double(bytes) / 1024, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576, 'f', 1) + QStringLiteral(" MB");
}

QCoro::Task<BrowserDeliveryOutcome> deliverToBrowser(BrowserDeliveryService& service, Clock& clock,
                                                     BrowserDeliveryRequest r,
                                                     std::function<void()> dismissFileDialog) {
    const auto report = [&r](const QString& text) {
        if (r.onProgress) r.onProgress(text);
    };
    if (r.site.isEmpty() || !BrowserDeliveryService::siteConfigs().contains(r.site)) {
        co_return failure(QStringLiteral("Unsupported browser target: ") + r.label);
    }
    if (!r.skipped.isEmpty())
        report(QString::number(r.skipped.size()) + QStringLiteral(" file(s) skipped (platform limits)"));
    report(QStringLiteral("Injecting prompt text…"));

    auto injecting = service.injectPrompt(r.promptText, r.site, r.uploadPaths.isEmpty(), r.tabID);
    const BrowserInjectOutcome injected = co_await injecting;
    using O = BrowserInjectOutcome::Kind;
    switch (injected.kind) {
    case O::inputNotFound:
        co_return failure(QStringLiteral("Input area not found: ") + injected.message);
    case O::sendFailed:
        co_return failure(QStringLiteral("Send failed: ") + injected.message);
    case O::error:
        co_return failure(QStringLiteral("Error: ") + injected.message);
    case O::bridgeNotConnected:
        co_return failure(QStringLiteral("Bridge not connected — ") + NativeHostCheck::statusText());
    case O::tabUnavailable:
        co_return failure(QStringLiteral("Could not open ") + r.label);
    case O::success:
    case O::typedNotSent:
        break;
    }

    QList<Item> items{Item{QStringLiteral("Prompt text"), Item::Status::sent, std::nullopt}};
    for (const QString& name : r.inlinedNames)
        items.append(Item{name, Item::Status::inlinedInPrompt, QStringLiteral("Content inlined in prompt")});
    for (const auto& [name, reason] : r.skipped) items.append(Item{name, Item::Status::skippedTooLarge, reason});
    if (r.uploadPaths.isEmpty()) co_return summary(r, items, injected.kind == O::success);

    const QString manual = QStringLiteral("Drag file to ") + r.label + QStringLiteral(" chat window");
    std::optional<qint64> tab = r.tabID;
    if (!tab) {
        const QStringList patterns = BrowserDeliveryService::siteConfigs().value(r.site).urlPatterns;
        if (!patterns.isEmpty()) {
            try {
                auto finding = service.findTab(patterns.first());
                const std::optional<BrowserTab> found = co_await finding;
                if (found) tab = found->tabId;
            } catch (const std::exception&) {
            }
        }
    }
    if (!tab) {
        for (const QString& path : r.uploadPaths)
            items.append(Item{QFileInfo(path).fileName(), Item::Status::needsManualAction, manual});
        co_return summary(r, items, false);
    }

    // Each file's own outcome, from the upload's events in the service's order.
    const QVector<int> order = serviceOrder(r.uploadPaths);
    const int total = int(r.uploadPaths.size());
    QVector<std::optional<QString>> failedWith(total, QStringLiteral("Upload failed"));
    QVector<bool> uploaded(total, false);
    const auto onEvent = [&](int position, const QString& name, const BrowserUploadProgress& p) {
        const int entry = position >= 0 && position < order.size() ? order.at(position) : -1;
        const QString i = QString::number(position + 1);
        switch (p.kind) {
        case BrowserUploadProgress::Kind::uploading: {
            const QFileInfo info(entry >= 0 ? r.uploadPaths.at(entry) : name);
            report(QStringLiteral("Uploading ") + i + QLatin1Char('/') + QString::number(total) + QStringLiteral(": ") +
                   name + QStringLiteral(" (") + formatFileSize(info.exists() ? quint64(info.size()) : 0) +
                   QStringLiteral(")…"));
            break;
        }
        case BrowserUploadProgress::Kind::uploaded:
            if (entry >= 0) uploaded[entry] = true;
            report(QStringLiteral("✓ ") + name + QStringLiteral(" uploaded (") + i + QLatin1Char('/') +
                   QString::number(total) + QLatin1Char(')'));
            break;
        case BrowserUploadProgress::Kind::failed:
            if (entry >= 0) failedWith[entry] = p.message.isEmpty() ? QStringLiteral("Upload failed") : p.message;
            report(QStringLiteral("✗ ") + name + QStringLiteral(" failed: ") + p.message);
            break;
        }
    };
    auto uploading = service.uploadFiles(r.uploadPaths, *tab, onEvent);
    const BrowserUploadResult result = co_await uploading;
    if (dismissFileDialog) dismissFileDialog();
    for (int i = 0; i < total; ++i) {
        const QString name = QFileInfo(r.uploadPaths.at(i)).fileName();
        if (uploaded[i]) {
            items.append(Item{name, Item::Status::sent, QStringLiteral("Uploaded via CDP")});
        } else {
            items.append(Item{name, Item::Status::needsManualAction,
                              manual + QStringLiteral(" (") + *failedWith[i] + QLatin1Char(')')});
        }
    }

    bool sent = false;
    if (result.uploaded > 0) {
        report(QStringLiteral("Finalizing uploads…"));
        auto pause = clock.sleep(std::chrono::seconds(2));
        co_await pause;
        report(QStringLiteral("Sending…"));
        try {
            auto asking = service.getSendButton(*tab);
            const BrowserResponse button = co_await asking;
            if (button.ok && button.selector) {
                auto clicking = service.click(*button.selector, *tab);
                co_await clicking;
                sent = true;
            }
        } catch (const std::exception&) {
        }
    }
    co_return summary(r, items, sent);
}

} // namespace ostrel
