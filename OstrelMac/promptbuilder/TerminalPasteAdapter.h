#pragma once
// Pastes a built prompt into a coding agent running in a terminal window and submits it: the
// prompt goes onto the pasteboard, this program's windows step aside, the chosen terminal
// window is raised and its program brought forward, then Command+V and Return (with an Escape
// first for Claude Code, after a pause that grows with the text). One paste per adapter at a
// time: a second one is refused and leaves the pasteboard alone. When the terminal program is
// gone the prompt is still put on the pasteboard before the user is told it is there; nothing
// says "copied" unless it was. GUI thread; never throws.

#include "promptbuilder/DeliveryAdapter.h"

#include <QString>
#include <atomic>
#include <optional>

namespace ostrel {

class TerminalPasteAdapter : public DeliveryAdapter {
public:
    enum class Paste { pasted, busy, copiedOnly, notCopied };

    QCoro::Task<DeliveryResult> deliver(DeliveryPayload payload) override;
    QCoro::Task<QList<TargetInstance>> availableInstances(PromptTarget target) override;

    virtual QString composePromptText(const DeliveryPayload& payload) const = 0;
    QCoro::Task<Paste> pasteToWindow(QString text, qint32 targetPID, std::optional<quint32> windowID);
    bool isDelivering() const { return isDelivering_.load(); }

protected:
    struct Style {
        QString logPrefix; // "[ClaudeCode]"
        QString keyword;   // the picker's preferred windows
        QString missingTarget;
        QString fallback; // the message after a paste that did not happen
        bool escapeBeforeReturn = false;
    };
    explicit TerminalPasteAdapter(Style style) : style_(std::move(style)) {}
    // The items of a delivered prompt, in order.
    virtual QList<DeliveryItem> items(const DeliveryPayload& payload) const = 0;
    // The pause between the paste and the submission.
    virtual double enterDelay(const QString& text) const = 0;

    Style style_;

private:
    std::atomic<bool> isDelivering_{false};
};

class ClaudeCodeAdapter final : public TerminalPasteAdapter {
public:
    ClaudeCodeAdapter();
    QString composePromptText(const DeliveryPayload& payload) const override;
    // 0.5 s under 500 characters, 1.0 s under 5,000, 2.0 s under 20,000, else 3.0 s.
    double enterDelay(const QString& text) const override;

protected:
    QList<DeliveryItem> items(const DeliveryPayload& payload) const override;
};

class CodexTerminalAdapter final : public TerminalPasteAdapter {
public:
    CodexTerminalAdapter();
    QString composePromptText(const DeliveryPayload& payload) const override;
    double enterDelay(const QString&) const override { return 0.8; }

protected:
    QList<DeliveryItem> items(const DeliveryPayload& payload) const override;
};

} // namespace ostrel
