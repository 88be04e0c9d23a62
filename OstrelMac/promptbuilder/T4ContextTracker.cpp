#include "promptbuilder/T4ContextTracker.h"

#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

namespace ostrel {

T4ContextTracker& T4ContextTracker::shared() { return ServiceRegistry::instance().resolve<T4ContextTracker>(); }

void T4ContextTracker::start() {
    capturing_ = true;
    sessionId_ = newUuidUpper();
    timeline_.clear();
    roiCapturePaths_.clear();
    resourceCandidates_.clear();
}

void T4ContextTracker::appendTimeline(const QString& entry) {
    if (capturing_) timeline_.append(entry);
}

void T4ContextTracker::recordROICapture(const QString& path) {
    if (capturing_) roiCapturePaths_.append(path);
}

void T4ContextTracker::stop() {
    capturing_ = false;
    timeline_.clear();
    roiCapturePaths_.clear();
    resourceCandidates_.clear();
}

T4CaptureBundle T4ContextTracker::finishCapture(const QString& audioBase64) {
    if (sessionId_.isEmpty()) sessionId_ = newUuidUpper();
    T4CaptureBundle bundle{sessionId_, audioBase64, timeline_, resourceCandidates_};
    resourceCandidates_.clear();
    capturing_ = false;
    timeline_.clear();
    roiCapturePaths_.clear();
    return bundle;
}

void T4ContextTracker::addResourceCandidate(const T4LocalResourceCandidate& candidate) {
    resourceCandidates_.append(candidate);
}

} // namespace ostrel
