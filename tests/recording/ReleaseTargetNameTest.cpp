#include "recording/ReleaseTargetName.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ReleaseTargetShortName, DiffersFromTheProgressWidgetsRule) {
    struct Case {
        std::optional<QString> bundle;
        QString name;
        std::optional<QString> label;
    };
    const Case cases[] = {
        {QStringLiteral("com.microsoft.VSCode"), "x", "VS Code"},
        {std::nullopt, " Visual Studio Code ", "VS Code"},
        {std::nullopt, "Claude for Desktop", "Claude"},
        {std::nullopt, "Mail for Desktop", "Mail"},
        {std::nullopt, "Twelve chars", "Twelve chars"},
        {std::nullopt, "Thirteen char", std::nullopt}, // 13 characters: too long here
        {std::nullopt, "  ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(releaseTargetShortName(c.bundle, c.name), c.label) << c.name.toStdString();
}

} // namespace
} // namespace ostrel
