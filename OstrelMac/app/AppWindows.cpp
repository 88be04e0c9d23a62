#include "app/AppWindows.h"

#include "foundation/Loc.h"
#include "runtime/NotificationCenter.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

QWidget* makeWindow(const QString& title, QSize size) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose, false); // closing hides; the controller keeps it
    window->setWindowTitle(title);
    window->resize(size);
    return window;
}

void front(QWidget* window) {
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

QWidget* makeOnboardingWindow(std::function<void()> completion) {
    auto* window = makeWindow(Loc::shared().t(u"onboarding.welcome"_s), QSize(460, 560));
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(Loc::shared().t(u"onboarding.subtitle"_s), window));
    auto* done = new QPushButton(Loc::shared().t(u"support.ok"_s), window);
    QObject::connect(done, &QPushButton::clicked, window, [completion = std::move(completion)] {
        if (completion) completion();
    });
    layout->addWidget(done);
    return window;
}

GettingStartedGuideWindowController::GettingStartedGuideWindowController() {
    window_ = makeWindow(Loc::shared().t(u"gettingStarted.title"_s), QSize(520, 420));
}

GettingStartedGuideWindowController::~GettingStartedGuideWindowController() { delete window_; }

void GettingStartedGuideWindowController::show(GettingStartedGuideStep step) {
    step_ = step;
    front(window_);
}

FeatureVideoDetailWindowController::FeatureVideoDetailWindowController() {
    window_ = makeWindow(u"Ostrel"_s, QSize(640, 420));
}

FeatureVideoDetailWindowController::~FeatureVideoDetailWindowController() { delete window_; }

void FeatureVideoDetailWindowController::show(FeatureVideoType feature) {
    feature_ = feature;
    front(window_);
}

} // namespace ostrel
