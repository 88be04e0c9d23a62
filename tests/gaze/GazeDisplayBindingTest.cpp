#include "gaze/GazeDisplayBinding.h"

#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

class GazeDisplayBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop().setScreens({Screen{7, CGRect(0, 0, 1440, 900), CGRect(0, 25, 1440, 875), 2, "Built-in"},
                              Screen{12, CGRect(1440, 0, 1920, 1080), CGRect(1440, 0, 1920, 1080), 1, "Monitor"},
                              Screen{13, CGRect(-1920, 0, 1920, 1080), CGRect(-1920, 0, 1920, 1080), 1, "Monitor"}});
    }
    static SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }
    static std::optional<quint32> resolved(const char* binding) {
        const std::optional<Screen> s = resolveGazeDisplayScreen(QString::fromUtf8(binding));
        return s ? std::optional(s->number) : std::nullopt;
    }
};

TEST_F(GazeDisplayBindingTest, BindingsResolveToTheirScreenOrNone) {
    const struct {
        const char* binding;
        std::optional<quint32> screen;
    } cases[] = {{"display:12", 12},
                 {"display:", std::nullopt},
                 {"display:x1", std::nullopt},
                 {"display:4294967308", std::nullopt},
                 {"display:99", std::nullopt},
                 {"builtIn", std::nullopt},
                 {"main", 7},
                 {"external", 7},
                 {"auto", 7},
                 {"anything", 7}};
    for (const auto& c : cases) EXPECT_EQ(resolved(c.binding), c.screen) << c.binding;

    UserDefaults::standard().setString("gaze.display.binding", "display:13");
    EXPECT_EQ(gazeDisplayFrame(), CGRect(-1920, 0, 1920, 1080));
    EXPECT_EQ(gazeTargetScreenFrame(CGRect(1, 2, 3, 4)), CGRect(-1920, 0, 1920, 1080));
    UserDefaults::standard().setString("gaze.display.binding", "builtIn");
    EXPECT_EQ(gazeDisplayFrame(), CGRect(0, 0, 1440, 900)); // through the default gaze screen
    UserDefaults::standard().setString("gaze.display.binding", "auto");
    EXPECT_EQ(gazeTargetScreenFrame(CGRect(1, 2, 3, 4)), CGRect(1, 2, 3, 4));
    UserDefaults::standard().setString("gaze.display.binding", "main");
    EXPECT_EQ(gazeTargetScreenFrame(CGRect(1, 2, 3, 4)), CGRect(0, 0, 1440, 900));

    desktop().setScreens({});
    EXPECT_EQ(gazeDisplayFrame(), CGRect(0, 0, 1440, 900));
    EXPECT_EQ(gazeTargetScreenFrame(CGRect(1, 2, 3, 4)), CGRect(1, 2, 3, 4));
    EXPECT_EQ(screenFrameContaining(CGRect(5000, 5000, 10, 10)), CGRect(0, 0, 1, 1));
}

TEST_F(GazeDisplayBindingTest, OptionsNameScreensApartWhenTheirNamesMatch) {
    const QList<GazeDisplayOption> options = gazeDisplayOptions();
    ASSERT_EQ(options.size(), 4);
    EXPECT_EQ(options[0], (GazeDisplayOption{"auto", "Automatic (Recommended)"}));
    EXPECT_EQ(options[1], (GazeDisplayOption{"display:7", "Built-in"}));
    EXPECT_EQ(options[2], (GazeDisplayOption{"display:12", QStringLiteral("Monitor · ID 12")}));
    EXPECT_EQ(options[3], (GazeDisplayOption{"display:13", QStringLiteral("Monitor · ID 13")}));
}

TEST_F(GazeDisplayBindingTest, PointsFramesAndWindowKeys) {
    EXPECT_EQ(gazeScreenPoint({1, 1}, CGRect(0, 0, 1440, 900)), (CGPoint{1439, 899}));
    EXPECT_EQ(gazeScreenPoint({-0.2, 2}, CGRect(0, 0, 1440, 900)), (CGPoint{0, 899}));
    EXPECT_EQ(gazeScreenPoint({0.5, 0}, std::nullopt), (CGPoint{719.5, 0}));

    EXPECT_EQ(screenFrameContaining(CGRect(1500, 100, 200, 200)), CGRect(1440, 0, 1920, 1080));
    EXPECT_EQ(screenFrameContaining(CGRect(5000, 5000, 10, 10)), CGRect(0, 0, 1440, 900));

    EXPECT_EQ(attentionWindowKey({}, 42, {}, std::nullopt), "unknown.bundle|42|untitled|no-url");
    EXPECT_EQ(attentionWindowKey("com.example.notes", 42, "Notes", QStringLiteral("  https://a.example/x \n")),
              "com.example.notes|42|Notes|https://a.example/x");
    EXPECT_EQ(attentionWindowKey("b", 1, "t", QStringLiteral("  ")), "b|1|t|");
}

} // namespace
} // namespace ostrel
