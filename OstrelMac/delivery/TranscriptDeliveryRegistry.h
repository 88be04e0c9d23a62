#pragma once
// The applications with a delivery profile of their own (how they take pasted images), keyed by
// bundle identifier. For now only whether a target has one.

#include <QSet>
#include <QString>

namespace ostrel {

class TranscriptDeliveryRegistry {
public:
    static TranscriptDeliveryRegistry& shared();

    QSet<QString> profiles;

    bool hasProfile(const QString& bundleID) const { return !profiles.isEmpty() && profiles.contains(bundleID); }
};

} // namespace ostrel
