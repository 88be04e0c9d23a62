#include "gaze/AttentionRecordFunctions.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(AttentionRecordFunctions, FrameLabelsCountsAndFilters) {
    const auto frame = [](std::optional<QString> url, std::optional<QString> title, std::optional<QString> process) {
        QuickAnswerFrame f;
        f.context.browserUrl = std::move(url);
        f.context.windowTitle = std::move(title);
        f.context.processName = std::move(process);
        return f;
    };
    const struct {
        QuickAnswerFrame frame;
        const char* label;
    } labels[] = {
        {frame("https://docs.example.org/a?b", "Doc", "Browser"), "Window: docs.example.org"},
        {frame("not a url", "Doc", "Browser"), "Window: Doc"},
        {frame("file:///tmp/x.pdf", "", "Preview"), "Window: Preview"}, // no host
        {frame(std::nullopt, std::nullopt, ""), "Window frame"},
    };
    for (const auto& l : labels) EXPECT_EQ(frameWindowLabel(l.frame), l.label);

    EXPECT_EQ(compactCountsText({{"b", 2}, {"a", 1}}), "{a:1,b:2}");
    EXPECT_EQ(compactCountsText({}), "{}");
    EXPECT_EQ(uniquedPreservingOrder({"b", "a", "b", "c", "a"}), (QStringList{"b", "a", "c"}));
    EXPECT_EQ(filteringIDs(std::nullopt, {"a"}), std::nullopt);
    EXPECT_EQ(filteringIDs(QStringList{"a", "b"}, {}), (QStringList{"a", "b"}));
    EXPECT_EQ(filteringIDs(QStringList{"a", "b", "c", "a"}, {"a", "z"}), (QStringList{"b", "c"}));
}

} // namespace
} // namespace ostrel
