// The guide's keyboard panel: the default hotkeys marked, then confirmed; a hotkey that marks
// no key.

#include "Gallery.h"

#include "ui/onboarding/GuideKeyboardHero.h"

namespace ostrel::gallery {
namespace {

Shot hero(Stage& stage, const QString& transcript, const QString& screenshot, bool transcriptConfirmed,
          bool screenshotConfirmed) {
    auto* view = stage.own(new GuideKeyboardHero(transcript, screenshot, transcriptConfirmed, screenshotConfirmed));
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->resize(728, 330);
    view->show();
    stage.advance(0.1);
    return Shot{view};
}

const GalleryScenes scenes{
    {"guide-keyboard.targets", "Fn and right Option marked, neither pressed yet",
     [](Stage& stage) { return hero(stage, QStringLiteral("Fn"), QStringLiteral("R\u2325"), false, false); }},
    {"guide-keyboard.confirmed", "Both hotkeys seen: their keys are solid",
     [](Stage& stage) { return hero(stage, QStringLiteral("Fn"), QStringLiteral("R\u2325"), true, true); }},
    {"guide-keyboard.unmapped", "A dictation hotkey that marks no key; the callout still names it",
     [](Stage& stage) { return hero(stage, QStringLiteral("\u2318 Space"), QStringLiteral("R\u2325"), false, true); }},
};

} // namespace
} // namespace ostrel::gallery
