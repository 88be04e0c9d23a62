#include "promptbuilder/TerminalPasteAdapter.h"

#include "platform/InputEvents.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "promptbuilder/BrowserAdapter.h"
#include "promptbuilder/WindowEnumerator.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"

#include <QGuiApplication>
#include <QWindow>

#include <cstdio>

namespace ostrel {

namespace {

using Kind = ItemDeliveryStatus::Kind;

constexpr quint16 kVKeyV = 9;
constexpr quint16 kVKeyInsert = 0x72;
constexpr quint16 kVKeyReturn = 36;
constexpr quint16 kVKeyEscape = 53;

void console(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

bool postKeys(quint16 keyCode, quint64 flags) {
    InputEvents& input = Platform::shared().inputEvents();
    const EventSourceState source = EventSourceState::combinedSession;
    if (!input.canCreateEventSource(source)) return false;
    const bool down = input.postKeyEvent({keyCode, true, flags, {}}, source, EventDestination::hid());
    const bool up = input.postKeyEvent({keyCode, false, flags, {}}, source, EventDestination::hid());
    return down && up;
}

QString selectedBlocks(const PromptMaterial& m) {
    QString out;
    if (m.selectedTextFull)
        for (const QString& text : *m.selectedTextFull)
            out += QStringLiteral("\n\n[") + m.contextLabel + QStringLiteral(" \u2014 ") + m.name +
                   QStringLiteral("]\n") + text;
    return out;
}

// xterm pastes from the keyboard only the PRIMARY selection (Shift+Insert); the other terminals
// of this desktop paste the clipboard on Control+Shift+V.
bool pastesPrimarySelection(const QString& program) {
    static const QSet<QString> names = textSet({"xterm", "uxterm", "debian-xterm", "debian-uxterm"});
    return names.contains(program.toLower());
}

// This program's own windows step aside so the terminal takes the keys.
void hideOwnWindows() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible()) window->hide();
}

} // namespace

QCoro::Task<QList<TargetInstance>> TerminalPasteAdapter::availableInstances(PromptTarget) {
    co_return WindowEnumerator::terminalInstances(style_.keyword);
}

QCoro::Task<DeliveryResult> TerminalPasteAdapter::deliver(DeliveryPayload payload) {
    if (!payload.targetInstance || !payload.targetInstance->pid)
        co_return DeliveryResult::failure(style_.missingTarget);
    const QString text = composePromptText(payload);
    const QList<DeliveryItem> delivered = items(payload);
    auto paste = pasteToWindow(text, *payload.targetInstance->pid, payload.targetInstance->windowID);
    const Paste outcome = co_await std::move(paste);
    if (outcome == Paste::busy)
        co_return DeliveryResult::failure(QStringLiteral("A delivery to this terminal is already in progress"));
    if (outcome == Paste::notCopied)
        co_return DeliveryResult::failure(QStringLiteral("Could not put the prompt on the clipboard"));
    if (outcome == Paste::copiedOnly)
        co_return DeliveryResult::partialSuccess(
            DeliverySummary{payload.target.label,
                            {DeliveryItem{QStringLiteral("Prompt text"),
                                          ItemDeliveryStatus::of(Kind::copiedToClipboard), std::nullopt}},
                            style_.fallback});
    DeliverySummary summary{payload.target.label, delivered,
                            QStringLiteral("Prompt sent to ") + payload.targetInstance->displayName};
    const bool manual = std::any_of(delivered.cbegin(), delivered.cend(),
                                    [](const DeliveryItem& i) { return i.status.kind == Kind::needsManualAction; });
    co_return manual ? DeliveryResult::partialSuccess(summary) : DeliveryResult::success(summary);
}

QCoro::Task<TerminalPasteAdapter::Paste> TerminalPasteAdapter::pasteToWindow(QString text, qint32 targetPID,
                                                                             std::optional<quint32> windowID) {
    if (isDelivering_.exchange(true)) {
        console(style_.logPrefix + QStringLiteral(" Delivery already in progress \u2014 skipping"));
        co_return Paste::busy;
    }
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{isDelivering_};

    Pasteboard& pasteboard = Platform::shared().pasteboard();
    pasteboard.clearContents();
    const bool copied = pasteboard.setString(text);
    const auto app = Platform::shared().workspace().runningApplication(targetPID);
    if (!app || app->localizedName.isEmpty()) {
        console(style_.logPrefix + QStringLiteral(" Target app not found (PID: ") + QString::number(targetPID) +
                QLatin1Char(')'));
        co_return copied ? Paste::copiedOnly : Paste::notCopied;
    }
    if (!copied) co_return Paste::notCopied;
    const bool primary = pastesPrimarySelection(app->localizedName) && pasteboard.setPrimarySelectionText(text);
    console(style_.logPrefix + QStringLiteral(" Delivering to ") + app->localizedName + QStringLiteral(" (PID: ") +
            QString::number(targetPID) + QStringLiteral(", windowID: ") + QString::number(windowID.value_or(0)) +
            QLatin1Char(')'));
    hideOwnWindows();
    auto settle = Clock::shared().sleep(std::chrono::milliseconds(200));
    co_await std::move(settle);
    if (windowID) WindowEnumerator::raiseWindow(targetPID, *windowID, style_.logPrefix);

    const double delay = enterDelay(text);
    bool ok = Platform::shared().workspace().activate(targetPID);
    auto activated = Clock::shared().sleep(std::chrono::milliseconds(300));
    co_await std::move(activated);
    // Terminals paste with Shift as well on this desktop.
    ok = ok &&
         (primary ? postKeys(kVKeyInsert, EventFlag::shift) : postKeys(kVKeyV, EventFlag::command | EventFlag::shift));
    auto pause = Clock::shared().sleep(Clock::fromSeconds(delay));
    co_await std::move(pause);
    if (ok && style_.escapeBeforeReturn) {
        ok = postKeys(kVKeyEscape, 0);
        auto afterEscape = Clock::shared().sleep(std::chrono::milliseconds(300));
        co_await std::move(afterEscape);
    }
    ok = ok && postKeys(kVKeyReturn, 0);
    console(style_.logPrefix + (ok ? QStringLiteral(" paste submitted") : QStringLiteral(" paste failed")));
    co_return ok ? Paste::pasted : Paste::copiedOnly;
}

// ---- Claude Code ----

ClaudeCodeAdapter::ClaudeCodeAdapter()
    : TerminalPasteAdapter(
          {QStringLiteral("[ClaudeCode]"), QStringLiteral("claude"),
           QStringLiteral("No target window selected \u2014 please pick a Claude Code window first"),
           QStringLiteral("Prompt copied to clipboard \u2014 switch to Claude Code and press Ctrl+Shift+V"), true}) {}

double ClaudeCodeAdapter::enterDelay(const QString& text) const {
    const qsizetype length = graphemeCount(text);
    if (length < 500) return 0.5;
    if (length < 5000) return 1.0;
    if (length < 20000) return 2.0;
    return 3.0;
}

QString ClaudeCodeAdapter::composePromptText(const DeliveryPayload& payload) const {
    QString text = payload.textToSend();
    QStringList references;
    const QString delivery = newUuidUpper();
    for (const PromptMaterial& m : payload.materials) {
        text += selectedBlocks(m);
        if (m.fileURL) {
            const QUrl upload =
                BrowserAdapter::uploadFileURL(*m.fileURL, m.name, BrowserAdapter::uploadLinkFolder(delivery, m.id));
            references << QLatin1Char('@') + upload.toLocalFile();
        } else if (m.sourceType == QStringLiteral("url") && m.openURL && !text.contains(*m.openURL)) {
            text += QStringLiteral("\n\nReference URL: ") + *m.openURL;
        }
    }
    if (!references.isEmpty()) text += QStringLiteral("\n\n") + references.join(QLatin1Char(' '));
    return text;
}

QList<DeliveryItem> ClaudeCodeAdapter::items(const DeliveryPayload& payload) const {
    QList<DeliveryItem> out{{QStringLiteral("Prompt text"), ItemDeliveryStatus::of(Kind::sent), std::nullopt}};
    QList<DeliveryItem> manual;
    for (const PromptMaterial& m : payload.materials) {
        if (m.fileURL)
            out << DeliveryItem{m.name, ItemDeliveryStatus::of(Kind::sent), QStringLiteral("@path reference")};
        else if (m.sourceType == QStringLiteral("url") || m.openURL)
            out << DeliveryItem{m.name, ItemDeliveryStatus::of(Kind::inlinedInPrompt), QStringLiteral("URL inlined")};
        else if (m.selectedTextFull)
            out << DeliveryItem{m.name, ItemDeliveryStatus::of(Kind::inlinedInPrompt),
                                QStringLiteral("Selected text inlined")};
        else
            manual << DeliveryItem{m.name, ItemDeliveryStatus::of(Kind::needsManualAction),
                                   QStringLiteral("No file path available")};
    }
    return out << manual;
}

// ---- Codex ----

CodexTerminalAdapter::CodexTerminalAdapter()
    : TerminalPasteAdapter(
          {QStringLiteral("[Codex]"), QStringLiteral("codex"),
           QStringLiteral("No target window selected \u2014 please pick a Codex terminal window first"),
           QStringLiteral("Prompt copied to clipboard \u2014 switch to Codex terminal and press Ctrl+Shift+V"),
           false}) {}

QString CodexTerminalAdapter::composePromptText(const DeliveryPayload& payload) const {
    QString text = payload.textToSend();
    QStringList references;
    for (const PromptMaterial& m : payload.materials) {
        text += selectedBlocks(m);
        if (m.fileURL)
            references << m.fileURL->toLocalFile();
        else if (m.sourceType == QStringLiteral("url") && m.openURL && !text.contains(*m.openURL))
            text += QStringLiteral("\n\nReference URL: ") + *m.openURL;
    }
    if (!references.isEmpty()) text += QStringLiteral("\n\n") + references.join(QLatin1Char('\n'));
    return text;
}

QList<DeliveryItem> CodexTerminalAdapter::items(const DeliveryPayload& payload) const {
    QList<DeliveryItem> out{{QStringLiteral("Prompt text"), ItemDeliveryStatus::of(Kind::sent), std::nullopt}};
    for (const PromptMaterial& m : payload.materials) {
        if (m.fileURL)
            out << DeliveryItem{m.name, ItemDeliveryStatus::of(Kind::sent), QStringLiteral("path reference")};
        else if (m.selectedTextFull)
            out << DeliveryItem{m.name, ItemDeliveryStatus::of(Kind::sent), QStringLiteral("inline text")};
        else
            out << DeliveryItem{m.name, ItemDeliveryStatus::of(Kind::needsManualAction), std::nullopt};
    }
    return out;
}

} // namespace ostrel
