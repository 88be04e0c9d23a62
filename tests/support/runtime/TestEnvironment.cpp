#include "support/runtime/TestEnvironment.h"

#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ostrel::test {

namespace {

std::vector<std::function<void()>>& perTestSetUps() {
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
        for (const auto& step : perTestSetUps()) step();
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        ServiceRegistry::instance().reset();
        currentRoot().reset();
    }
};

class Environment final : public ::testing::Environment {
public:
    void TearDown() override { ServiceRegistry::instance().reset(); }
};

} // namespace

void addPerTestSetUp(std::function<void()> setUp) { perTestSetUps().push_back(std::move(setUp)); }

QString testRoot() { return currentRoot() ? currentRoot()->path() : QString(); }

void installTestEnvironment() {
    ::testing::AddGlobalTestEnvironment(new Environment);
    ::testing::UnitTest::GetInstance()->listeners().Append(new PerTest);
}

} // namespace ostrel::test
