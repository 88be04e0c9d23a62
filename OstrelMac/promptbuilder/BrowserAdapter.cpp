#include "promptbuilder/BrowserAdapter.h"

#include "browserbridge/BrowserDeliveryFlow.h"
#include "browserbridge/BrowserDeliveryService.h"
#include "browserbridge/NativeHostCheck.h"
#include "platform/InputEvents.h"
#include "platform/Platform.h"
#include "runtime/Clock.h"

namespace ostrel {

namespace {

using Kind = ItemDeliveryStatus::Kind;

} // namespace

BrowserDeliveryService& BrowserAdapter::service() const {
    return service_ ? *service_ : BrowserDeliveryService::shared();
}

void BrowserAdapter::dismissFileDialog() {
    // Escape closes a file chooser the page may have opened.
    InputEvents& input = Platform::shared().inputEvents();
    const EventSourceState source = EventSourceState::combinedSession;
    if (!input.canCreateEventSource(source)) return;
    input.postKeyEvent({53, true, 0, {}}, source, EventDestination::hid());
    input.postKeyEvent({53, false, 0, {}}, source, EventDestination::hid());
}

QCoro::Task<DeliveryResult> BrowserAdapter::deliver(DeliveryPayload payload) {
    const QString label = payload.target.label;
    const auto site = siteKey(payload.target);
    if (!site) co_return DeliveryResult::failure(QStringLiteral("Unsupported browser target: ") + label);
    const PreparedMaterials prepared = prepareMaterials(payload, *site);

    BrowserDeliveryRequest request;
    request.label = label;
    request.site = *site;
    request.promptText = prepared.prompt;
    for (const PromptMaterial& m : std::as_const(payload.materials))
        if ((m.selectedTextFull || m.openURL) && !m.fileURL) request.inlinedNames << m.name;
    for (const SkippedFile& s : prepared.skipped) request.skipped.append({s.name, s.reason});
    for (const QUrl& upload : prepared.uploads) request.uploadPaths << upload.toLocalFile();
    if (payload.targetInstance) request.tabID = payload.targetInstance->tabID;
    request.onProgress = payload.onProgress;

    auto run = deliverToBrowser(service(), Clock::shared(), std::move(request), &BrowserAdapter::dismissFileDialog);
    const BrowserDeliveryOutcome outcome = co_await std::move(run);
    if (outcome.kind == BrowserDeliveryOutcome::Kind::failure) co_return DeliveryResult::failure(outcome.message);
    DeliverySummary summary{label, {}, outcome.message};
    for (const BrowserDeliveryItem& item : outcome.items) {
        Kind kind = Kind::sent;
        switch (item.status) {
        case BrowserDeliveryItem::Status::sent:
            kind = Kind::sent;
            break;
        case BrowserDeliveryItem::Status::inlinedInPrompt:
            kind = Kind::inlinedInPrompt;
            break;
        case BrowserDeliveryItem::Status::skippedTooLarge:
            kind = Kind::skippedTooLarge;
            break;
        case BrowserDeliveryItem::Status::needsManualAction:
            kind = Kind::needsManualAction;
            break;
        }
        summary.items << DeliveryItem{item.name, ItemDeliveryStatus::of(kind), item.detail};
    }
    if (outcome.kind == BrowserDeliveryOutcome::Kind::success) co_return DeliveryResult::success(summary);
    co_return DeliveryResult::partialSuccess(summary);
}

QCoro::Task<QList<TargetInstance>> BrowserAdapter::availableInstances(PromptTarget target) {
    std::optional<QStringList> patterns;
    if (const auto site = siteKey(target)) {
        const auto config = BrowserDeliveryService::siteConfigs().constFind(*site);
        if (config != BrowserDeliveryService::siteConfigs().cend()) patterns = config->urlPatterns;
    }
    QList<BrowserTabInfo> tabs;
    try {
        auto list = service().listTabs(patterns);
        tabs = co_await std::move(list);
    } catch (...) {
        tabs.clear();
    }
    QList<TargetInstance> out;
    for (const BrowserTabInfo& tab : std::as_const(tabs)) {
        TargetInstance t;
        t.id = QString::number(tab.tabId);
        t.displayName = tab.title.isEmpty() ? tab.url : tab.title;
        t.isActive = tab.active;
        t.tabID = tab.tabId;
        t.tabURL = tab.url;
        out << t;
    }
    co_return out;
}

} // namespace ostrel
