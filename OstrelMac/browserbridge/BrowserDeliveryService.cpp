#include "browserbridge/BrowserDeliveryService.h"

#include "runtime/Error.h"
#include "runtime/ServiceRegistry.h"

#include <QFileInfo>
#include <algorithm>
#include <exception>

namespace ostrel {

namespace {

using Action = BrowserCommand::Action;
using Outcome = BrowserInjectOutcome;

BrowserCommand::Params tabParams(qint64 tabID) {
    BrowserCommand::Params p;
    p.tabId = tabID;
    return p;
}

} // namespace

BrowserDeliveryService::BrowserDeliveryService(NativeBridgeManager& bridge, Clock& clock)
    : bridge_(bridge), clock_(clock) {}

BrowserDeliveryService& BrowserDeliveryService::shared() {
    return ServiceRegistry::instance().resolve<BrowserDeliveryService>(
        [] { return std::make_shared<BrowserDeliveryService>(NativeBridgeManager::shared(), Clock::shared()); });
}

const QHash<QString, BrowserDeliveryService::SiteConfig>& BrowserDeliveryService::siteConfigs() {
    static const QHash<QString, SiteConfig> table = {
        {QStringLiteral("chatgpt"),
         {QStringLiteral("ChatGPT"),
          QStringLiteral("https://chatgpt.com"),
          {QStringLiteral("#prompt-textarea"), QStringLiteral("div.ProseMirror[contenteditable='true']"),
           QStringLiteral("textarea")},
          {QStringLiteral("*://chatgpt.com/*")}}},
        {QStringLiteral("claude"),
         {QStringLiteral("Claude"),
          QStringLiteral("https://claude.ai"),
          {QStringLiteral("div.ProseMirror[contenteditable='true']"),
           QStringLiteral("div[contenteditable='true'][role='textbox']"),
           QStringLiteral("div[contenteditable='true']")},
          {QStringLiteral("*://claude.ai/*")}}},
        {QStringLiteral("deepseek"),
         {QStringLiteral("DeepSeek"),
          QStringLiteral("https://chat.deepseek.com"),
          {QStringLiteral("textarea"), QStringLiteral("#chat-input")},
          {QStringLiteral("*://chat.deepseek.com/*")}}},
        {QStringLiteral("gemini"),
         {QStringLiteral("Gemini"),
          QStringLiteral("https://gemini.google.com"),
          {QStringLiteral("div.ql-editor[contenteditable='true']"),
           QStringLiteral("[contenteditable='true'][role='textbox']"), QStringLiteral("[contenteditable='true']")},
          {QStringLiteral("*://gemini.google.com/*")}}},
        {QStringLiteral("grok"),
         {QStringLiteral("Grok"),
          QStringLiteral("https://grok.com"),
          {QStringLiteral("div.ProseMirror[contenteditable='true']"), QStringLiteral("[contenteditable='true']"),
           QStringLiteral("textarea")},
          {QStringLiteral("*://grok.com/*"), QStringLiteral("*://x.com/i/grok*")}}},
    };
    return table;
}

const QSet<QString>& BrowserDeliveryService::uploadImageExtensions() {
    static const QSet<QString> set = {
        QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
        QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("svg"),  QStringLiteral("ico"),
        QStringLiteral("tiff"), QStringLiteral("tif"), QStringLiteral("mpo"),
    };
    return set;
}

QString BrowserDeliveryService::nextCommandID() {
    const qint64 n = idCounter_.fetch_add(1) + 1;
    return QStringLiteral("cmd_") + QString::number(n) + QLatin1Char('_') +
           QString::number(clock_.now().toMSecsSinceEpoch());
}

QCoro::Task<BrowserResponse> BrowserDeliveryService::send(Action action, BrowserCommand::Params params) {
    BrowserCommand command{nextCommandID(), action, std::move(params)};
    auto sent = bridge_.sendCommand(std::move(command), kCommandTimeout);
    co_return co_await sent;
}

QCoro::Task<std::optional<BrowserTab>> BrowserDeliveryService::findTab(QString urlPattern) {
    BrowserCommand::Params p;
    p.urlPattern = urlPattern;
    auto sent = send(Action::findTab, std::move(p));
    const BrowserResponse r = co_await sent;
    if (!r.ok || !r.tabId) co_return std::nullopt;
    co_return BrowserTab{*r.tabId, r.url.value_or(QString())};
}

QCoro::Task<std::optional<BrowserTab>> BrowserDeliveryService::createTab(QString url) {
    BrowserCommand::Params p;
    p.url = url;
    auto sent = send(Action::createTab, std::move(p));
    const BrowserResponse r = co_await sent;
    if (!r.ok || !r.tabId) co_return std::nullopt;
    co_return BrowserTab{*r.tabId, r.url.value_or(QString())};
}

QCoro::Task<BrowserResponse> BrowserDeliveryService::reloadTab(qint64 tabID) {
    auto sent = send(Action::reload, tabParams(tabID));
    co_return co_await sent;
}

QCoro::Task<BrowserResponse> BrowserDeliveryService::getSendButton(qint64 tabID) {
    auto sent = send(Action::getSendButton, tabParams(tabID));
    co_return co_await sent;
}

QCoro::Task<BrowserResponse> BrowserDeliveryService::click(QString selector, qint64 tabID) {
    BrowserCommand::Params p = tabParams(tabID);
    p.selector = selector;
    auto sent = send(Action::click, std::move(p));
    co_return co_await sent;
}

QCoro::Task<QList<BrowserTabInfo>> BrowserDeliveryService::listTabs(std::optional<QStringList> urlPatterns) {
    BrowserCommand::Params p;
    p.urlPatterns = std::move(urlPatterns);
    auto sent = send(Action::listTabs, std::move(p));
    const BrowserResponse r = co_await sent;
    co_return r.tabs.value_or(QList<BrowserTabInfo>());
}

QCoro::Task<bool> BrowserDeliveryService::waitForSelector(qint64 tabID, QString selector, double timeout) {
    const Clock::Duration deadline = clock_.uptime() + Clock::fromSeconds(timeout);
    for (;;) {
        if (!(clock_.uptime() < deadline)) co_return false;
        BrowserCommand::Params p = tabParams(tabID);
        p.selector = selector;
        p.timeoutMs = 1000;
        auto sent = send(Action::waitFor, std::move(p));
        const BrowserResponse r = co_await sent;
        if (r.ok) co_return true;
        if (deadline - clock_.uptime() < Clock::fromSeconds(1.5)) co_return false;
        auto pause = clock_.sleep(std::chrono::seconds(1));
        co_await pause;
    }
}

QCoro::Task<BrowserInjectOutcome> BrowserDeliveryService::injectPrompt(QString prompt, QString site, bool submit,
                                                                       std::optional<qint64> tabID) {
    const auto config = siteConfigs().constFind(site);
    if (config == siteConfigs().constEnd())
        co_return Outcome{Outcome::Kind::error, QStringLiteral("Unknown site: ") + site};
    if (!bridge_.runningNow()) {
        try {
            bridge_.start();
        } catch (const std::exception&) {
            co_return Outcome{Outcome::Kind::bridgeNotConnected, {}};
        }
    }
    if (!bridge_.connectedNow()) {
        auto waiting = bridge_.waitForConnection(5);
        const bool connected = co_await waiting;
        if (!connected) co_return Outcome{Outcome::Kind::bridgeNotConnected, {}};
    }
    std::exception_ptr failure;
    try {
        auto flow = injectIntoTab(prompt, *config, submit, tabID);
        co_return co_await flow;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return Outcome{Outcome::Kind::error, QStringLiteral("Exception: ") + describe(failure)};
}

QCoro::Task<BrowserInjectOutcome> BrowserDeliveryService::injectIntoTab(QString prompt, SiteConfig config, bool submit,
                                                                        std::optional<qint64> tabID) {
    const QString readiness = config.textareaSelectors.value(0, QStringLiteral("body"));
    qint64 tab = 0;
    if (tabID) {
        tab = *tabID;
        auto ready = waitForSelector(tab, readiness, 3);
        if (!co_await ready) {
            auto reload = reloadTab(tab);
            co_await reload;
            auto again = waitForSelector(tab, readiness, 15);
            if (!co_await again)
                co_return Outcome{Outcome::Kind::inputNotFound, QStringLiteral("Selected tab reload timed out")};
        }
    } else {
        auto finding = findTab(config.urlPatterns.value(0));
        const std::optional<BrowserTab> found = co_await finding;
        if (found) {
            tab = found->tabId;
            auto ready = waitForSelector(tab, readiness, 3);
            if (!co_await ready) {
                auto reload = reloadTab(tab);
                co_await reload;
                auto again = waitForSelector(tab, readiness, 15);
                if (!co_await again)
                    co_return Outcome{Outcome::Kind::inputNotFound, QStringLiteral("page reload timed out")};
            }
        } else {
            auto creating = createTab(config.baseURL);
            const std::optional<BrowserTab> created = co_await creating;
            if (!created) co_return Outcome{Outcome::Kind::tabUnavailable, {}};
            tab = created->tabId;
            auto loaded = waitForSelector(tab, readiness, 20);
            if (!co_await loaded)
                co_return Outcome{Outcome::Kind::inputNotFound, QStringLiteral("page didn't load in time")};
        }
    }

    std::optional<QString> textBox;
    for (const QString& selector : config.textareaSelectors) {
        BrowserCommand::Params p = tabParams(tab);
        p.selector = selector;
        p.timeoutMs = 15000;
        auto probe = send(Action::waitFor, std::move(p));
        const BrowserResponse r = co_await probe;
        if (r.ok && r.found.value_or(false)) {
            textBox = selector;
            break;
        }
    }
    if (!textBox) {
        co_return Outcome{Outcome::Kind::inputNotFound, QStringLiteral("textarea (tried: ") +
                                                            config.textareaSelectors.join(QStringLiteral(", ")) +
                                                            QLatin1Char(')')};
    }

    BrowserCommand::Params input = tabParams(tab);
    input.selector = *textBox;
    input.text = prompt;
    input.submit = false;
    auto typing = send(Action::input, std::move(input));
    const BrowserResponse typed = co_await typing;
    if (!typed.ok) co_return Outcome{Outcome::Kind::sendFailed, typed.error.value_or(QStringLiteral("input failed"))};
    if (!submit) co_return Outcome{Outcome::Kind::success, {}};

    auto asking = getSendButton(tab);
    const BrowserResponse button = co_await asking;
    if (!button.ok || !button.selector) {
        // The text is in the page but was not sent: never report that as sent.
        co_return Outcome{Outcome::Kind::typedNotSent, QStringLiteral("no send button found")};
    }
    auto clicking = click(*button.selector, tab);
    co_await clicking;
    co_return Outcome{Outcome::Kind::success, {}};
}

QCoro::Task<BrowserUploadResult> BrowserDeliveryService::uploadFiles(QStringList paths, qint64 tabID,
                                                                     UploadProgressHandler progress) {
    QStringList ordered;
    QStringList images;
    for (const QString& path : paths) {
        (uploadImageExtensions().contains(QFileInfo(path).suffix().toLower()) ? images : ordered).append(path);
    }
    ordered.append(images);
    const int count = int(ordered.size());
    QStringList names;
    for (const QString& path : ordered) names.append(QFileInfo(path).fileName());
    const auto report = [&](int i, BrowserUploadProgress::Kind kind, const QString& message = {}) {
        if (progress) progress(i, names.at(i), BrowserUploadProgress{kind, message});
    };
    for (int i = 0; i < count; ++i) report(i, BrowserUploadProgress::Kind::uploading);

    BrowserCommand::Params p = tabParams(tabID);
    p.filePaths = ordered;
    std::optional<BrowserResponse> reply;
    std::exception_ptr failure;
    try {
        auto sent = send(Action::uploadFilesBatch, std::move(p));
        reply = co_await sent;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!reply) {
        const QString text = describe(failure);
        for (int i = 0; i < count; ++i) report(i, BrowserUploadProgress::Kind::failed, text);
        co_return BrowserUploadResult{0, count, {QStringLiteral("Batch upload failed: ") + text}};
    }

    BrowserUploadResult result;
    if (reply->batchResults) {
        const QList<BatchFileResult>& results = *reply->batchResults;
        // Matched by position; results beyond the last file belong to no file and are ignored.
        for (int i = 0; i < count; ++i) {
            if (i < results.size() && results.at(i).ok) {
                ++result.uploaded;
                report(i, BrowserUploadProgress::Kind::uploaded);
                continue;
            }
            // A file the page gave no result for was not seen to arrive: it counts as failed.
            const QString error = i < results.size() ? results.at(i).error.value_or(QStringLiteral("unknown"))
                                                     : QStringLiteral("no result");
            ++result.failed;
            result.errors.append(names.at(i) + QStringLiteral(": ") + error);
            report(i, BrowserUploadProgress::Kind::failed, error);
        }
        co_return result;
    }
    // An extension claiming more (or fewer than no) uploads than files sent is held to the list.
    result.uploaded = int(std::clamp<qint64>(reply->uploaded.value_or(0), 0, count));
    result.failed = count - result.uploaded;
    if (result.failed > 0) result.errors.append(reply->error.value_or(QStringLiteral("Batch upload partially failed")));
    for (int i = 0; i < count; ++i) {
        if (i < result.uploaded) {
            report(i, BrowserUploadProgress::Kind::uploaded);
        } else {
            report(i, BrowserUploadProgress::Kind::failed, reply->error.value_or(QStringLiteral("failed")));
        }
    }
    co_return result;
}

} // namespace ostrel
