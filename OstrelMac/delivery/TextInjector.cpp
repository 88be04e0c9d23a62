#include "delivery/TextInjector.h"

#include "history/DictionaryProvider.h"
#include "platform/Accessibility.h"
#include "platform/InputEvents.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <QSet>
#include <algorithm>

namespace ostrel {

namespace {
constexpr quint16 kVKeyV = 9;
constexpr double kPasteSettleSeconds = 0.05;
constexpr double kRestoreDelaySeconds = 0.5;

const QSet<QString>& chatComposerBundleIDs() {
    static const QSet<QString> s = textSet({"com.tencent.xinWeChat", "com.apple.MobileSMS", "net.whatsapp.WhatsApp",
                                            "com.alibaba.DingTalkMac", "com.bytedance.macos.feishu", "com.openai.chat",
                                            "com.openai.codex", "com.anthropic.claudefordesktop"});
    return s;
}

std::optional<AXElement> systemFocusedElement(Accessibility& ax) {
    const auto r = ax.copyAttributeValue(ax.systemWideElement(), AXNames::focusedUIElement);
    if (!r.ok()) return std::nullopt;
    auto e = r.value.element();
    if (e && e->isNull()) return std::nullopt;
    return e;
}
} // namespace

TextInjector& TextInjector::shared() { return ServiceRegistry::instance().resolve<TextInjector>(); }

void TextInjector::pauseFor(double seconds) { Clock::shared().blockFor(Clock::fromSeconds(seconds)); }

bool TextInjector::postKeys(quint16 keyCode, quint64 flags, const QString& unicode, EventSourceState source,
                            EventDestination destination) {
    InputEvents& input = Platform::shared().inputEvents();
    if (!input.canCreateEventSource(source)) return false;
    const bool down = input.postKeyEvent({keyCode, true, flags, unicode}, source, destination);
    const bool up = input.postKeyEvent({keyCode, false, flags, unicode}, source, destination);
    return down && up;
}

QString TextInjector::frontmostBundleID() {
    const auto front = Platform::shared().workspace().frontmostApplication();
    return front ? front->bundleIdentifier : QString();
}

QString TextInjector::applyDictionary(const QString& text) {
    return DictionaryProvider::shared().applyReplacements(text);
}

// ---- What the dictation delivery calls ----

bool TextInjector::activateTarget(const FocusSnapshot& target) {
    activateTargetApp(target, false);
    const auto front = Platform::shared().workspace().frontmostApplication();
    if (!front) return false;
    return target.targetAppPID > 0 ? front->processIdentifier == target.targetAppPID
                                   : front->bundleIdentifier == target.targetAppBundleID;
}

TextInjector::InjectionResult TextInjector::injectText(const QString& text) {
    return deliverCheckpointedText(text, true, false, whileFrontmostStays()).textResult;
}

TextInjector::DeliveryResult TextInjector::inject(const QString& text, const QList<QUrl>& imageURLs,
                                                  const FocusSnapshot& target) {
    return inject(text, imageURLs, target, true, false, whileFrontmostStays());
}

TextInjector::Checkpoint TextInjector::whileFrontmostStays() {
    // A Command+V or a typed chunk goes to whatever is in front: after a switch it would land in
    // the application the user went to, while the turn counted it as delivered to its target.
    auto first = std::make_shared<std::optional<qint64>>();
    return [first]() -> std::optional<PreparedInjectionInterruption> {
        const auto front = Platform::shared().workspace().frontmostApplication();
        const qint64 pid = front ? front->processIdentifier : 0;
        if (!*first) {
            *first = pid;
            return std::nullopt;
        }
        if (**first == pid) return std::nullopt;
        return PreparedInjectionInterruption::preparedTarget(PreparedTargetValidationFailure::targetNotFrontmost);
    };
}

// ---- Text ----

TextInjector::PreparedTextDeliveryResult TextInjector::injectText(const QString& text, bool applyReplacements,
                                                                  bool preparedSurface) {
    return deliverCheckpointedText(text, applyReplacements, preparedSurface, neverInterrupt());
}

TextInjector::PreparedTextDeliveryResult TextInjector::deliverCheckpointedText(const QString& original,
                                                                               bool applyReplacements,
                                                                               bool preparedSurface,
                                                                               const Checkpoint& checkpoint) {
    const QString text = applyReplacements ? applyDictionary(original) : original;
    if (text.isEmpty()) return {};
    if (auto stop = checkpoint()) return {InjectionResult::none, stop};
    if (clipboardTextPaste) return clipboardTextPaste(text, preparedSurface, checkpoint);
    const auto pasted = pasteTextWithRestore(text, preparedSurface, checkpoint);
    if (pasted.textResult == InjectionResult::clipboard || pasted.interruption) return pasted;
    const bool terminal = isTerminalBundleID(frontmostBundleID());
    if (auto stop = checkpoint()) return {InjectionResult::none, stop};
    // Terminals are never typed into, and neither is a prepared surface.
    if (terminal || preparedSurface) return {};
    return typeText(text, checkpoint);
}

TextInjector::PreparedTextDeliveryResult TextInjector::pasteTextWithRestore(const QString& text, bool preparedSurface,
                                                                            const Checkpoint& checkpoint) {
    auto context = savePasteboard(!preparedSurface);
    if (!context) return {};
    const auto [result, stop] = pasteOnce(text, *context, checkpoint);
    if (result != InjectionResult::clipboard) {
        restorePasteboard(*context);
        return {InjectionResult::none, stop};
    }
    restorePasteboardAfter(*context, kRestoreDelaySeconds, preparedSurface);
    return {InjectionResult::clipboard, std::nullopt};
}

std::pair<TextInjector::InjectionResult, std::optional<PreparedInjectionInterruption>>
TextInjector::pasteOnce(const QString& text, const PasteboardRestoreContext& context, const Checkpoint& checkpoint) {
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    if (!writeDeliveryText(text, pasteboard, context)) return {InjectionResult::none, std::nullopt};
    pauseFor(kPasteSettleSeconds);
    if (auto stop = checkpoint()) return {InjectionResult::none, stop};
    // Terminals here paste on Ctrl+Shift+V: their Ctrl+V is a key of its own, and the text would
    // never arrive while the paste counted as done.
    const quint64 chord =
        isTerminalBundleID(frontmostBundleID()) ? EventFlag::command | EventFlag::shift : EventFlag::command;
    if (!isPasteboardStillOwned(pasteboard, context) || !postKeys(kVKeyV, chord))
        return {InjectionResult::none, std::nullopt};
    return {InjectionResult::clipboard, std::nullopt};
}

TextInjector::PreparedTextDeliveryResult TextInjector::typeText(const QString& text, const Checkpoint& checkpoint) {
    if (isTerminalBundleID(frontmostBundleID())) return {};
    const auto pid = targetProcessID();
    ChunkedTypingResult first;
    if (pid && *pid >= 1) {
        first = typeUnicodeChunks(text, typingChunkUnits, checkpoint, &typingPause,
                                  [p = *pid](const QString& chunk) { return postUnicodeChunk(chunk, p); });
        if (first.interruption)
            return {first.chunksPosted > 0 ? InjectionResult::cgevent : InjectionResult::none, first.interruption};
        if (first.completed) return {InjectionResult::cgevent, std::nullopt};
    }
    if (!Platform::shared().inputEvents().canCreateEventSource(EventSourceState::hidSystem)) return {};
    // System-wide, from the first unit the focused process did not get: what went in already
    // must not appear twice.
    const auto rest = typeUnicodeChunks(text, typingChunkUnits, checkpoint, &typingPause, &postUnicodeChunkToSystem,
                                        first.unitsPosted);
    if (rest.interruption)
        return {first.chunksPosted + rest.chunksPosted > 0 ? InjectionResult::cgevent : InjectionResult::none,
                rest.interruption};
    return {rest.completed ? InjectionResult::cgevent : InjectionResult::none, std::nullopt};
}

TextInjector::ChunkedTypingResult TextInjector::typeUnicodeChunks(const QString& text, int chunkSize,
                                                                  const Checkpoint& checkpoint,
                                                                  const std::function<void()>& pause,
                                                                  const std::function<bool(const QString&)>& post,
                                                                  qsizetype startUnit) {
    const qsizetype n = std::max(chunkSize, 1);
    ChunkedTypingResult r;
    qsizetype at = std::clamp<qsizetype>(startUnit, 0, text.size());
    while (at < text.size()) {
        qsizetype end = std::min(at + n, text.size());
        // A chunk ends on a code point: a lone half of a surrogate pair arrives as U+FFFD.
        if (end < text.size() && end - at > 1 && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
            --end;
        if (auto stop = checkpoint()) {
            r.interruption = stop;
            return r;
        }
        if (!post(text.mid(at, end - at))) return r;
        ++r.chunksPosted;
        r.unitsPosted += end - at;
        at = end;
        if (at < text.size()) pause();
    }
    r.completed = true;
    return r;
}

bool TextInjector::postUnicodeChunk(const QString& chunk, qint64 processID) {
    return postKeys(0, 0, chunk, EventSourceState::privateState, EventDestination::process(processID));
}

bool TextInjector::postUnicodeChunkToSystem(const QString& chunk) {
    return postKeys(0, 0, chunk, EventSourceState::hidSystem, EventDestination::hid());
}

void TextInjector::typingPause() { pauseFor(0.005); }

std::optional<qint64> TextInjector::targetProcessID() const {
    Platform& platform = Platform::shared();
    Accessibility& ax = platform.accessibility();
    if (!ax.isProcessTrusted()) return std::nullopt;
    if (const auto focused = systemFocusedElement(ax)) {
        const auto pid = ax.processIdentifier(*focused);
        if (pid.ok() && pid.value >= 1) return pid.value;
    }
    const auto front = platform.workspace().frontmostApplication();
    if (!front) return std::nullopt;
    return front->processIdentifier;
}

// ---- Target activation ----

void TextInjector::activateTargetApp(const FocusSnapshot& snapshot, bool allowComposerClick) {
    Workspace& workspace = Platform::shared().workspace();
    const auto apps = workspace.runningApplications();
    const bool running = std::any_of(apps.begin(), apps.end(), [&](const RunningApplication& a) {
        return a.processIdentifier == snapshot.targetAppPID;
    });
    if (running) {
        workspace.activate(snapshot.targetAppPID);
        for (int i = 0; i < 10; ++i) {
            pauseFor(0.05);
            const auto front = workspace.frontmostApplication();
            if (front && front->processIdentifier == snapshot.targetAppPID) break;
        }
    }
    clickChatComposer(snapshot, allowComposerClick);
    restoreCaret(snapshot);
}

void TextInjector::clickChatComposer(const FocusSnapshot& snapshot, bool allowComposerClick) {
    if (!allowComposerClick || !chatComposerBundleIDs().contains(snapshot.targetAppBundleID) ||
        snapshot.selectedRangeLocation || snapshot.selectedRangeLength)
        return;
    if (snapshot.detectionHit != QLatin1String("known-app-no-focus") &&
        snapshot.detectionHit != QLatin1String("known-app-fallback"))
        return;
    const auto frame = mainWindowFrame(snapshot.targetAppPID);
    if (!frame) return;
    postLeftClick(composerClickPoint(snapshot.targetAppBundleID, *frame));
    pauseFor(0.2);
}

std::optional<CGRect> TextInjector::mainWindowFrame(qint64 pid) const {
    const auto windows = Platform::shared().windowServer().windowList(WindowListOption::onScreenOnly |
                                                                      WindowListOption::excludeDesktopElements);
    if (!windows) return std::nullopt;
    for (const WindowInfo& w : *windows)
        if (w.layer == 0 && w.ownerProcessIdentifier == pid && w.bounds.width() >= 80 && w.bounds.height() >= 60)
            return w.bounds;
    return std::nullopt;
}

CGPoint TextInjector::composerClickPoint(const QString& bundleID, const CGRect& f) {
    double x = 0, yOffset = 0;
    if (bundleID == QLatin1String("com.tencent.xinWeChat")) {
        x = f.minX() + std::clamp(f.width() * 0.08, 56.0, 110.0);
        yOffset = std::clamp(f.height() * 0.19, 96.0, 160.0);
    } else {
        x = f.midX();
        yOffset = std::clamp(f.height() * 0.12, 56.0, 140.0);
    }
    x = std::min(std::max(x, f.minX() + 32), f.maxX() - 32);
    const double y = std::min(std::max(f.maxY() - yOffset, f.minY() + 32), f.maxY() - 32);
    return {x, y};
}

void TextInjector::postLeftClick(CGPoint point) {
    InputEvents& input = Platform::shared().inputEvents();
    auto post = [&](EventType type) {
        input.postMouseEvent({type, point, 1}, EventSourceState::hidSystem, EventDestination::hid());
    };
    post(EventType::mouseMoved);
    pauseFor(0.03);
    post(EventType::leftMouseDown);
    pauseFor(0.04);
    post(EventType::leftMouseUp);
}

void TextInjector::restoreCaret(const FocusSnapshot& snapshot) {
    if (!snapshot.selectedRangeLocation || snapshot.selectedRangeLength != 0) return;
    Platform& platform = Platform::shared();
    Accessibility& ax = platform.accessibility();
    for (int attempt = 0; attempt < 10; ++attempt) {
        const auto focused = focusedElement();
        const auto settable = focused ? ax.isAttributeSettable(*focused, AXNames::selectedTextRange) : AXResult<bool>{};
        if (!focused || !settable.ok() || !settable.value) {
            pauseFor(0.03);
            continue;
        }
        const AXError set = ax.setAttributeValue(*focused, AXNames::selectedTextRange,
                                                 AXValue(AXRange{*snapshot.selectedRangeLocation, 0}));
        pauseFor(0.03);
        if (set == AXError::success) return;
    }
}

} // namespace ostrel
