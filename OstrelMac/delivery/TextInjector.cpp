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
// How long a target that took the chord has to fetch the text, and how often that is asked.
constexpr double kFetchWaitSeconds = 1.0;
constexpr double kFetchPollSeconds = 0.01;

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

TextInjector& TextInjector::shared() { return *sharedOwned(); }

std::shared_ptr<TextInjector> TextInjector::sharedOwned() {
    return ServiceRegistry::instance().resolveShared<TextInjector>([] { return std::make_shared<TextInjector>(); });
}

QCoro::Task<void> TextInjector::pauseFor(double seconds) {
    auto sleeping = Clock::shared().sleep(Clock::fromSeconds(seconds));
    co_await sleeping;
}

bool TextInjector::postKeys(quint16 keyCode, quint64 flags, const QString& unicode, EventSourceState source,
                            EventDestination destination) {
    InputEvents& input = Platform::shared().inputEvents();
    if (!input.canCreateEventSource(source)) return false;
    if (const auto& posting = deliveryWatch().posting) posting();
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

QCoro::Task<bool> TextInjector::activateTarget(FocusSnapshot target) {
    auto activating = activateTargetApp(target, false);
    co_await activating;
    const auto front = Platform::shared().workspace().frontmostApplication();
    if (!front) co_return false;
    co_return target.targetAppPID > 0 ? front->processIdentifier == target.targetAppPID
                                      : front->bundleIdentifier == target.targetAppBundleID;
}

QCoro::Task<TextInjector::InjectionResult> TextInjector::injectText(QString text) {
    auto delivering = deliverCheckpointedText(std::move(text), true, false, whileFrontmostStays());
    const PreparedTextDeliveryResult delivered = co_await delivering;
    co_return delivered.textResult;
}

QCoro::Task<TextInjector::DeliveryResult> TextInjector::inject(QString text, QList<QUrl> imageURLs,
                                                               FocusSnapshot target) {
    auto delivering =
        inject(std::move(text), std::move(imageURLs), std::move(target), true, false, whileFrontmostStays());
    DeliveryResult delivered = co_await delivering;
    co_return delivered;
}

TextInjector::DeliveryWatch& TextInjector::deliveryWatch() {
    static DeliveryWatch watch;
    return watch;
}

TextInjector::Checkpoint TextInjector::whileFrontmostStays() {
    // A Command+V or a typed chunk goes to whatever is in front: after a switch it would land in
    // the application the user went to, while the turn counted it as delivered to its target.
    auto first = std::make_shared<std::optional<qint64>>();
    return [first, stop = deliveryWatch().stop]() -> std::optional<PreparedInjectionInterruption> {
        if (stop)
            if (auto stopped = stop()) return stopped;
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

QCoro::Task<TextInjector::PreparedTextDeliveryResult> TextInjector::injectText(QString text, bool applyReplacements,
                                                                               bool preparedSurface) {
    auto delivering = deliverCheckpointedText(std::move(text), applyReplacements, preparedSurface, neverInterrupt());
    const PreparedTextDeliveryResult delivered = co_await delivering;
    co_return delivered;
}

QCoro::Task<TextInjector::PreparedTextDeliveryResult> TextInjector::deliverCheckpointedText(QString original,
                                                                                            bool applyReplacements,
                                                                                            bool preparedSurface,
                                                                                            Checkpoint checkpoint) {
    const QString text = applyReplacements ? applyDictionary(original) : original;
    if (text.isEmpty()) co_return PreparedTextDeliveryResult{};
    if (auto stop = checkpoint()) co_return PreparedTextDeliveryResult{InjectionResult::none, stop};
    if (clipboardTextPaste) co_return clipboardTextPaste(text, preparedSurface, checkpoint);
    auto pasting = pasteTextWithRestore(text, preparedSurface, checkpoint);
    const PreparedTextDeliveryResult pasted = co_await pasting;
    if (pasted.textResult == InjectionResult::clipboard || pasted.interruption || pasted.pasteCaught) co_return pasted;
    const bool terminal = isTerminalBundleID(frontmostBundleID());
    if (auto stop = checkpoint()) co_return PreparedTextDeliveryResult{InjectionResult::none, stop};
    // Terminals are never typed into, and neither is a prepared surface.
    if (terminal || preparedSurface) co_return PreparedTextDeliveryResult{};
    auto typing = typeText(text, std::move(checkpoint));
    const PreparedTextDeliveryResult typed = co_await typing;
    co_return typed;
}

QCoro::Task<TextInjector::PreparedTextDeliveryResult>
TextInjector::pasteTextWithRestore(QString text, bool preparedSurface, Checkpoint checkpoint) {
    auto context = savePasteboard(!preparedSurface);
    if (!context) co_return PreparedTextDeliveryResult{};
    auto pasting = pasteOnce(std::move(text), *context, std::move(checkpoint));
    const PasteOutcome pasted = co_await pasting;
    if (pasted.chordCaught) {
        // Part of the chord may have gone in after all: the target may still be reading the text.
        auto restoring = restorePasteboardAfter(*context, kRestoreDelaySeconds, preparedSurface);
        co_await restoring;
        co_return PreparedTextDeliveryResult{InjectionResult::none, std::nullopt, true};
    }
    if (pasted.result != InjectionResult::clipboard) {
        restorePasteboard(*context);
        co_return PreparedTextDeliveryResult{InjectionResult::none, pasted.interruption};
    }
    auto restoring = restorePasteboardAfter(*context, kRestoreDelaySeconds, preparedSurface);
    co_await restoring;
    co_return PreparedTextDeliveryResult{InjectionResult::clipboard, std::nullopt};
}

QCoro::Task<TextInjector::PasteOutcome> TextInjector::pasteOnce(QString text, PasteboardRestoreContext context,
                                                                Checkpoint checkpoint) {
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    if (!writeDeliveryText(text, pasteboard, context)) co_return PasteOutcome{};
    auto settling = pauseFor(kPasteSettleSeconds);
    co_await settling;
    if (auto stop = checkpoint()) co_return PasteOutcome{InjectionResult::none, stop};
    // Terminals here paste on Ctrl+Shift+V: their Ctrl+V is a key of its own, and the text would
    // never arrive while the paste counted as done.
    const quint64 chord =
        isTerminalBundleID(frontmostBundleID()) ? EventFlag::command | EventFlag::shift : EventFlag::command;
    const quint64 caughtBefore = Platform::shared().inputEvents().postedKeysCaught();
    const std::optional<quint64> fetchesBefore = pasteboard.ownContentFetches();
    if (!isPasteboardStillOwned(pasteboard, context) || !postKeys(kVKeyV, chord)) co_return PasteOutcome{};
    // A taken key's press (Escape while a turn acts on it) gives the whole keyboard to this
    // program's grab for a moment: a V caught then never reached the target, while a caught
    // modifier alone still let the paste through. Which of them went is not told, so a chord
    // with any key caught is neither counted in nor pasted again.
    auto checking = postedKeysWentIn(caughtBefore);
    if (!co_await checking) co_return PasteOutcome{InjectionResult::none, std::nullopt, true};
    // The keys arriving is not the text arriving: a target that never fetched the text (it gave
    // up waiting, or its paste key does something else) has not got it. Where the desktop tells
    // of fetches, the text counts as in only once one came; otherwise it is offered, not typed
    // (a fetch later than the wait would put it in twice).
    if (fetchesBefore) {
        auto fetching = contentFetchedSince(*fetchesBefore);
        if (!co_await fetching) co_return PasteOutcome{InjectionResult::none, std::nullopt, true, true};
    }
    co_return PasteOutcome{InjectionResult::clipboard, std::nullopt};
}

QCoro::Task<bool> TextInjector::contentFetchedSince(quint64 before) {
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    Clock& clock = Clock::shared();
    const auto deadline = clock.uptime() + Clock::fromSeconds(kFetchWaitSeconds);
    for (;;) {
        if (pasteboard.ownContentFetches().value_or(before) > before) co_return true;
        if (clock.uptime() >= deadline) co_return false;
        auto polling = clock.sleep(Clock::fromSeconds(kFetchPollSeconds));
        co_await polling;
    }
}

QCoro::Task<TextInjector::PreparedTextDeliveryResult> TextInjector::typeText(QString text, Checkpoint checkpoint) {
    if (isTerminalBundleID(frontmostBundleID())) co_return PreparedTextDeliveryResult{};
    const quint64 caughtBefore = Platform::shared().inputEvents().postedKeysCaught();
    auto typing = typeTextInChunks(std::move(text), std::move(checkpoint));
    PreparedTextDeliveryResult typed = co_await typing;
    if (typed.textResult != InjectionResult::cgevent) co_return typed;
    // Keys caught on their way reached no window: the text is not in whole.
    auto checking = postedKeysWentIn(caughtBefore);
    if (!co_await checking) typed.textResult = InjectionResult::none;
    co_return typed;
}

QCoro::Task<TextInjector::PreparedTextDeliveryResult> TextInjector::typeTextInChunks(QString text,
                                                                                     Checkpoint checkpoint) {
    const auto pid = targetProcessID();
    ChunkedTypingResult first;
    if (pid && *pid >= 1) {
        auto typing = typeUnicodeChunks(text, typingChunkUnits, checkpoint, &typingPause,
                                        [p = *pid](const QString& chunk) { return postUnicodeChunk(chunk, p); });
        first = co_await typing;
        if (first.interruption)
            co_return PreparedTextDeliveryResult{
                first.chunksPosted > 0 ? InjectionResult::cgevent : InjectionResult::none, first.interruption};
        if (first.completed) co_return PreparedTextDeliveryResult{InjectionResult::cgevent, std::nullopt};
    }
    if (!Platform::shared().inputEvents().canCreateEventSource(EventSourceState::hidSystem))
        co_return PreparedTextDeliveryResult{};
    // System-wide, from the first unit the focused process did not get: what went in already
    // must not appear twice.
    auto typing = typeUnicodeChunks(text, typingChunkUnits, checkpoint, &typingPause, &postUnicodeChunkToSystem,
                                    first.unitsPosted);
    const ChunkedTypingResult rest = co_await typing;
    if (rest.interruption)
        co_return PreparedTextDeliveryResult{first.chunksPosted + rest.chunksPosted > 0 ? InjectionResult::cgevent
                                                                                        : InjectionResult::none,
                                             rest.interruption};
    co_return PreparedTextDeliveryResult{rest.completed ? InjectionResult::cgevent : InjectionResult::none,
                                         std::nullopt};
}

QCoro::Task<bool> TextInjector::postedKeysWentIn(quint64 caughtBefore) {
    InputEvents& input = Platform::shared().inputEvents();
    auto settling = input.postedKeysSettled();
    const bool settled = co_await settling;
    co_return settled&& input.postedKeysCaught() == caughtBefore;
}

QCoro::Task<TextInjector::ChunkedTypingResult> TextInjector::typeUnicodeChunks(QString text, int chunkSize,
                                                                               Checkpoint checkpoint, Pause pause,
                                                                               std::function<bool(const QString&)> post,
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
            co_return r;
        }
        if (!post(text.mid(at, end - at))) co_return r;
        ++r.chunksPosted;
        r.unitsPosted += end - at;
        at = end;
        if (at < text.size()) {
            auto pausing = pause();
            co_await pausing;
        }
    }
    r.completed = true;
    co_return r;
}

bool TextInjector::postUnicodeChunk(const QString& chunk, qint64 processID) {
    return postKeys(0, 0, chunk, EventSourceState::privateState, EventDestination::process(processID));
}

bool TextInjector::postUnicodeChunkToSystem(const QString& chunk) {
    return postKeys(0, 0, chunk, EventSourceState::hidSystem, EventDestination::hid());
}

QCoro::Task<void> TextInjector::typingPause() { return pauseFor(0.005); }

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

QCoro::Task<void> TextInjector::activateTargetApp(FocusSnapshot snapshot, bool allowComposerClick) {
    Workspace& workspace = Platform::shared().workspace();
    const auto apps = workspace.runningApplications();
    const bool running = std::any_of(apps.begin(), apps.end(), [&](const RunningApplication& a) {
        return a.processIdentifier == snapshot.targetAppPID;
    });
    if (running) {
        workspace.activate(snapshot.targetAppPID);
        // Asked before each wait: a target already in front costs none.
        for (int waits = 0;; ++waits) {
            const auto front = workspace.frontmostApplication();
            if ((front && front->processIdentifier == snapshot.targetAppPID) || waits == 10) break;
            auto waiting = pauseFor(0.05);
            co_await waiting;
        }
    }
    auto clicking = clickChatComposer(snapshot, allowComposerClick);
    co_await clicking;
    auto restoring = restoreCaret(std::move(snapshot));
    co_await restoring;
}

QCoro::Task<void> TextInjector::clickChatComposer(FocusSnapshot snapshot, bool allowComposerClick) {
    if (!allowComposerClick || !chatComposerBundleIDs().contains(snapshot.targetAppBundleID) ||
        snapshot.selectedRangeLocation || snapshot.selectedRangeLength)
        co_return;
    if (snapshot.detectionHit != QLatin1String("known-app-no-focus") &&
        snapshot.detectionHit != QLatin1String("known-app-fallback"))
        co_return;
    const auto frame = mainWindowFrame(snapshot.targetAppPID);
    if (!frame) co_return;
    auto clicking = postLeftClick(composerClickPoint(snapshot.targetAppBundleID, *frame));
    co_await clicking;
    auto settling = pauseFor(0.2);
    co_await settling;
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

QCoro::Task<void> TextInjector::postLeftClick(CGPoint point) {
    InputEvents& input = Platform::shared().inputEvents();
    auto post = [&](EventType type) {
        input.postMouseEvent({type, point, 1}, EventSourceState::hidSystem, EventDestination::hid());
    };
    post(EventType::mouseMoved);
    auto moved = pauseFor(0.03);
    co_await moved;
    post(EventType::leftMouseDown);
    auto pressed = pauseFor(0.04);
    co_await pressed;
    post(EventType::leftMouseUp);
}

QCoro::Task<void> TextInjector::restoreCaret(FocusSnapshot snapshot) {
    if (!snapshot.selectedRangeLocation || snapshot.selectedRangeLength != 0) co_return;
    Platform& platform = Platform::shared();
    Accessibility& ax = platform.accessibility();
    for (int attempt = 0; attempt < 10; ++attempt) {
        const auto focused = focusedElement();
        const auto settable = focused ? ax.isAttributeSettable(*focused, AXNames::selectedTextRange) : AXResult<bool>{};
        if (!focused || !settable.ok() || !settable.value) {
            auto waiting = pauseFor(0.03);
            co_await waiting;
            continue;
        }
        const AXError set = ax.setAttributeValue(*focused, AXNames::selectedTextRange,
                                                 AXValue(AXRange{*snapshot.selectedRangeLocation, 0}));
        auto settling = pauseFor(0.03);
        co_await settling;
        if (set == AXError::success) co_return;
    }
}

} // namespace ostrel
