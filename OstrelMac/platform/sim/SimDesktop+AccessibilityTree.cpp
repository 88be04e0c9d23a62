#include "platform/sim/SimDesktop.h"

#include <mutex>

namespace ostrel {

QHash<QString, SimElementId> SimDesktop::buildAccessibilityTree(SimElementId parent,
                                                                const std::vector<SimAXNode>& nodes) {
    QHash<QString, SimElementId> named;
    for (const SimAXNode& spec : nodes) {
        const SimElementId id = addElement(parent, spec.role, spec.frame);
        if (!id) continue;
        {
            std::lock_guard lock(mutex_);
            Node* n = node(id);
            for (auto it = spec.attributes.constBegin(); it != spec.attributes.constEnd(); ++it)
                n->attributes.insert(it.key(), it.value());
            for (const QString& attribute : spec.settable) n->settable.insert(attribute);
            n->actions = spec.actions;
        }
        if (!spec.name.isEmpty()) named.insert(spec.name, id);
        named.insert(buildAccessibilityTree(id, spec.children));
    }
    return named;
}

void SimDesktop::setElementProcess(SimElementId element, qint64 processIdentifier) {
    std::lock_guard lock(mutex_);
    if (Node* n = node(element)) n->pid = processIdentifier;
}

void SimDesktop::setElementWindowNumber(SimElementId element, quint32 windowNumber) {
    std::lock_guard lock(mutex_);
    if (Node* n = node(element)) n->reportedWindowNumber = windowNumber;
}

void SimDesktop::setAccessibilityCallLatency(Clock::Duration latency) {
    std::lock_guard lock(mutex_);
    axCallLatency_ = latency;
}

QStringList SimDesktop::accessibilityCalls() const {
    std::lock_guard lock(mutex_);
    return ownCopy(axCalls_);
}

void SimDesktop::clearAccessibilityCalls() {
    std::lock_guard lock(mutex_);
    axCalls_.clear();
}

void SimDesktop::onAccessibilityCall(std::function<void(const QString& call, SimElementId element)> hook) {
    std::lock_guard lock(mutex_);
    axCallHook_ = std::move(hook);
}

} // namespace ostrel
