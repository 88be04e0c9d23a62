#pragma once
// Reads the text inputs of one exact window of another application: checks the process and the
// window are the ones named, then walks the window's accessibility tree breadth-first within a
// node limit and a time budget, with the element under the anchor and the focused element
// marked. It never writes text or moves the focus; it only switches on the two attributes that
// make some applications expose their tree. Synchronous; runs on the caller's thread.

#include "delivery/AXSurfaceInputModel.h"
#include "platform/Workspace.h"

#include <QHash>

#include <functional>
#include <variant>
#include <vector>

namespace ostrel {

class ScanContext;

using AXSurfaceInputTreeReadResult = std::variant<AXSurfaceInputTreeSnapshot, AXSurfaceInputTreeReadFailure>;

class AXSurfaceInputTreeReading {
public:
    virtual ~AXSurfaceInputTreeReading() = default;
    // `shouldCancel` is asked on the calling thread.
    virtual AXSurfaceInputTreeReadResult readTree(const AXSurfaceInputTarget& target,
                                                  const AXSurfaceInputReadLimits& limits,
                                                  const std::function<bool()>& shouldCancel) = 0;
};

class AXSystemSurfaceInputTreeReader : public AXSurfaceInputTreeReading {
public:
    // Compared as exact strings.
    static bool isCandidateRole(const QString& role);

    AXSurfaceInputTreeReadResult readTree(const AXSurfaceInputTarget& target, const AXSurfaceInputReadLimits& limits,
                                          const std::function<bool()>& shouldCancel) override;

    // One recorded element during a read: the live element and what was read of it.
    struct LiveCandidate {
        AXElement element;
        AXSurfaceInputCandidateFacts facts;
        std::optional<QString> semanticIdentifier;
        QSet<quint64> ancestorNodeIDs;
    };
    // Candidates in node id order, each with a fresh handle of no owner.
    static std::vector<AXSurfaceInputTreeCandidate> makeTreeCandidates(const QHash<AXElement, LiveCandidate>& table);

    // A focused text area that the window's tree does not reach may still be taken when it
    // covers mostly the window and less than half of it.
    static bool isPlausibleDetachedFocus(const QString& role, const CGRect& frame, const CGRect& windowFrame);
};

// The running application with the process id, when it runs.
std::optional<RunningApplication> runningApplication(qint64 pid);
// The application's bundle identifier, lowercased, is exactly the target's (which is not).
bool bundleIdentityMatches(const RunningApplication& app, const QString& targetBundleIdentifier);

} // namespace ostrel
