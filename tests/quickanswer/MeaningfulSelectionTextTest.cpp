#include "quickanswer/MeaningfulSelectionText.h"

#include <QString>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(MeaningfulSelectionText, LoneMarksAndBlanksAreNotSelections) {
    const struct {
        const char* text;
        bool meaningful;
    } cases[] = {
        {"", false},         {" \n\t ", false}, {".", false}, {" + ", false},      {"€", false}, {"a", true},
        {"7", true},         {"..", true},      {"ok", true}, {"e\xCC\x81", true}, // e with a combining accent
        {"\xC2\xA7", false},                                                       // a section sign
    };
    for (const auto& c : cases) EXPECT_EQ(isMeaningfulSelectionText(QString::fromUtf8(c.text)), c.meaningful) << c.text;
}

} // namespace
} // namespace ostrel::test
