// The About page: a stable build before any check, and a beta build on the Beta channel after a
// check found an update.

#include "Gallery.h"

#include "foundation/UpdateManager.h"
#include "runtime/Bundle.h"
#include "runtime/UserDefaults.h"
#include "ui/AboutSupportPage.h"

using namespace Qt::StringLiterals;

namespace ostrel::gallery {
namespace {

class IdleUpdater final : public UpdaterDriver {
public:
    void startUpdater(UpdaterDelegate*) override {}
    void checkForUpdates() override {}
};

Shot aboutPage(Stage& stage, bool beta, std::optional<UpdateCheckState> state) {
    auto* updates = stage.hold(
        std::make_shared<UpdateManager>(std::make_unique<IdleUpdater>(), UserDefaults::standard(), Bundle::main()));
    if (beta) UserDefaults::standard().setBool(UpdateManager::kBetaChannelEnabledKey, true);
    if (state) updates->checkState.set(*state);
    AboutSupportPane::Dependencies deps;
    deps.updateManager = updates;
    deps.isBetaBuild = beta;
    auto* page = stage.own(new AboutSupportPage(deps));
    page->setWindowFlag(Qt::Window);
    page->resize(760, 560);
    page->move(40, 40);
    page->show();
    stage.advance(0.2);
    return Shot{page};
}

const GalleryScenes scenes{{
    {"about.page-stable", "A stable build before any update check",
     [](Stage& stage) { return aboutPage(stage, false, std::nullopt); }},
    {"about.page-beta-update", "A beta build on the Beta channel with an update found",
     [](Stage& stage) { return aboutPage(stage, true, UpdateCheckState::updateAvailable(u"2.0.1"_s)); }},
    {"about.page-failed", "A failed check",
     [](Stage& stage) { return aboutPage(stage, false, UpdateCheckState::failed(u"The feed could not be loaded"_s)); }},
}};

} // namespace
} // namespace ostrel::gallery
