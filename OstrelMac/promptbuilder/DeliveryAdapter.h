#pragma once
// Handing a built prompt to the target's adapter: the payload, the outcome with one item per
// piece delivered, the concrete windows or tabs a target offers, and the adapter interface.
// Adapters never throw: every failure is a `DeliveryResult` failure with the user's text.

#include "backend/T4BuildRequest.h"
#include "history/PromptMaterial.h"
#include "promptbuilder/PromptTarget.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

namespace ostrel {

// One concrete destination: a window (its number as the id) or a browser tab (its tab id).
struct TargetInstance {
    QString id{};
    QString displayName{}; // what "settings.targetWindow.<label>" remembers
    bool isActive = false;
    std::optional<qint32> pid{};
    std::optional<quint32> windowID{};
    std::optional<QString> bundleID{};
    std::optional<QImage> thumbnail{};
    std::optional<qint64> tabID{};
    std::optional<QString> tabURL{};
    std::optional<QString> sessionID{};

    friend bool operator==(const TargetInstance&, const TargetInstance&) = default;
};

struct DeliveryPayload {
    QString promptText{};
    QList<PromptMaterial> materials{};
    PromptTarget target{};
    std::optional<T4BuildResult> buildResult{};
    std::optional<TargetInstance> targetInstance{};
    std::function<void(const QString&)> onProgress{}; // called on the main thread

    // The text adapters send: the built prompt when there is one, else the editor's text.
    const QString& textToSend() const { return buildResult ? buildResult->finalPrompt : promptText; }
};

struct ItemDeliveryStatus {
    enum class Kind {
        failed,
        sent,
        inlinedInPrompt,
        copiedToClipboard,
        skippedUnsupported,
        skippedTooLarge,
        needsManualAction,
    };
    Kind kind = Kind::sent;
    QString failureReason{}; // for `failed`

    static ItemDeliveryStatus failed(QString reason) { return {Kind::failed, std::move(reason)}; }
    static ItemDeliveryStatus of(Kind kind) { return {kind, {}}; }

    friend bool operator==(const ItemDeliveryStatus&, const ItemDeliveryStatus&) = default;
};

struct DeliveryItem {
    QString name{}; // "Prompt text", a material's name or a file name
    ItemDeliveryStatus status{};
    std::optional<QString> detail{};

    friend bool operator==(const DeliveryItem&, const DeliveryItem&) = default;
};

struct DeliverySummary {
    QString targetLabel{};
    QList<DeliveryItem> items{}; // the prompt text first
    QString message{};

    // The items the user has to hand over, in order.
    QList<DeliveryItem> manualActionItems() const;

    friend bool operator==(const DeliverySummary&, const DeliverySummary&) = default;
};

struct DeliveryResult {
    struct Success {
        DeliverySummary summary;
        friend bool operator==(const Success&, const Success&) = default;
    };
    struct PartialSuccess {
        DeliverySummary summary;
        friend bool operator==(const PartialSuccess&, const PartialSuccess&) = default;
    };
    struct Failure {
        QString reason;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    std::variant<Success, PartialSuccess, Failure> value;

    static DeliveryResult success(DeliverySummary s) { return {Success{std::move(s)}}; }
    static DeliveryResult partialSuccess(DeliverySummary s) { return {PartialSuccess{std::move(s)}}; }
    static DeliveryResult failure(QString reason) { return {Failure{std::move(reason)}}; }

    // The summary of a success or partial success.
    const DeliverySummary* summary() const;
    // The reason of a failure.
    std::optional<QString> failureReason() const;

    friend bool operator==(const DeliveryResult&, const DeliveryResult&) = default;
};

class DeliveryAdapter {
public:
    virtual ~DeliveryAdapter() = default;
    // Never throws; a failure is a result.
    virtual QCoro::Task<DeliveryResult> deliver(DeliveryPayload payload) = 0;
    // The windows or tabs the user may pick for `target`, in display order; empty when the
    // adapter has none. Never throws.
    virtual QCoro::Task<QList<TargetInstance>> availableInstances(PromptTarget target) = 0;
};

} // namespace ostrel
