#include "promptbuilder/ClipboardAdapter.h"

#include "platform/Pasteboard.h"
#include "platform/Platform.h"

namespace ostrel {

QString ClipboardAdapter::composeClipboardText(const DeliveryPayload& payload) {
    QString text = payload.textToSend();
    for (const PromptMaterial& m : payload.materials) {
        if (m.sourceType == QStringLiteral("url") && m.openURL) {
            if (!text.contains(*m.openURL)) text += QStringLiteral("\n\nReference URL: ") + *m.openURL;
            continue;
        }
        if (m.selectedTextFull)
            for (const QString& selected : *m.selectedTextFull)
                text += QStringLiteral("\n\n[") + m.contextLabel + QStringLiteral(" \u2014 ") + m.name +
                        QStringLiteral("]\n") + selected;
    }
    return text;
}

QCoro::Task<DeliveryResult> ClipboardAdapter::deliver(DeliveryPayload payload) {
    const QString text = composeClipboardText(payload);
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    pasteboard.clearContents();
    const bool copied = pasteboard.setString(text);
    // Only what reached the pasteboard is reported as copied.
    if (!copied) co_return DeliveryResult::failure(QStringLiteral("Could not copy the prompt to the clipboard"));
    DeliverySummary summary{payload.target.label, {}, QStringLiteral("Prompt copied to clipboard")};
    summary.items << DeliveryItem{QStringLiteral("Prompt text"),
                                  ItemDeliveryStatus::of(ItemDeliveryStatus::Kind::copiedToClipboard), std::nullopt};
    for (const PromptMaterial& m : std::as_const(payload.materials)) {
        if (m.selectedTextFull || m.openURL)
            summary.items << DeliveryItem{m.name, ItemDeliveryStatus::of(ItemDeliveryStatus::Kind::inlinedInPrompt),
                                          QStringLiteral("Content included in clipboard text")};
        else
            summary.items << DeliveryItem{m.name, ItemDeliveryStatus::of(ItemDeliveryStatus::Kind::needsManualAction),
                                          QStringLiteral("Drag to ") + payload.target.label +
                                              QStringLiteral(" or paste manually")};
    }
    co_return DeliveryResult::partialSuccess(summary);
}

QCoro::Task<QList<TargetInstance>> ClipboardAdapter::availableInstances(PromptTarget) { co_return {}; }

} // namespace ostrel
