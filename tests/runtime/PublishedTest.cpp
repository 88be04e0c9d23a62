#include "runtime/Published.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

using namespace ostrel;

namespace {

class Model : public ObservableObject {
public:
    Published<bool> isRecording{this, false};
    Published<QString> title{this};
};

struct NoEquality {
    int n = 0;
};

} // namespace

TEST(Published, AnnouncesOnlyRealChanges) {
    Model model;
    int changed = 0;
    QObject::connect(&model, &ObservableObject::changed, [&] { ++changed; });
    QObject context;
    QList<bool> seen;
    QList<bool> readInside;
    model.isRecording.subscribe(&context, [&](const bool& v) {
        seen << v;
        readInside << model.isRecording.get(); // the store happened before the call
    });
    EXPECT_TRUE(seen.isEmpty()); // no call with the current value

    EXPECT_FALSE(model.isRecording.set(false));
    EXPECT_TRUE(model.isRecording.set(true));
    model.isRecording = true;
    model.isRecording = false;
    EXPECT_EQ(seen, (QList<bool>{true, false}));
    EXPECT_EQ(readInside, seen);
    EXPECT_EQ(changed, 2);

    model.title = QStringLiteral("a");
    model.title = QStringLiteral("a");
    EXPECT_EQ(changed, 3); // any property announces the owner
    EXPECT_EQ(QString(model.title), QStringLiteral("a"));

    Published<NoEquality> opaque; // standalone, no operator==: every set is a change
    int opaqueCalls = 0;
    opaque.subscribe(&context, [&](const NoEquality&) { ++opaqueCalls; });
    opaque.set({});
    opaque.set({});
    EXPECT_EQ(opaqueCalls, 2);
}

TEST(Published, SubscriptionEndsWithItsContext) {
    Published<int> count(0);
    auto context = std::make_unique<QObject>();
    QObject other;
    int a = 0, b = 0;
    count.subscribe(context.get(), [&](const int&) { ++a; });
    auto connection = count.subscribe(&other, [&](const int&) { ++b; });
    count = 1;
    context.reset();
    count = 2;
    QObject::disconnect(connection);
    count = 3;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
}

TEST(Published, AThrowingSubscriberDoesNotStopTheOthers) {
    Published<int> count(0);
    QObject context;
    int later = 0;
    count.subscribe(&context, [](const int&) { throw std::runtime_error("subscriber failed"); });
    count.subscribe(&context, [&](const int& v) { later = v; });
    EXPECT_NO_THROW(count = 5);
    EXPECT_EQ(later, 5);
    EXPECT_EQ(count.get(), 5);
}
