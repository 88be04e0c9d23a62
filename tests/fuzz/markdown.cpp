// The answer text parse on any text (answers come from backends and agents): it never fails,
// formulas are never blank, tables have one alignment per header, no line is blank, and inline
// runs are never empty. An input that takes more than two seconds is a finding (the parse runs on
// the GUI thread while an answer streams, so a slow one freezes the answer): the time-out is
// added behind the command line's own flags, so it holds under the fuzz script's longer one.
#include "FuzzInput.h"
#include "quickanswer/render/MarkdownInline.h"
#include "quickanswer/render/MarkdownMathParser.h"
#include "quickanswer/render/MarkdownText.h"
#include "runtime/Text.h"

#include <vector>

using namespace ostrel;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> arguments(*argv, *argv + *argc);
    static char timeout[] = "-timeout=2";
    arguments.push_back(timeout);
    arguments.push_back(nullptr);
    *argc = int(arguments.size()) - 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(fuzz::view(data, size));
    for (const MarkdownMathParser::Segment& s : MarkdownMathParser::segments(text))
        fuzz::check(!trimmedWhitespaceAndNewlines(s.value).isEmpty(), "blank segment");
    const QList<MarkdownText::Block> blocks = MarkdownText::blocks(text);
    fuzz::check(blocks == MarkdownText::blocks(text), "the parse differs between two runs");
    for (const MarkdownText::Block& b : blocks) {
        switch (b.kind) {
        case MarkdownText::Block::Kind::lines:
            fuzz::check(!b.lines.isEmpty(), "empty lines block");
            for (const MarkdownText::Line& line : b.lines) {
                fuzz::check(!line.text().trimmed().isEmpty() || !line.content().isEmpty(), "blank line kept");
                fuzz::check(int(line.isHeading) + int(line.isBullet) + int(line.isNumbered) <= 1, "two line kinds");
                for (const MarkdownInline::Run& run : MarkdownInline::parse(line.content()))
                    fuzz::check(!run.text.isEmpty(), "empty inline run");
            }
            break;
        case MarkdownText::Block::Kind::math:
            fuzz::check(!b.code.isEmpty(), "empty formula");
            break;
        case MarkdownText::Block::Kind::table:
            fuzz::check(!b.table->headers.isEmpty(), "table without headers");
            fuzz::check(b.table->alignments.size() == b.table->headers.size(), "alignments differ from headers");
            break;
        case MarkdownText::Block::Kind::code:
            break;
        }
    }
    return 0;
}
