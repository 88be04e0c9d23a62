// The About page: a stable build before any check, a beta build on the Beta channel after a
// check found an update, a failed check, and a diagnostic bundle being sent.

#include "Gallery.h"

#include "foundation/UpdateManager.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "ui/pages/AboutSupportPage.h"

using namespace Qt::StringLiterals;

namespace ostrel::gallery {
namespace {

class IdleUpdater final : public UpdaterDriver {
public:
    void startUpdater(UpdaterDelegate*) override {}
    bool checkForUpdates() override { return true; }
};

Shot aboutPage(Stage& stage, bool beta, std::optional<UpdateCheckState> state, bool uploading = false) {
    auto* updates = stage.hold(
        std::make_shared<UpdateManager>(std::make_unique<IdleUpdater>(), UserDefaults::standard(), Bundle::main()));
    if (beta) UserDefaults::standard().setBool(UpdateManager::kBetaChannelEnabledKey, true);
    if (state) updates->checkState.set(*state);
    AboutSupportPane::Dependencies deps;
    deps.updateManager = updates;
    deps.isBetaBuild = beta;
    deps.websiteURL = u"https://ostrel.example"_s;
    // A send that is under way for as long as the scene lasts.
    deps.uploadDiagnosticBundle =
        [](std::function<void()> onUploadStarted) -> QCoro::Task<CrashReporter::DiagnosticUploadResult> {
        onUploadStarted();
        co_await Clock::shared().sleep(std::chrono::hours(1));
        co_return CrashReporter::DiagnosticUploadResult::failed({});
    };
    auto* page = stage.own(new AboutSupportPage(deps));
    if (uploading) page->pane()->startDiagnosticUpload();
    page->setWindowFlag(Qt::Window);
    page->resize(760, uploading ? 820 : 560);
    page->move(40, 40);
    page->show();
    stage.advance(0.2);
    return Shot{page};
}

const GalleryScenes aboutPageScenes{{
    {"about.page-stable", "A stable build before any update check",
     [](Stage& stage) { return aboutPage(stage, false, std::nullopt); }},
    {"about.page-beta-update", "A beta build on the Beta channel with an update found",
     [](Stage& stage) { return aboutPage(stage, true, UpdateCheckState::updateAvailable(u"2.0.1"_s)); }},
    {"about.page-failed", "A failed check",
     [](Stage& stage) { return aboutPage(stage, false, UpdateCheckState::failed(u"The feed could not be loaded"_s)); }},
    {"about.page-uploading", "A diagnostic bundle being uploaded",
     [](Stage& stage) { return aboutPage(stage, false, UpdateCheckState::upToDate(), true); }},
}};

} // namespace
} // namespace ostrel::gallery
