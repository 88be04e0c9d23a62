#pragma once
// The widget gallery: every visible surface in its main states, each built from fixed fixture
// data on a fresh stage (manual clock, simulated desktop, application paths in a temporary
// folder) and rendered offscreen to "<scene>.png". A family of surfaces registers its scenes
// from its own file with a file-scope GalleryScenes object named after the file (the files
// share unity batches), so adding a surface touches no other file:
//
//     const GalleryScenes noticeScenes{{
//         {"notice.memory-updated", "The memory-updated pill", [](Stage& stage) {
//              stage.widgets().showMemoryUpdatedNotice(QStringLiteral("M-1"));
//              return Shot{stage.widgets().memoryNoticeWindow()};
//          }},
//     }};

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace ostrel {

class ManualClock;
class SimDesktop;
class WidgetWindowManager;

namespace gallery {

// What a scene hands back to be drawn: top-level windows, painted in order at their places on
// the desktop into one picture that holds them all. Windows that went away draw nothing. Take
// the shot once the pieces' fades have ended (advance the clock past them): a window's own
// opacity is honoured at any point, a piece halfway through its fade is not reliably drawn.
struct Shot {
    QList<QPointer<QWidget>> layers;

    Shot() = default;
    Shot(std::initializer_list<QWidget*> windows) {
        for (QWidget* w : windows) layers << QPointer<QWidget>(w);
    }
};

// The world a scene is built in, fresh for every scene.
class Stage {
public:
    Stage();
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    ManualClock& clock();
    SimDesktop& desktop();
    // The window manager every floating panel is shown through, as the program does.
    WidgetWindowManager& widgets();

    // Moves the manual clock on, running the animations and timers due on the way.
    void advance(double seconds);
    // Waits for a task whose work runs on other threads (a page's load), as a user waits for it.
    void finish(QCoro::Task<void> task);

    // Takes a window the scene made itself; it is deleted before the stage is torn down.
    template <class W>
    W* own(W* window) {
        owned_.push_back(QPointer<QWidget>(window));
        return window;
    }
    // Keeps any other object the scene needs (a controller, a model) until the windows are gone.
    template <class T>
    T* hold(std::shared_ptr<T> object) {
        held_.push_back(object);
        return object.get();
    }

private:
    std::vector<QPointer<QWidget>> owned_;
    std::vector<std::shared_ptr<void>> held_;
    struct Folder;
    std::unique_ptr<Folder> folder_;
};

struct Scene {
    QString name;    // "family.state": the file name without ".png"; letters, digits, "-" and "."
    QString caption; // one line for the contact sheet
    std::function<Shot(Stage&)> build;
};

// Registers a family's scenes at start-up.
class GalleryScenes {
public:
    GalleryScenes(std::initializer_list<Scene> scenes);
};

// Every registered scene, sorted by name.
std::vector<Scene> allScenes();

// The interface language every stage starts in (Loc::kEnglish unless set); a scene may still
// switch its own stage to another.
void setStageLanguage(const QString& language);

// The symbol-less stand-in for an application icon in fixtures: a rounded square of `color`
// with a letter.
QIcon fixtureAppIcon(const QColor& color, QChar letter);

} // namespace gallery
} // namespace ostrel
