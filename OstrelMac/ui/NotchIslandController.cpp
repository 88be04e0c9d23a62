#include "ui/NotchIslandController.h"

#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

namespace ostrel {

NotchIslandController& NotchIslandController::shared() {
    return ServiceRegistry::instance().resolve<NotchIslandController>();
}

void NotchIslandController::present(std::optional<Presentation> presentation) {
    assertMainThread();
    if (presentation)
        ++presentationGeneration_;
    else {
        mode_.reset();
        ownerSessionID_.reset();
        processing_ = false;
    }
    current_ = std::move(presentation);
    emit changed();
}

void NotchIslandController::showRecording(bool isQuickAnswer, std::optional<Screen> screen) {
    show(isQuickAnswer, std::nullopt, std::move(screen), false);
}

void NotchIslandController::showProcessing(bool isQuickAnswer, std::optional<QString> ownerSessionID,
                                           std::optional<Screen> screen) {
    show(isQuickAnswer, std::move(ownerSessionID), std::move(screen), true);
}

void NotchIslandController::show(bool isQuickAnswer, std::optional<QString> ownerSessionID,
                                 std::optional<Screen> screen, bool processing) {
    assertMainThread();
    mode_ = isQuickAnswer ? Mode::quickAnswer : Mode::dictation;
    ownerSessionID_ = std::move(ownerSessionID);
    processing_ = processing;
    if (screen) anchorScreen_ = std::move(screen);
    ++presentationGeneration_;
    current_ = Presentation{ownerSessionID_.value_or(QString())};
    emit changed();
}

void NotchIslandController::dismiss(bool /*force*/) {
    assertMainThread();
    // Nothing is retained past a turn yet, so a dismiss without force closes at once too.
    if (!current_ && !mode_) return;
    mode_.reset();
    ownerSessionID_.reset();
    processing_ = false;
    current_.reset();
    emit changed();
}

} // namespace ostrel
