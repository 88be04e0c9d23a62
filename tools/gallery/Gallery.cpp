#include "Gallery.h"

#include "foundation/Loc.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

namespace ostrel::gallery {

namespace {

std::vector<Scene>& registry() {
    static std::vector<Scene> scenes; // filled during static initialisation
    return scenes;
}

QString& stageLanguage() {
    static QString language = Loc::kEnglish;
    return language;
}

void drain() {
    for (int i = 0; i < 100; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents)) break;
    }
}

} // namespace

struct Stage::Folder {
    QTemporaryDir dir;
};

Stage::Stage() : folder_(std::make_unique<Folder>()) {
    if (!folder_->dir.isValid()) qFatal("gallery: no temporary folder: %s", qPrintable(folder_->dir.errorString()));
    auto& services = ServiceRegistry::instance();
    services.reset();
    services.install<Clock>(std::make_shared<ManualClock>());
    // Settings, history and caches of the scene live in its own folder, never the user's.
    AppPaths::setTestRoot(folder_->dir.path());
    auto sim = std::make_shared<SimDesktop>();
    services.install<SimDesktop>(sim); // before the platform it backs, so it goes after it
    sim->install();
    // The language follows its stored default, so another stage language is stored too.
    if (stageLanguage() != Loc::kEnglish) UserDefaults::standard().setString(Loc::kLanguageKey, stageLanguage());
    Loc::shared().language = stageLanguage();
    // The island is not drawn: the recording and processing widgets show in their panels.
    UserDefaults::standard().setBool(QStringLiteral("settings.beta.notchIsland"), false);
    services.install<WidgetWindowManager>(std::make_shared<WidgetWindowManager>());
    // A scene is drawn at once: its symbols are in before it.
    SymbolTable::readNow();
}

Stage::~Stage() {
    for (const auto& window : owned_) delete window.data();
    held_.clear();
    drain();
    ServiceRegistry::instance().reset();
    drain();
}

ManualClock& Stage::clock() { return dynamic_cast<ManualClock&>(Clock::shared()); }
SimDesktop& Stage::desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }
WidgetWindowManager& Stage::widgets() { return *ServiceRegistry::instance().get<WidgetWindowManager>(); }

void Stage::advance(double seconds) {
    drain();
    clock().advance(Clock::fromSeconds(seconds));
    drain();
}

void Stage::finish(QCoro::Task<void> task) {
    bool done = false;
    QCoro::Task<void> waiting = [](QCoro::Task<void> awaited, bool& finished) -> QCoro::Task<void> {
        co_await awaited;
        finished = true;
    }(std::move(task), done);
    const QDeadlineTimer deadline(5000);
    while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

GalleryScenes::GalleryScenes(std::initializer_list<Scene> scenes) {
    for (const Scene& scene : scenes) registry().push_back(scene);
}

void setStageLanguage(const QString& language) { stageLanguage() = language; }

std::vector<Scene> allScenes() {
    std::vector<Scene> scenes = registry();
    std::sort(scenes.begin(), scenes.end(), [](const Scene& a, const Scene& b) { return a.name < b.name; });
    return scenes;
}

QIcon fixtureAppIcon(const QColor& color, QChar letter) {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    painter.fillPath(square, color);
    QFont font;
    font.setPixelSize(36);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, 64, 64), Qt::AlignCenter, QString(letter));
    painter.end();
    return QIcon(pixmap);
}

} // namespace ostrel::gallery
