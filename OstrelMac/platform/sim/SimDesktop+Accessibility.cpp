#include "platform/sim/SimDesktop.h"

#include <QPointer>
#include <mutex>

namespace ostrel {

namespace {

// A handle names an element by its id; each handle is a new object, so callers meet distinct
// handles of one element, as on the real platform.
class SimElementRef final : public AXElementRef {
public:
    explicit SimElementRef(SimElementId id) : id(id) {}
    bool isEqual(const AXElementRef& other) const override {
        const auto* o = dynamic_cast<const SimElementRef*>(&other);
        return o && o->id == id;
    }
    std::size_t hash() const override { return std::hash<SimElementId>{}(id); }
    SimElementId id;
};

constexpr float kDefaultMessagingTimeout = 6.0f; // the platform's default, in seconds

bool isTextRole(const QString& role) {
    return role == QLatin1String("AXTextField") || role == QLatin1String("AXTextArea") ||
           role == QLatin1String("AXSearchField") || role == QLatin1String("AXComboBox");
}

} // namespace

// ---- The tree ----

SimDesktop::Node* SimDesktop::node(SimElementId id) {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

const SimDesktop::Node* SimDesktop::node(SimElementId id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

SimElementId SimDesktop::newNode(qint64 pid, const QString& role, std::optional<SimElementId> parent) {
    const SimElementId id = nextNode_++;
    Node n;
    n.id = id;
    n.pid = pid;
    n.role = role;
    n.parent = parent;
    nodes_[id] = n;
    if (parent)
        if (Node* p = node(*parent)) p->children.append(id);
    return id;
}

void SimDesktop::eraseNodeLocked(SimElementId id) {
    Node* n = node(id);
    if (!n) return;
    const QList<SimElementId> children = n->children;
    for (SimElementId c : children) eraseNodeLocked(c);
    n = node(id);
    if (n->parent)
        if (Node* p = node(*n->parent)) p->children.removeAll(id);
    for (auto& [pid, app] : apps_)
        if (app.focused == id) app.focused.reset();
    nodes_.erase(id);
}

SimElementId SimDesktop::applicationElement(qint64 pid) const {
    std::lock_guard lock(mutex_);
    auto it = apps_.find(pid);
    return it == apps_.end() ? 0 : it->second.element;
}

SimElementId SimDesktop::addElement(SimElementId parent, const QString& role, const CGRect& frame) {
    std::lock_guard lock(mutex_);
    const Node* p = node(parent);
    if (!p) return 0;
    const SimElementId id = newNode(p->pid, role, parent);
    if (!frame.isNull()) {
        node(id)->attributes.insert(AXNames::position, frame.origin);
        node(id)->attributes.insert(AXNames::size, frame.size);
    }
    return id;
}

SimElementId SimDesktop::addTextField(SimElementId parent, const CGRect& frame, const QString& text,
                                      const QString& role) {
    const SimElementId id = addElement(parent, role, frame);
    std::lock_guard lock(mutex_);
    if (Node* n = node(id)) {
        n->attributes.insert(AXNames::value, text);
        n->attributes.insert(AXNames::selectedTextRange, AXRange{text.size(), 0});
        n->attributes.insert(AXNames::editable, true);
        n->attributes.insert(AXNames::enabled, true);
        n->settable = {AXNames::value, AXNames::selectedText, AXNames::selectedTextRange, AXNames::focused};
    }
    return id;
}

void SimDesktop::removeElement(SimElementId element) {
    std::lock_guard lock(mutex_);
    eraseNodeLocked(element);
}

void SimDesktop::setAttribute(SimElementId element, const QString& attribute, const AXValue& value) {
    {
        std::lock_guard lock(mutex_);
        if (Node* n = node(element)) {
            n->attributes.insert(attribute, value);
            if (attribute == AXNames::value) noteValueChangeLocked(element);
        }
    }
    deliverPending();
}

void SimDesktop::setSettable(SimElementId element, const QString& attribute, bool settable) {
    std::lock_guard lock(mutex_);
    if (Node* n = node(element)) {
        if (settable)
            n->settable.insert(attribute);
        else
            n->settable.erase(attribute);
    }
}

void SimDesktop::setActions(SimElementId element, const QStringList& actions) {
    std::lock_guard lock(mutex_);
    if (Node* n = node(element)) n->actions = actions;
}

AXValue SimDesktop::attribute(SimElementId element, const QString& attribute) const {
    std::lock_guard lock(mutex_);
    const Node* n = node(element);
    return n ? readLocked(*n, attribute) : AXValue();
}

QString SimDesktop::text(SimElementId element) const {
    return attribute(element, AXNames::value).string().value_or(QString());
}

AXRange SimDesktop::selection(SimElementId element) const {
    return attribute(element, AXNames::selectedTextRange).range().value_or(AXRange{});
}

std::optional<SimElementId> SimDesktop::focusedLocked() const {
    if (!frontmost_) return std::nullopt;
    auto it = apps_.find(*frontmost_);
    if (it == apps_.end()) return std::nullopt;
    return it->second.focused;
}

std::optional<SimElementId> SimDesktop::focusedElement() const {
    std::lock_guard lock(mutex_);
    return focusedLocked();
}

std::optional<quint32> SimDesktop::windowOfLocked(SimElementId id) const {
    for (const Node* n = node(id); n; n = n->parent ? node(*n->parent) : nullptr)
        if (n->windowNumber) return n->windowNumber;
    return std::nullopt;
}

void SimDesktop::focusLocked(SimElementId id, const QString& who) {
    Node* n = node(id);
    if (!n) return;
    auto it = apps_.find(n->pid);
    if (it == apps_.end()) return;
    it->second.focused = id;
    if (const auto w = windowOfLocked(id)) raiseWindowLocked(*w);
    log(QStringLiteral("%1 %2").arg(who).arg(id));
    activateAndNotifyLocked(n->pid);
    noteFocusChangeLocked(n->pid, id);
}

void SimDesktop::focus(SimElementId element) {
    {
        std::lock_guard lock(mutex_);
        focusLocked(element, QStringLiteral("focus"));
    }
    deliverPending();
}

void SimDesktop::userMovesFocus(SimElementId element) {
    {
        std::lock_guard lock(mutex_);
        focusLocked(element, QStringLiteral("user focus"));
    }
    deliverPending();
}

void SimDesktop::postNotification(SimElementId element, const QString& notification) {
    {
        std::lock_guard lock(mutex_);
        if (const Node* n = node(element)) notifyObserversLocked(n->pid, notification, element, element);
    }
    deliverPending();
}

AXElement SimDesktop::handle(SimElementId element) const {
    if (element == 0) return {};
    return AXElement(std::make_shared<SimElementRef>(element));
}

std::optional<SimElementId> SimDesktop::idOf(const AXElement& element) const {
    if (const auto* ref = element.as<SimElementRef>()) return ref->id;
    return std::nullopt;
}

void SimDesktop::failCalls(SimElementId element, AXError error, const QString& attributeOrAction) {
    std::lock_guard lock(mutex_);
    if (Node* n = node(element)) n->failures[attributeOrAction] = error;
}

void SimDesktop::clearFailures(SimElementId element) {
    std::lock_guard lock(mutex_);
    if (Node* n = node(element)) n->failures.clear();
}

void SimDesktop::answerLate(SimElementId element, Clock::Duration latency) {
    std::lock_guard lock(mutex_);
    if (Node* n = node(element)) n->latency = latency;
}

void SimDesktop::ignoreEvents(SimElementId element, bool ignore) {
    std::lock_guard lock(mutex_);
    if (Node* n = node(element)) n->ignoresEvents = ignore;
}

void SimDesktop::acceptImages(SimElementId element, bool accept) {
    std::lock_guard lock(mutex_);
    if (Node* n = node(element)) n->acceptsImages = accept;
}

void SimDesktop::changeBetweenCalls(SimElementId element, const QString& attribute, const QList<AXValue>& values) {
    std::lock_guard lock(mutex_);
    if (Node* n = node(element)) n->sequences[attribute] = values;
}

float SimDesktop::messagingTimeout(SimElementId element) const {
    std::lock_guard lock(mutex_);
    const Node* n = node(element);
    return n ? n->messagingTimeout : 0;
}

void SimDesktop::setTrusted(bool trusted) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = trusted_ != trusted;
        trusted_ = trusted;
        log(QStringLiteral("trust %1").arg(trusted ? QLatin1String("on") : QLatin1String("off")));
    }
    // As a desktop announces its switch.
    if (changed) emit accessibility_->trustSwitched(trusted);
}

bool SimDesktop::isTrusted() const {
    std::lock_guard lock(mutex_);
    return trusted_;
}

// The value of an attribute, derived from the world where the platform derives it.
AXValue SimDesktop::readLocked(const Node& n, const QString& a) const {
    if (a == AXNames::role) return n.role;
    if (a == AXNames::parent) return n.parent ? AXValue(handle(*n.parent)) : AXValue();
    if (a == AXNames::children) {
        std::vector<AXValue> out;
        for (SimElementId c : n.children) out.emplace_back(handle(c));
        return out;
    }
    if (n.id == systemWide_) {
        if (a == AXNames::focusedUIElement) {
            const auto f = focusedLocked();
            return f ? AXValue(handle(*f)) : AXValue();
        }
        if (a == AXNames::focusedApplication)
            return frontmost_ ? AXValue(handle(apps_.at(*frontmost_).element)) : AXValue();
        return n.attributes.value(a);
    }
    if (n.role == QLatin1String("AXApplication")) {
        const auto app = apps_.find(n.pid);
        if (a == AXNames::windows) {
            std::vector<AXValue> out;
            for (const Window& w : windows_)
                if (w.pid == n.pid) out.emplace_back(handle(w.element));
            return out;
        }
        if (a == AXNames::focusedUIElement)
            return app != apps_.end() && app->second.focused ? AXValue(handle(*app->second.focused)) : AXValue();
        if (a == AXNames::focusedWindow || a == AXNames::mainWindow) {
            if (app != apps_.end() && app->second.focused)
                if (const auto w = windowOfLocked(*app->second.focused))
                    for (const Window& win : windows_)
                        if (win.number == *w) return handle(win.element);
            for (const Window& w : windows_)
                if (w.pid == n.pid && w.layer == 0) return handle(w.element);
            return {};
        }
        if (a == AXNames::frontmost) return frontmost_ == n.pid;
    }
    if (a == AXNames::window || a == AXNames::topLevelUIElement) {
        if (n.attributes.contains(a)) return n.attributes.value(a); // scripted owner
        for (const Node* p = n.parent ? node(*n.parent) : nullptr; p; p = p->parent ? node(*p->parent) : nullptr)
            if (p->windowNumber) return handle(p->id);
        return {};
    }
    if (a == AXNames::focused) {
        const auto app = apps_.find(n.pid);
        return app != apps_.end() && app->second.focused == n.id;
    }
    if (a == AXNames::selectedText) {
        const QString value = n.attributes.value(AXNames::value).string().value_or(QString());
        const auto range = n.attributes.value(AXNames::selectedTextRange).range();
        if (!range || !n.attributes.contains(AXNames::value)) return n.attributes.value(a);
        return value.mid(range->location, range->length);
    }
    if (a == AXNames::numberOfCharacters && n.attributes.contains(AXNames::value))
        return qint64(n.attributes.value(AXNames::value).string().value_or(QString()).size());
    if (a == AXNames::main && n.windowNumber) return !windows_.isEmpty() && windows_.front().number == n.windowNumber;
    return n.attributes.value(a);
}

std::optional<SimElementId> SimDesktop::elementAtLocked(SimElementId root, CGPoint p) const {
    const Node* n = node(root);
    if (!n) return std::nullopt;
    // Children drawn later lie on top.
    for (qsizetype i = n->children.size() - 1; i >= 0; --i)
        if (const auto hit = elementAtLocked(n->children[i], p)) return hit;
    const auto pos = n->attributes.value(AXNames::position).point();
    const auto size = n->attributes.value(AXNames::size).size();
    if (pos && size && CGRect(*pos, *size).contains(p)) return root;
    return std::nullopt;
}

void SimDesktop::insertTextLocked(SimElementId id, const QString& text) {
    Node* n = node(id);
    if (!n) return;
    QString value = n->attributes.value(AXNames::value).string().value_or(QString());
    AXRange range = n->attributes.value(AXNames::selectedTextRange).range().value_or(AXRange{value.size(), 0});
    range.location = std::clamp<qint64>(range.location, 0, value.size());
    range.length = std::clamp<qint64>(range.length, 0, value.size() - range.location);
    value.replace(range.location, range.length, text);
    n->attributes.insert(AXNames::value, value);
    n->attributes.insert(AXNames::selectedTextRange, AXRange{range.location + text.size(), 0});
    noteValueChangeLocked(id);
}

// Queues `name` for every observer of the process registered for it (on `registeredOn` only,
// when given), with `changed` as the element.
void SimDesktop::notifyObserversLocked(qint64 pid, const QString& name, SimElementId changed,
                                       std::optional<SimElementId> registeredOn) {
    for (auto& [oid, o] : observers_) {
        if (o.pid != pid) continue;
        for (const auto& [element, registered] : o.registrations) {
            if (registered != name || (registeredOn && element != *registeredOn)) continue;
            // Looked up again at delivery: a dropped observer hears nothing more.
            QPointer<SimDesktop> self(this);
            const quint64 observer = oid;
            AXElement h = handle(changed);
            pending_.push_back([self, observer, h, name] {
                if (!self) return;
                AXObserverCallback callback;
                {
                    std::lock_guard lock(self->mutex_);
                    const auto it = self->observers_.find(observer);
                    if (it == self->observers_.end()) return;
                    callback = it->second.callback;
                }
                if (callback) callback(h, name);
            });
        }
    }
}

void SimDesktop::noteFocusChangeLocked(qint64 pid, SimElementId focused) {
    notifyObserversLocked(pid, AXNames::focusedUIElementChanged, focused, std::nullopt);
}

void SimDesktop::noteValueChangeLocked(SimElementId id) {
    if (const Node* n = node(id)) notifyObserversLocked(n->pid, AXNames::valueChanged, id, id);
}

// ---- The service ----

bool SimAccessibility::requestTrust() {
    std::lock_guard lock(desktop_.mutex_);
    desktop_.log(QStringLiteral("trust requested"));
    return desktop_.trusted_;
}

AXElement SimAccessibility::systemWideElement() { return desktop_.handle(desktop_.systemWide_); }

AXElement SimAccessibility::applicationElement(qint64 pid) {
    // As on the platform, an element for a process id is made even when no such process runs;
    // calls to it then fail.
    std::lock_guard lock(desktop_.mutex_);
    auto it = desktop_.apps_.find(pid);
    if (it != desktop_.apps_.end()) return desktop_.handle(it->second.element);
    return desktop_.handle(std::numeric_limits<SimElementId>::max() - quint64(std::max<qint64>(pid, 0)));
}

AXError SimAccessibility::begin(const AXElement& element, const QString& what, SimElementId* id) {
    Clock::Duration wait{};
    AXError answer = AXError::success;
    std::function<void(const QString&, SimElementId)> hook;
    {
        std::lock_guard lock(desktop_.mutex_);
        const auto found = desktop_.idOf(element);
        if (found) desktop_.axCalls_.append(QStringLiteral("%1 %2").arg(what).arg(*found));
        if (!desktop_.trusted_) return AXError::apiDisabled;
        if (!found) return AXError::illegalArgument;
        SimDesktop::Node* n = desktop_.node(*found);
        if (!n) return AXError::invalidUIElement;
        *id = *found;
        hook = desktop_.axCallHook_;
        if (auto f = n->failures.find(what); f != n->failures.end())
            answer = f->second;
        else if (auto all = n->failures.find(QString()); all != n->failures.end())
            answer = all->second;
        const Clock::Duration latency = n->latency + desktop_.axCallLatency_;
        if (latency > Clock::Duration::zero()) {
            float limit = n->messagingTimeout > 0 ? n->messagingTimeout : desktop_.defaultMessagingTimeout_;
            if (limit <= 0) limit = kDefaultMessagingTimeout;
            // A call that times out returns no earlier than its time-out.
            const auto limitD = std::chrono::ceil<Clock::Duration>(std::chrono::duration<double>(double(limit)));
            if (latency >= limitD) {
                wait = limitD;
                answer = AXError::cannotComplete;
            } else {
                wait = latency;
            }
        }
    }
    desktop_.passTime(wait);
    if (hook) hook(what, *id);
    if (answer == AXError::success) {
        // The element may have gone while the call waited.
        std::lock_guard lock(desktop_.mutex_);
        if (!desktop_.node(*id)) return AXError::invalidUIElement;
    }
    return answer;
}

AXResult<AXValue> SimAccessibility::copyAttributeValue(const AXElement& element, const QString& attribute) {
    SimElementId id = 0;
    if (AXError e = begin(element, attribute, &id); e != AXError::success) return {e, {}};
    std::lock_guard lock(desktop_.mutex_);
    SimDesktop::Node* n = desktop_.node(id);
    if (auto seq = n->sequences.find(attribute); seq != n->sequences.end() && !seq->second.isEmpty()) {
        const AXValue v = seq->second.size() > 1 ? seq->second.takeFirst() : seq->second.front();
        return {v.isNone() ? AXError::noValue : AXError::success, v};
    }
    const AXValue v = desktop_.readLocked(*n, attribute);
    if (!v.isNone()) return {AXError::success, v};
    // Known attributes without a value say so; others are unsupported.
    static const QStringList known = {
        AXNames::focusedUIElement, AXNames::focusedWindow,     AXNames::mainWindow,        AXNames::parent,
        AXNames::window,           AXNames::topLevelUIElement, AXNames::focusedApplication};
    return {known.contains(attribute) || n->attributes.contains(attribute) ? AXError::noValue
                                                                           : AXError::attributeUnsupported,
            {}};
}

AXResult<AXValue> SimAccessibility::copyParameterizedAttributeValue(const AXElement& element, const QString& attribute,
                                                                    const AXValue& parameter) {
    SimElementId id = 0;
    if (AXError e = begin(element, attribute, &id); e != AXError::success) return {e, {}};
    if (attribute != AXNames::boundsForRange) return {AXError::parameterizedAttributeUnsupported, {}};
    if (!parameter.range()) return {AXError::illegalArgument, {}};
    std::lock_guard lock(desktop_.mutex_);
    const AXValue v = desktop_.readLocked(*desktop_.node(id), attribute);
    return {v.isNone() ? AXError::noValue : AXError::success, v};
}

AXResult<QStringList> SimAccessibility::copyAttributeNames(const AXElement& element) {
    SimElementId id = 0;
    if (AXError e = begin(element, QStringLiteral("names"), &id); e != AXError::success) return {e, {}};
    std::lock_guard lock(desktop_.mutex_);
    const SimDesktop::Node* n = desktop_.node(id);
    QStringList names = {AXNames::role, AXNames::parent, AXNames::children};
    for (auto it = n->attributes.constBegin(); it != n->attributes.constEnd(); ++it)
        if (!names.contains(it.key())) names.append(it.key());
    return {AXError::success, names};
}

AXResult<bool> SimAccessibility::isAttributeSettable(const AXElement& element, const QString& attribute) {
    SimElementId id = 0;
    if (AXError e = begin(element, attribute, &id); e != AXError::success) return {e, false};
    std::lock_guard lock(desktop_.mutex_);
    const SimDesktop::Node* n = desktop_.node(id);
    return {AXError::success, n->settable.count(attribute) > 0};
}

AXError SimAccessibility::setAttributeValue(const AXElement& element, const QString& attribute, const AXValue& value) {
    SimElementId id = 0;
    if (AXError e = begin(element, attribute, &id); e != AXError::success) return e;
    AXError result = AXError::success;
    {
        std::lock_guard lock(desktop_.mutex_);
        SimDesktop::Node* n = desktop_.node(id);
        const bool isApp = n->role == QLatin1String("AXApplication");
        if (attribute == AXNames::manualAccessibility || attribute == AXNames::enhancedUserInterface) {
            n->attributes.insert(attribute, value);
        } else if (isApp && attribute == AXNames::frontmost) {
            if (value.boolean().value_or(false)) desktop_.activateAndNotifyLocked(n->pid);
        } else if (n->windowNumber && attribute == AXNames::main) {
            if (value.boolean().value_or(false)) desktop_.raiseByAccessibilityLocked(n->windowNumber);
        } else if (!n->settable.count(attribute)) {
            result = n->attributes.contains(attribute) || attribute == AXNames::focused ? AXError::failure
                                                                                        : AXError::attributeUnsupported;
        } else if (attribute == AXNames::focused) {
            if (value.boolean().value_or(false)) desktop_.focusLocked(id, QStringLiteral("focus by write"));
        } else if (attribute == AXNames::selectedText) {
            const auto text = value.string();
            if (!text)
                result = AXError::illegalArgument;
            else if (!n->ignoresEvents)
                desktop_.insertTextLocked(id, *text);
        } else if (attribute == AXNames::selectedTextRange) {
            if (!value.range())
                result = AXError::illegalArgument;
            else
                n->attributes.insert(attribute, value);
        } else {
            n->attributes.insert(attribute, value);
            if (attribute == AXNames::value) desktop_.noteValueChangeLocked(id);
        }
        desktop_.log(QStringLiteral("ax set %1 %2 %3").arg(id).arg(attribute).arg(axErrorCode(result)));
    }
    desktop_.deliverPending();
    return result;
}

AXResult<qint64> SimAccessibility::attributeValueCount(const AXElement& element, const QString& attribute) {
    return arrayCount(copyAttributeValue(element, attribute));
}

AXResult<std::vector<AXValue>> SimAccessibility::copyAttributeValues(const AXElement& element, const QString& attribute,
                                                                     qint64 index, qint64 maxValues) {
    return arraySlice(copyAttributeValue(element, attribute), index, maxValues);
}

AXResult<AXElement> SimAccessibility::elementAtPosition(const AXElement& root, float x, float y) {
    SimElementId id = 0;
    if (AXError e = begin(root, QStringLiteral("hit"), &id); e != AXError::success) return {e, {}};
    std::lock_guard lock(desktop_.mutex_);
    const CGPoint p{x, y};
    const SimDesktop::Node* r = desktop_.node(id);
    // Windows are searched front to back; an application looks only at its own.
    for (const auto& w : desktop_.windows_) {
        if (id != desktop_.systemWide_ && w.pid != r->pid) continue;
        if (!w.bounds.contains(p)) continue;
        if (const auto hit = desktop_.elementAtLocked(w.element, p)) return {AXError::success, desktop_.handle(*hit)};
        return {AXError::success, desktop_.handle(w.element)};
    }
    return {AXError::noValue, {}};
}

AXResult<QStringList> SimAccessibility::copyActionNames(const AXElement& element) {
    SimElementId id = 0;
    if (AXError e = begin(element, QStringLiteral("actions"), &id); e != AXError::success) return {e, {}};
    std::lock_guard lock(desktop_.mutex_);
    const SimDesktop::Node* n = desktop_.node(id);
    QStringList actions = n->actions;
    if (n->windowNumber && !actions.contains(AXNames::raiseAction)) actions.append(AXNames::raiseAction);
    return {AXError::success, actions};
}

AXError SimAccessibility::performAction(const AXElement& element, const QString& action) {
    SimElementId id = 0;
    if (AXError e = begin(element, action, &id); e != AXError::success) return e;
    AXError result = AXError::success;
    {
        std::lock_guard lock(desktop_.mutex_);
        SimDesktop::Node* n = desktop_.node(id);
        if (n->windowNumber && action == AXNames::raiseAction) {
            desktop_.raiseByAccessibilityLocked(n->windowNumber);
        } else if (!n->actions.contains(action)) {
            result = AXError::actionUnsupported;
        } else if (action == AXNames::pressAction && isTextRole(n->role)) {
            desktop_.focusLocked(id, QStringLiteral("focus by press"));
        }
        desktop_.log(QStringLiteral("ax action %1 %2 %3").arg(id).arg(action).arg(axErrorCode(result)));
    }
    desktop_.deliverPending();
    return result;
}

AXResult<qint64> SimAccessibility::processIdentifier(const AXElement& element) {
    SimElementId id = 0;
    if (AXError e = begin(element, QStringLiteral("pid"), &id); e != AXError::success) return {e, 0};
    std::lock_guard lock(desktop_.mutex_);
    return {AXError::success, desktop_.node(id)->pid};
}

AXResult<quint32> SimAccessibility::windowNumber(const AXElement& element) {
    SimElementId id = 0;
    if (AXError e = begin(element, QStringLiteral("window number"), &id); e != AXError::success) return {e, 0};
    std::lock_guard lock(desktop_.mutex_);
    // An element inside a window reports that window's number.
    const SimDesktop::Node* n = desktop_.node(id);
    const quint32 number = n->reportedWindowNumber ? *n->reportedWindowNumber : desktop_.windowOfLocked(id).value_or(0);
    if (!number) return {AXError::failure, 0};
    return {AXError::success, number};
}

AXError SimAccessibility::setMessagingTimeout(const AXElement& element, float seconds) {
    std::lock_guard lock(desktop_.mutex_);
    if (!(seconds >= 0)) return AXError::illegalArgument;
    const auto found = desktop_.idOf(element);
    if (!found) return AXError::illegalArgument;
    desktop_.axCalls_.append(QStringLiteral("timeout %1").arg(*found));
    if (*found == desktop_.systemWide_) {
        desktop_.defaultMessagingTimeout_ = seconds;
        return AXError::success;
    }
    SimDesktop::Node* n = desktop_.node(*found);
    if (!n) return AXError::invalidUIElement;
    n->messagingTimeout = seconds;
    return AXError::success;
}

class SimAXObserver final : public AXObserver {
public:
    SimAXObserver(SimDesktop& desktop, quint64 id) : desktop_(desktop), id_(id) {}
    ~SimAXObserver() override {
        std::lock_guard lock(desktop_.mutex_);
        desktop_.observers_.erase(id_);
    }
    AXError addNotification(const AXElement& element, const QString& notification) override {
        std::lock_guard lock(desktop_.mutex_);
        const auto id = desktop_.idOf(element);
        if (!id || !desktop_.node(*id)) return AXError::invalidUIElement;
        auto& regs = desktop_.observers_[id_].registrations;
        for (const auto& r : regs)
            if (r.first == *id && r.second == notification) return AXError::notificationAlreadyRegistered;
        regs.emplace_back(*id, notification);
        return AXError::success;
    }
    AXError removeNotification(const AXElement& element, const QString& notification) override {
        std::lock_guard lock(desktop_.mutex_);
        const auto id = desktop_.idOf(element);
        if (!id) return AXError::invalidUIElement;
        auto& regs = desktop_.observers_[id_].registrations;
        const auto before = regs.size();
        std::erase_if(regs, [&](const auto& r) { return r.first == *id && r.second == notification; });
        return regs.size() == before ? AXError::notificationNotRegistered : AXError::success;
    }

private:
    SimDesktop& desktop_;
    quint64 id_;
};

AXResult<std::shared_ptr<AXObserver>> SimAccessibility::createObserver(qint64 pid, AXObserverCallback callback) {
    std::lock_guard lock(desktop_.mutex_);
    if (!desktop_.trusted_) return {AXError::apiDisabled, nullptr};
    if (!desktop_.apps_.count(pid)) return {AXError::illegalArgument, nullptr};
    const quint64 id = desktop_.nextObserver_++;
    desktop_.observers_[id] = SimDesktop::Observer{pid, std::move(callback), {}};
    return {AXError::success, std::make_shared<SimAXObserver>(desktop_, id)};
}

} // namespace ostrel
