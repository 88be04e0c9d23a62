#include "runtime/ServiceRegistry.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

QStringList destroyed;

struct Base {
    Base(QString n) : name(std::move(n)) {}
    ~Base() { destroyed << name; }
    QString name;
};
struct Logger : Base {
    Logger() : Base("logger") {}
};
struct Store : Base {
    // Built from the logger, so it must go first.
    Store() : Base("store"), logger(ServiceRegistry::instance().resolve<Logger>()) {}
    Logger& logger;
};
struct Coordinator : Base {
    Coordinator() : Base("coordinator") {}
};

} // namespace

TEST(ServiceRegistry, ResetDestroysTheNewestFirst) {
    auto& registry = ServiceRegistry::instance();
    registry.reset();
    destroyed.clear();
    registry.resolve<Store>(); // resolves Logger inside its factory
    registry.install(std::make_shared<Coordinator>());
    EXPECT_EQ(&registry.resolve<Store>().logger, registry.get<Logger>());
    registry.reset();
    EXPECT_EQ(destroyed, (QStringList{"coordinator", "store", "logger"}));
    EXPECT_EQ(registry.get<Logger>(), nullptr);
}
