#include "support/runtime/TestEnvironment.h"

#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace ostrel::test {

namespace {

std::vector<std::function<void()>>& perTestSetUps() {
    static std::vector<std::function<void()>> steps; // filled during static initialisation
    return steps;
}

std::vector<std::function<void()>>& perTestEnds() {
    static std::vector<std::function<void()>> steps; // filled during static initialisation
    return steps;
}

std::unique_ptr<QTemporaryDir>& currentRoot() {
    static std::unique_ptr<QTemporaryDir> root;
    return root;
}

// Tests reset the registry in their tear-down, so the services go in again before each test.
class PerTest final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        auto& root = currentRoot();
        root = std::make_unique<QTemporaryDir>();
        if (!root->isValid()) {
            ADD_FAILURE() << "no temporary folder for the test: " << root->errorString().toStdString();
            return;
        }
        auto& registry = ServiceRegistry::instance();
        registry.reset();
        registry.install<Clock>(std::make_shared<ManualClock>());
        AppPaths::setTestRoot(root->path());
        // As the program's start does: in a turn the folder is only named.
        AppPaths::shared().makeTemporary();
        for (const auto& step : perTestSetUps()) step();
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        // As at the program's exit: work a test left on the shared queues ends before the
        // services it may still reach go away (the reset waits for it), and so does the work
        // of the layers' own queues.
        for (const auto& step : perTestEnds()) step();
        ServiceRegistry::instance().reset();
        currentRoot().reset();
    }
};

class Environment final : public ::testing::Environment {
public:
    Environment() {
        if (!home_.isValid()) qFatal("no temporary folder for the test program: %s", qPrintable(home_.errorString()));
        const QString root = home_.path();
        const std::pair<const char*, const char*> folders[] = {
            {"HOME", "/home"},
            {"XDG_DATA_HOME", "/data"},
            {"XDG_CONFIG_HOME", "/config"},
            {"XDG_CACHE_HOME", "/cache"},
            {"XDG_RUNTIME_DIR", "/runtime"},
            {"XDG_DOWNLOAD_DIR", "/home/Downloads"},
        };
        for (const auto& [name, folder] : folders) {
            const QString path = root + QLatin1String(folder);
            AppPaths::ensureDirectory(path, 0700);
            qputenv(name, QFile::encodeName(path));
        }
        // Nothing of the desktop the tests were started from: no keyring or desktop portal, and the
        // tests that start a private desktop see only theirs (the user's display and buses are
        // shared by every test program running in parallel). A copy of a test program that a test
        // starts on its private desktop keeps that desktop.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!qEnvironmentVariableIsSet(kPrivateDesktopVariable))
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS"}) qunsetenv(name);
    }
    void TearDown() override {
        ServiceRegistry::instance().reset();
        home_.remove();
    }

private:
    QTemporaryDir home_;
};

} // namespace

void addPerTestSetUp(std::function<void()> setUp) { perTestSetUps().push_back(std::move(setUp)); }

void addPerTestEnd(std::function<void()> end) { perTestEnds().push_back(std::move(end)); }

QString testRoot() { return currentRoot() ? currentRoot()->path() : QString(); }

void installTestEnvironment() {
    ::testing::AddGlobalTestEnvironment(new Environment);
    ::testing::UnitTest::GetInstance()->listeners().Append(new PerTest);
}

} // namespace ostrel::test
