#include "delivery/AXSurfaceInputTreeReader.h"

#include "delivery/AXSurfaceInputScanContext.h"
#include "platform/Platform.h"
#include "runtime/Clock.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

using Failure = AXSurfaceInputTreeReadFailure;
using Stage = AXSurfaceInputReadStage;
using Provenance = AXSurfaceInputCandidateProvenance;
using LiveCandidate = AXSystemSurfaceInputTreeReader::LiveCandidate;

const QString kToolbar = QStringLiteral("AXToolbar");
const QString kUnknown = QStringLiteral("AXUnknown");
const QString kWindowRole = QStringLiteral("AXWindow");
const QString kSheetRole = QStringLiteral("AXSheet");
const QString kTextArea = QStringLiteral("AXTextArea");

constexpr int kCompactAncestorLimit = 4;
constexpr double kCompactShareOfWindow = 0.35;
constexpr double kCompactHeightShare = 0.25;
constexpr double kCompactHeightFloor = 180;
constexpr double kCompactSlack = 2;
constexpr double kDetachedOverlap = 0.9;

double areaOf(const CGRect& r) { return usableRectArea(r); }

double intersectionArea(const CGRect& a, const CGRect& b) {
    if (!isUsableRect(a) || !isUsableRect(b)) return 0;
    return areaOf(a.intersection(b));
}

struct PendingNode {
    AXElement element;
    qint64 depth = 0;
    bool isToolbarDescendant = false;
    QSet<quint64> editableAncestorNodeIDs;
};

struct FocusedChain {
    std::vector<AXElement> elements;
    bool detached = false;
};

// The working state of one read; dropped with it.
class TreeRead {
public:
    TreeRead(const AXSurfaceInputTarget& target, const AXSurfaceInputReadLimits& limits,
             const std::function<bool()>& shouldCancel)
        : target_(target), limits_(limits), shouldCancel_(shouldCancel),
          ctx_(Platform::shared().accessibility(), limits.nodeLimit, limits.messagingTimeout, limits.scanTimeout) {}

    AXSurfaceInputTreeReadResult run();

private:
    bool cancelled() const { return shouldCancel_ && shouldCancel_(); }
    Failure recordedOr(Failure::Kind kind) const { return ctx_.failure() ? *ctx_.failure() : Failure(kind); }

    std::optional<AXElement> findExactWindow();
    std::optional<std::vector<AXElement>> ancestryChain(const AXElement& start);
    std::optional<bool> ownerWindowMatches(const AXElement& element);
    bool isInExactWindow(const AXElement& element);
    FocusedChain focusedChain();
    std::optional<CGRect> compactFrame(const AXElement& element);
    std::optional<quint64> upsertCandidate(const AXElement& element, qint64 depth, bool isToolbarDescendant,
                                           bool isDirectHitAncestor, bool isFocused,
                                           const QSet<quint64>& ancestorNodeIDs, Provenance provenance);
    // Ends with a failure to report, or none.
    std::optional<Failure> traverse();
    void chainPass(const std::vector<AXElement>& chain, bool isDirectHit, bool detached);

    const AXSurfaceInputTarget& target_;
    const AXSurfaceInputReadLimits& limits_;
    const std::function<bool()>& shouldCancel_;
    ScanContext ctx_;
    AXElement application_;
    AXElement window_;
    CGRect windowFrame_;
    QSet<AXElementIdentity> directHitSet_;
    QSet<AXElementIdentity> focusedSet_;
    qint64 visitedCount_ = 0;
    bool wasCapped_ = false;
    QHash<AXElementIdentity, LiveCandidate> table_;
    quint64 nextNodeID_ = 1;
};

AXSurfaceInputTreeReadResult TreeRead::run() {
    if (!target_.isValid() || limits_.nodeLimit < 1 ||
        !(std::isfinite(limits_.messagingTimeout) && limits_.messagingTimeout > 0) ||
        !(std::isfinite(limits_.scanTimeout) && limits_.scanTimeout > 0))
        return Failure(Failure::Kind::invalidTarget);
    if (cancelled()) return Failure(Failure::Kind::cancelled);

    const auto app = runningApplication(target_.pid);
    if (!app) return Failure(Failure::Kind::processMissing);
    if (!bundleIdentityMatches(*app, target_.bundleIdentifier)) return Failure(Failure::Kind::processIdentityMismatch);

    Accessibility& ax = ctx_.accessibility();
    application_ = ax.applicationElement(target_.pid);
    if (!ctx_.armMessagingTimeout(application_) || !ctx_.ownerMatches(application_, target_.pid))
        return recordedOr(Failure::Kind::processIdentityMismatch);
    if (!ctx_.armMessagingTimeout(application_)) return recordedOr(Failure::Kind::timedOut);
    ctx_.enableBooleanAttribute(AXNames::manualAccessibility, application_);
    if (!ctx_.armMessagingTimeout(application_)) return recordedOr(Failure::Kind::timedOut);
    ctx_.enableBooleanAttribute(AXNames::enhancedUserInterface, application_);

    ctx_.setStage(Stage::windows);
    const auto window = findExactWindow();
    if (!window) return recordedOr(Failure::Kind::exactWindowMissing);
    window_ = *window;
    if (cancelled()) return Failure(Failure::Kind::cancelled);

    ctx_.setStage(Stage::frame);
    const auto liveFrame = ctx_.readFrame(window_);
    if (!liveFrame) return recordedOr(Failure::Kind::exactWindowMissing);
    const auto rebased = target_.rebased(*liveFrame);
    if (!isUsableRect(*liveFrame) || !liveFrame->intersects(target_.windowFrame) || !rebased)
        return Failure(Failure::Kind::exactWindowMissing);
    windowFrame_ = *liveFrame;

    ctx_.setStage(Stage::ancestry);
    std::vector<AXElement> directHit;
    if (ctx_.armMessagingTimeout(application_)) {
        const auto hit =
            ax.elementAtPosition(application_, float(rebased->anchorPoint.x), float(rebased->anchorPoint.y));
        ctx_.record(hit.error, true);
        if (hit.ok() && !hit.value.isNull() && ctx_.armMessagingTimeout(hit.value))
            directHit = ancestryChain(hit.value).value_or(std::vector<AXElement>{});
    }
    const FocusedChain focused = focusedChain();
    if (ctx_.failure()) return *ctx_.failure();

    for (const AXElement& e : directHit) directHitSet_.insert(e);
    for (const AXElement& e : focused.elements) focusedSet_.insert(e);
    ctx_.setStage(Stage::traversal);
    if (auto failure = traverse()) return *failure;
    chainPass(directHit, true, false);
    chainPass(focused.elements, false, focused.detached);

    if (cancelled()) return Failure(Failure::Kind::cancelled);
    if (ctx_.failure()) return *ctx_.failure();
    if (ctx_.deadlinePassed()) return Failure(Failure::Kind::timedOut);

    AXSurfaceInputTreeSnapshot snapshot;
    snapshot.pid = target_.pid;
    snapshot.bundleIdentifier = target_.bundleIdentifier;
    snapshot.windowID = target_.windowID;
    snapshot.windowFrame = windowFrame_;
    snapshot.candidates = AXSystemSurfaceInputTreeReader::makeTreeCandidates(table_);
    snapshot.visitedCount = visitedCount_;
    snapshot.wasCapped = wasCapped_;
    snapshot.elapsedMilliseconds = ctx_.elapsedMilliseconds();
    return snapshot;
}

std::optional<AXElement> TreeRead::findExactWindow() {
    if (!ctx_.armMessagingTimeout(application_)) return std::nullopt;
    Accessibility& ax = ctx_.accessibility();
    const auto windows = ax.copyAttributeValue(application_, AXNames::windows);
    ctx_.record(windows.error, false);
    if (!windows.ok()) return std::nullopt;
    const auto* list = windows.value.array();
    std::vector<AXElement> elements;
    if (list) {
        for (const AXValue& value : *list) {
            const auto element = value.element();
            if (!element || element->isNull()) {
                list = nullptr;
                break;
            }
            elements.push_back(*element);
        }
    }
    if (!list) {
        ctx_.recordMalformedValue();
        return std::nullopt;
    }
    // A window that does not answer is passed over, not a failure of the read.
    for (const AXElement& window : elements) {
        const auto timeout = ctx_.messageTimeout();
        if (!timeout || ax.setMessagingTimeout(window, *timeout) != AXError::success) continue;
        const auto pid = ax.processIdentifier(window);
        if (!pid.ok() || pid.value != target_.pid) continue;
        const auto number = ax.windowNumber(window);
        if (!number.ok() || number.value == 0 || number.value != target_.windowID) continue;
        return window;
    }
    if (!ctx_.failure() && ctx_.deadlinePassed()) ctx_.record(AXError::success, false);
    return std::nullopt;
}

std::optional<std::vector<AXElement>> TreeRead::ancestryChain(const AXElement& start) {
    std::vector<AXElement> chain;
    QSet<AXElementIdentity> seen;
    AXElement current = start;
    while (true) {
        if (qint64(chain.size()) >= ctx_.ancestryLimit()) return std::nullopt;
        if (!ctx_.ownerMatches(current, target_.pid)) return std::nullopt;
        if (seen.contains(current)) return std::nullopt; // a cycle
        seen.insert(current);
        chain.push_back(current);
        if (current == window_) return chain;
        const auto role = ctx_.readString(AXNames::role, current, false);
        if (role == kWindowRole || role == kSheetRole) {
            if (ctx_.windowNumber(current) == target_.windowID) return chain;
            return std::nullopt;
        }
        const auto parent = ctx_.readElement(AXNames::parent, current);
        if (!parent) return std::nullopt;
        current = *parent;
    }
}

std::optional<bool> TreeRead::ownerWindowMatches(const AXElement& element) {
    std::vector<quint32> numbers;
    for (const QString& attribute : {AXNames::window, AXNames::topLevelUIElement}) {
        const auto owner = ctx_.readElement(attribute, element);
        if (!owner) continue;
        if (!ctx_.ownerMatches(*owner, target_.pid)) return false;
        const auto number = ctx_.windowNumber(*owner);
        if (!number) return false;
        numbers.push_back(*number);
    }
    if (numbers.empty()) return std::nullopt;
    return std::all_of(numbers.begin(), numbers.end(), [&](quint32 n) { return n == target_.windowID; });
}

bool TreeRead::isInExactWindow(const AXElement& element) {
    if (element == window_) return true;
    if (const auto owner = ownerWindowMatches(element)) return *owner;
    return ancestryChain(element).has_value();
}

FocusedChain TreeRead::focusedChain() {
    const auto focused = ctx_.readElement(AXNames::focusedUIElement, application_);
    if (!focused) return {};
    if (auto chain = ancestryChain(*focused)) return {std::move(*chain), false};

    // A focused text area outside the window's tree is taken alone only when two reads agree.
    const auto role = ctx_.readString(AXNames::role, *focused, false);
    const auto frame = ctx_.readFrame(*focused);
    if (!role || !frame) return {};
    if (!AXSystemSurfaceInputTreeReader::isPlausibleDetachedFocus(*role, *frame, windowFrame_)) return {};
    if (ownerWindowMatches(*focused) != true) return {};
    const auto again = ctx_.readElement(AXNames::focusedUIElement, application_);
    if (!again || !(*again == *focused)) return {};
    const auto role2 = ctx_.readString(AXNames::role, *again, false);
    const auto frame2 = ctx_.readFrame(*again);
    if (!role2 || *role2 != *role || !frame2) return {};
    if (!AXSystemSurfaceInputTreeReader::isPlausibleDetachedFocus(*role, *frame, windowFrame_) ||
        !AXSystemSurfaceInputTreeReader::isPlausibleDetachedFocus(*role2, *frame2, windowFrame_))
        return {};
    const double inter = intersectionArea(*frame, *frame2);
    const double denominator = areaOf(*frame) + areaOf(*frame2) - inter;
    if (!(denominator > 0) || inter / denominator < kDetachedOverlap) return {};
    if (ownerWindowMatches(*again) != true) return {};
    return {{*focused}, true};
}

std::optional<CGRect> TreeRead::compactFrame(const AXElement& element) {
    const auto frame = ctx_.readFrame(element);
    if (!frame) return std::nullopt;
    auto ancestor = ctx_.readElement(AXNames::parent, element);
    if (!ancestor) return std::nullopt;
    std::optional<CGRect> best;
    const double windowArea = areaOf(windowFrame_);
    const double heightBound = std::max(kCompactHeightShare * windowFrame_.height(), kCompactHeightFloor);
    for (int i = 0; i < kCompactAncestorLimit && ancestor; ++i) {
        if (*ancestor == window_) break;
        if (ctx_.readString(AXNames::role, *ancestor, false) == kToolbar) return std::nullopt;
        const auto candidate = ctx_.readFrame(*ancestor);
        if (candidate && areaOf(*frame) <= areaOf(*candidate) && windowArea > 0 &&
            areaOf(*candidate) / windowArea <= kCompactShareOfWindow && candidate->height() <= heightBound &&
            candidate->insetBy(-kCompactSlack, -kCompactSlack).contains(*frame)) {
            if (!best || areaOf(*candidate) > areaOf(*best)) best = candidate;
        }
        ancestor = ctx_.readElement(AXNames::parent, *ancestor);
    }
    return best;
}

std::optional<quint64> TreeRead::upsertCandidate(const AXElement& element, qint64 depth, bool isToolbarDescendant,
                                                 bool isDirectHitAncestor, bool isFocused,
                                                 const QSet<quint64>& ancestorNodeIDs, Provenance provenance) {
    if (auto it = table_.find(element); it != table_.end()) {
        AXSurfaceInputCandidateFacts& f = it->facts;
        f.depth = std::min(f.depth, depth);
        f.isDirectHitAncestor = f.isDirectHitAncestor || isDirectHitAncestor;
        f.isFocused = f.isFocused || isFocused;
        f.isToolbarDescendant = f.isToolbarDescendant || isToolbarDescendant;
        f.provenance = mergedProvenance(f.provenance, provenance == Provenance::detachedFocusedExactOwner);
        it->ancestorNodeIDs.unite(ancestorNodeIDs);
        return f.nodeID;
    }
    const auto role = ctx_.readString(AXNames::role, element, false);
    if (!role || !AXSystemSurfaceInputTreeReader::isCandidateRole(*role)) return std::nullopt;
    const auto frame = ctx_.readFrame(element);
    if (!frame || !frame->intersects(windowFrame_)) return std::nullopt;
    if (!isInExactWindow(element)) return std::nullopt;

    LiveCandidate c;
    c.element = element;
    AXSurfaceInputCandidateFacts& f = c.facts;
    f.role = *role;
    f.frame = *frame;
    f.subrole = ctx_.readString(AXNames::subrole, element, true);
    f.isEnabled = ctx_.readBool(AXNames::enabled, element);
    f.isEditable = ctx_.readBool(AXNames::editable, element);
    f.isFocusSettable = ctx_.isSettable(AXNames::focused, element);
    f.isValueSettable = ctx_.isSettable(AXNames::value, element);
    f.isSelectedTextSettable = ctx_.isSettable(AXNames::selectedText, element);
    f.compactFrame = compactFrame(element);
    c.semanticIdentifier = ctx_.readString(AXNames::identifier, element, true);
    f.nodeID = nextNodeID_++;
    f.depth = depth;
    f.isDirectHitAncestor = isDirectHitAncestor;
    f.isFocused = isFocused;
    f.isToolbarDescendant = isToolbarDescendant;
    f.provenance = provenance;
    c.ancestorNodeIDs = ancestorNodeIDs;
    const quint64 id = f.nodeID;
    table_.insert(element, std::move(c));
    return id;
}

std::optional<Failure> TreeRead::traverse() {
    const qint64 limit = limits_.nodeLimit;
    // The queue only grows and is read by index: never more than the node limit is queued.
    std::vector<PendingNode> queue;
    queue.reserve(std::size_t(std::min<qint64>(limit, 4096)));
    queue.push_back({window_, 0, false, {}});
    std::size_t next = 0;
    QSet<AXElementIdentity> visited;
    bool childCut = false;
    bool depthCut = false;
    while (next < queue.size()) {
        if (visitedCount_ >= limit) break;
        if (cancelled()) return Failure(Failure::Kind::cancelled);
        const PendingNode entry = queue[next];
        if (!ctx_.armMessagingTimeout(entry.element)) return ctx_.failure();
        ++next;
        const bool sameProcess = ctx_.ownerMatches(entry.element, target_.pid);
        if (ctx_.failure()) return ctx_.failure();
        if (!sameProcess) continue;
        if (visited.contains(entry.element)) continue;
        visited.insert(entry.element);
        const QString role = ctx_.readString(AXNames::role, entry.element, false).value_or(kUnknown);
        if (ctx_.failure()) return ctx_.failure();
        const bool childToolbar = entry.isToolbarDescendant || role == kToolbar;
        QSet<quint64> childAncestors = entry.editableAncestorNodeIDs;
        if (AXSystemSurfaceInputTreeReader::isCandidateRole(role)) {
            const auto id = upsertCandidate(entry.element, entry.depth, childToolbar,
                                            directHitSet_.contains(entry.element), focusedSet_.contains(entry.element),
                                            entry.editableAncestorNodeIDs, Provenance::exactWindowGraph);
            if (id) childAncestors.insert(*id);
        }
        if (ctx_.failure()) return ctx_.failure();
        const qint64 count = ctx_.childCount(entry.element);
        if (ctx_.failure()) return ctx_.failure();
        ++visitedCount_;
        if (entry.depth >= limit - 1) {
            if (count > 0) depthCut = true;
            continue;
        }
        const qint64 room = std::max<qint64>(0, limit - qint64(queue.size()));
        const qint64 take = std::min(count, room);
        if (count > room) childCut = true;
        if (take >= 1) {
            const auto children = ctx_.children(entry.element, take);
            if (ctx_.failure()) return ctx_.failure();
            for (const AXElement& child : children)
                queue.push_back({child, entry.depth + 1, childToolbar, childAncestors});
        }
    }
    wasCapped_ = childCut || next < queue.size() || depthCut;
    return std::nullopt;
}

void TreeRead::chainPass(const std::vector<AXElement>& chain, bool isDirectHit, bool detached) {
    if (chain.empty()) return;
    std::vector<QString> roles;
    roles.reserve(chain.size());
    for (const AXElement& e : chain) roles.push_back(ctx_.readString(AXNames::role, e, false).value_or(kUnknown));
    QSet<quint64> passAncestors;
    bool toolbarAbove = false;
    const qint64 n = qint64(chain.size());
    for (qint64 i = n - 1; i >= 0; --i) {
        toolbarAbove = toolbarAbove || roles[std::size_t(i)] == kToolbar;
        const AXElement& element = chain[std::size_t(i)];
        if (!AXSystemSurfaceInputTreeReader::isCandidateRole(roles[std::size_t(i)]) || !isInExactWindow(element))
            continue;
        const Provenance provenance =
            !isDirectHit && detached ? Provenance::detachedFocusedExactOwner : Provenance::exactWindowGraph;
        const auto id =
            upsertCandidate(element, n - 1 - i, toolbarAbove, isDirectHit, !isDirectHit, passAncestors, provenance);
        if (id) passAncestors.insert(*id);
    }
}

} // namespace

bool AXSystemSurfaceInputTreeReader::isCandidateRole(const QString& role) {
    return role == QLatin1String("AXTextArea") || role == QLatin1String("AXTextField") ||
           role == QLatin1String("AXSearchField") || role == QLatin1String("AXComboBox");
}

AXSurfaceInputTreeReadResult AXSystemSurfaceInputTreeReader::readTree(const AXSurfaceInputTarget& target,
                                                                      const AXSurfaceInputReadLimits& limits,
                                                                      const std::function<bool()>& shouldCancel) {
    TreeRead read(target, limits, shouldCancel);
    return read.run();
}

std::vector<AXSurfaceInputTreeCandidate>
AXSystemSurfaceInputTreeReader::makeTreeCandidates(const QHash<AXElement, LiveCandidate>& table) {
    std::vector<AXSurfaceInputTreeCandidate> out;
    out.reserve(std::size_t(table.size()));
    const double capturedAt = Clock::shared().uptimeSeconds();
    for (const LiveCandidate& c : table) {
        AXSurfaceInputTreeCandidate candidate;
        candidate.facts = c.facts;
        candidate.semanticIdentifier = c.semanticIdentifier;
        candidate.ancestorNodeIDs = c.ancestorNodeIDs;
        candidate.selectionHandle = std::make_shared<AXSurfaceInputSelectionHandle>(c.element, capturedAt);
        out.push_back(std::move(candidate));
    }
    std::sort(out.begin(), out.end(), [](const AXSurfaceInputTreeCandidate& a, const AXSurfaceInputTreeCandidate& b) {
        return a.facts.nodeID < b.facts.nodeID;
    });
    return out;
}

bool AXSystemSurfaceInputTreeReader::isPlausibleDetachedFocus(const QString& role, const CGRect& frame,
                                                              const CGRect& windowFrame) {
    if (role != kTextArea || !isUsableRect(frame) || !isUsableRect(windowFrame)) return false;
    const double area = areaOf(frame);
    return intersectionArea(frame, windowFrame) / area >= 0.85 && area / areaOf(windowFrame) <= 0.45;
}

std::optional<RunningApplication> runningApplication(qint64 pid) {
    for (const RunningApplication& app : Platform::shared().workspace().runningApplications())
        if (app.processIdentifier == pid) return app;
    return std::nullopt;
}

bool bundleIdentityMatches(const RunningApplication& app, const QString& targetBundleIdentifier) {
    return !app.bundleIdentifier.isEmpty() && app.bundleIdentifier.toLower() == targetBundleIdentifier;
}

} // namespace ostrel
