#include "quickanswer/render/MarkdownMathParser.h"
#include "quickanswer/render/MarkdownTableParser.h"
#include "quickanswer/render/MarkdownText.h"

#include <gtest/gtest.h>

using namespace ostrel;
using Block = MarkdownText::Block;
using Line = MarkdownText::Line;
using Align = MarkdownTableParser::ColumnAlignment;
using MathSegment = MarkdownMathParser::Segment;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

// A parsed line as the parser should give it; its content is found in its text.
Line parsedLine(const char* text, bool heading, int level, bool bullet, bool numbered, const char* content) {
    Line l(u8(text));
    l.contentStart = l.text().indexOf(u8(content));
    l.contentLength = u8(content).size();
    l.headingLevel = level;
    l.isHeading = heading;
    l.isBullet = bullet;
    l.isNumbered = numbered;
    return l;
}

Line plain(const char* text, const char* content = nullptr) {
    return parsedLine(text, false, 0, false, false, content ? content : text);
}

Block lines(std::initializer_list<Line> l) { return Block::makeLines(QList<Line>(l)); }

std::string describe(const QList<Block>& blocks) {
    std::string out;
    for (const Block& b : blocks) {
        switch (b.kind) {
        case Block::Kind::lines:
            out += "lines[";
            for (const Line& l : b.lines) out += "'" + l.content().toString().toStdString() + "'";
            out += "] ";
            break;
        case Block::Kind::code:
            out += "code(" + b.language.toStdString() + "|" + b.code.toStdString() + ") ";
            break;
        case Block::Kind::math:
            out += "math(" + b.code.toStdString() + ") ";
            break;
        case Block::Kind::table:
            out += "table(" + b.table->headers.join(u',').toStdString() + ") ";
            break;
        }
    }
    return out;
}

// Every field of every block, escaped onto one line.
std::string escaped(const QString& s) {
    std::string out;
    for (const char c : s.toStdString()) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string fullDescription(const QList<Block>& blocks) {
    std::string out;
    for (const Block& b : blocks) {
        switch (b.kind) {
        case Block::Kind::lines:
            out += "L[";
            for (const Line& l : b.lines) {
                out += l.isHeading ? "h" + std::to_string(l.headingLevel) : l.isBullet ? "b" : l.isNumbered ? "n" : "p";
                out += "'" + escaped(l.contentString()) + "'";
                if (l.text() != l.content()) out += "<" + escaped(l.text().toString()) + ">";
            }
            out += "] ";
            break;
        case Block::Kind::code:
            out += "C(" + escaped(b.language) + "|" + escaped(b.code) + ") ";
            break;
        case Block::Kind::math:
            out += "M(" + escaped(b.code) + ") ";
            break;
        case Block::Kind::table:
            out += "T(" + escaped(b.table->headers.join(u',')) + ";";
            for (const QStringList& row : b.table->rows) out += escaped(row.join(u',')) + ";";
            for (const Align a : b.table->alignments) out += "lct"[int(a)];
            out += ") ";
            break;
        }
    }
    return out;
}

} // namespace

TEST(MarkdownBlocks, FencesAnywhereOneLineAndUnclosed) {
    struct Case {
        const char* source;
        QList<Block> blocks;
    };
    const QList<Case> cases = {
        {"Intro\n```json\n{\"a\": 1}\n```\nAfter",
         {lines({plain("Intro")}), Block::makeCode(u8("json"), u8("{\"a\": 1}")), lines({plain("After")})}},
        // Indentation stays; blank lines at both ends of the code go.
        {"```py\n\n    x = 1\n  y\n\n```", {Block::makeCode(u8("py"), u8("    x = 1\n  y"))}},
        {"``` LaTeX  x^2 ```", {Block::makeCode(u8("LaTeX"), u8("x^2"))}},
        {"```MATH \\frac{a}{b}```", {Block::makeCode(u8("MATH"), u8("\\frac{a}{b}"))}},
        {"```swift let x = 1```", {Block::makeCode({}, u8("swift let x = 1"))}},
        {"Run ```ls -la``` now",
         {lines({plain("Run ", "Run")}), Block::makeCode({}, u8("ls -la")), lines({plain(" now", "now")})}},
        {"text\n```rust\nfn main() {}\nmore",
         {lines({plain("text")}), Block::makeCode(u8("rust"), u8("fn main() {}\nmore"))}},
        {"end ```", {lines({plain("end ", "end")}), Block::makeCode({}, {})}},
        // A run of four is a fence and a backtick.
        {"````\nx\n```", {Block::makeCode(u8("`"), u8("x"))}},
        {"~~~\nx\n~~~", {lines({plain("~~~"), plain("x"), plain("~~~")})}},
        {"", {}},
        {" \n\t\n", {}},
    };
    for (const Case& c : cases) {
        const QList<Block> got = MarkdownText::blocks(u8(c.source));
        EXPECT_EQ(got, c.blocks) << c.source << "\n got: " << describe(got);
    }
}

// Code spans against formulas, formulas against fences and tables, unclosed and escaped
// delimiters, fences at the end, CRLF: the blocks as the parse has always given them.
TEST(MarkdownBlocks, TrickyAnswersKeepTheirBlocks) {
    struct Case {
        const char* source;
        const char* blocks;
    };
    const QList<Case> cases = {
        {"a `$$x$$` b $$y$$ c", "L[p'a `$$x$$` b'<a `$$x$$` b >] M(y) L[p'c'< c>] "},
        {"``$$`` $$a `` b$$ `` $$c$$", "L[p'``$$``'<``$$`` >] M(a `` b$$ ``) L[p'c$$'] "},
        {"`a``b` $$x$$ ``` tail", "L[p'`a``b`'<`a``b` >] M(x) C(| tail) "},
        {"$$a$$$$b$$$$$c$$", "M(a) M(b) M($c) "},
        {"$$ unclosed `$$` and \\[ open", "L[p'$$ unclosed `$$` and \\\\[ open'] "},
        {"\\$$x$$ and \\\\[y\\\\]", "L[p'\\\\'] M(x) L[p'and \\\\'< and \\\\>] M(y\\\\) "},
        {"\\[1\\]\\[2\\] \\[x\\] \\[1, 2\\] $$3$$",
         "L[p'\\\\[1\\\\]\\\\[2\\\\]'<\\\\[1\\\\]\\\\[2\\\\] >] M(x) L[p'\\\\[1, 2\\\\]'< \\\\[1, 2\\\\] >] M(3) "},
        {"$$ a \\] b $$ \\[ c $$ d \\]", "M(a \\\\] b) M(c $$ d) "},
        {"x ```a``` y ```b``` z ```", "L[p'x'<x >] C(|a) L[p'y'< y >] C(|b) L[p'z'< z >] C(|) "},
        {"```a```b```c```\n```\ncode\n```", "C(|a) L[p'b'] C(|c) C(|code) "},
        {"```py\nx = 1\n``` after ```math y^2``` done",
         "C(py|x = 1) L[p'after'< after >] C(math|y^2) L[p'done'< done>] "},
        {"text ```\nopen fence to the end\n$$x$$", "L[p'text'<text >] C(|open fence to the end\\n$$x$$) "},
        {"```", "C(|) "},
        {"`` ` `` ```` ``` `", "L[p'`` ` ``'<`` ` `` >] C(|`) L[p'`'< `>] "},
        {"line\r\n```js\r\nvar a;\r\n```\r\n$$x\r\ny$$\r\n| a |\r\n|---|\r\n| 1 |\r\n",
         "L[p'line'] C(js|var a;) M(x\\ny) T(a;1;l) "},
        {"| a | b |\n|---|:-:|\n| `|` | $$x$$ |\n| 2 |", "T(a,b;`,`;lc) M(x) L[p'|'< |>p'| 2 |'] "},
        {"| h |\n| - |\n$$ | $$\n| r |", "T(h;l) M(|) L[p'| r |'] "},
        {"# H $$x$$ tail\n- item `code $$` $$ y $$\n3. num",
         "L[h1'H'<# H >] M(x) L[p'tail'< tail>b'item `code $$`'<- item `code $$` >] M(y) L[n'3. num'] "},
        {"[[[x](](](](](]( $$a$$", "L[p'[[[x](](](](](]('<[[[x](](](](](]( >] M(a) "},
        {"**bold $$x$$** `unclosed $$y$$", "L[p'**bold'<**bold >] M(x) L[p'** `unclosed'<** `unclosed >] M(y) "},
        {"$$\n\n$$ $$ \\n $$", "L[p'$$'p'$$'<$$ >] M(\\\\n) "},
        {"a\n\n\n$$x$$\n\n\nb\n", "L[p'a'] M(x) L[p'b'] "},
        {"\\[ \\] \\[\n\\] $$ $$ end", "L[p'\\\\[ \\\\] \\\\['p'\\\\] $$ $$ end'] "},
        {"````\n````", "C(`|) L[p'`'] "},
        {"```` x ````", "C(|` x) L[p'`'] "},
        {"`$$` `` $$ `` $$z$$", "L[p'`$$` `` $$ ``'<`$$` `` $$ `` >] M(z) "},
        {"tail $$", "L[p'tail $$'] "},
        {"$$x$$ `", "M(x) L[p'`'< `>] "},
        {"`a $$b$$ c` $$d$$ `", "L[p'`a $$b$$ c`'<`a $$b$$ c` >] M(d) L[p'`'< `>] "},
    };
    for (const Case& c : cases) EXPECT_EQ(fullDescription(MarkdownText::blocks(u8(c.source))), c.blocks) << c.source;
}

TEST(MarkdownBlocks, LineKinds) {
    struct Case {
        const char* line;
        std::optional<Line> parsed;
    };
    const auto heading = [](const char* text, int level, const char* content) {
        return parsedLine(text, true, level, false, false, content);
    };
    const auto bullet = [](const char* text, const char* content) {
        return parsedLine(text, false, 0, true, false, content);
    };
    const auto numbered = [](const char* text, const char* content) {
        return parsedLine(text, false, 0, false, true, content);
    };
    const QList<Case> cases = {
        {"", std::nullopt},
        {" \t\u3000", std::nullopt},
        {"  ## Title  ", heading("  ## Title  ", 2, "Title")},
        {"#   Wide", heading("#   Wide", 1, "  Wide")},
        {"### Three", heading("### Three", 3, "Three")},
        {"#### Four", plain("#### Four")},
        {"#NoSpace", plain("#NoSpace")},
        {"- item", bullet("- item", "item")},
        {"* item", bullet("* item", "item")},
        {"**bold** start", plain("**bold** start")},
        {"-dash", plain("-dash")},
        {"12. Twelve", numbered("12. Twelve", "12. Twelve")},
        // Digits of other scripts count.
        {"\xd9\xa3. Arabic-Indic three", numbered("\xd9\xa3. Arabic-Indic three", "\xd9\xa3. Arabic-Indic three")},
        {"\xe0\xa5\xa8. Devanagari two", numbered("\xe0\xa5\xa8. Devanagari two", "\xe0\xa5\xa8. Devanagari two")},
        // A digit outside the basic plane starts with a surrogate.
        {"\xf0\x9d\x9f\x8f. Bold one", numbered("\xf0\x9d\x9f\x8f. Bold one", "\xf0\x9d\x9f\x8f. Bold one")},
        {"3.", plain("3.")},
        {"3.5 apples", plain("3.5 apples")},
        {"a. letter", plain("a. letter")},
        {". dot", plain(". dot")},
    };
    for (const Case& c : cases) EXPECT_EQ(MarkdownText::parseLine(u8(c.line)), c.parsed) << c.line;
}

TEST(MarkdownBlocks, ParagraphsFormulasTablesAndCrlf) {
    // Blank lines vanish: two paragraphs are one block of two lines.
    EXPECT_EQ(MarkdownText::blocks(u8("One\n\n\nTwo")), QList<Block>{lines({plain("One"), plain("Two")})});
    // Formulas are cut before tables, so a pipe inside one makes no table.
    const QList<Block> math = MarkdownText::blocks(u8("a | b\n$$|x|$$\n|---|---|\n"));
    EXPECT_EQ(describe(math), "lines['a | b'] math(|x|) lines['|---|---|'] ");
    // CRLF text: the heading loses its CR and the table still has its separator row.
    const QList<Block> crlf = MarkdownText::blocks(u8("# Title\r\n| a | b |\r\n|:--|--:|\r\n| 1 | 2 |\r\nafter\r\n"));
    ASSERT_EQ(crlf.size(), 3) << describe(crlf);
    EXPECT_EQ(crlf[0].lines[0].contentString(), u8("Title"));
    EXPECT_EQ(crlf[1].table->headers, QStringList({u8("a"), u8("b")}));
    EXPECT_EQ(crlf[1].table->rows, QList<QStringList>{QStringList({u8("1"), u8("2")})});
    EXPECT_EQ(crlf[1].table->alignments, QList<Align>({Align::leading, Align::trailing}));
    EXPECT_EQ(crlf[2].lines[0].text(), u8("after"));
    // A CR that ends the text waits for its LF: the row and the separator read as they will then,
    // with no cell more, the heading without the CR. A CR before another character stays.
    struct Pending {
        const char* cut;
        const char* whole;
    };
    const QList<Pending> pending = {
        {"| a | b |\r\n|:--|--:|\r\n| 1 | 2 |\r", "| a | b |\r\n|:--|--:|\r\n| 1 | 2 |\r\n"},
        {"| a | b |\r\n|:--|--:|\r", "| a | b |\r\n|:--|--:|\r\n"},
        {"# Title\r", "# Title\r\n"},
        {"a\r\r", "a\r\r\n"},
    };
    for (const Pending& p : pending)
        EXPECT_EQ(fullDescription(MarkdownText::blocks(u8(p.cut))), fullDescription(MarkdownText::blocks(u8(p.whole))))
            << p.cut;
    EXPECT_EQ(MarkdownText::blocks(u8("a\rb\r\r\n")).first().lines.first().text(), u8("a\rb\r"));
    // A fence inside a formula-looking text is still cut first.
    EXPECT_EQ(describe(MarkdownText::blocks(u8("$$a```b```c$$"))), "lines['$$a'] code(|b) lines['c$$'] ");
}

TEST(MarkdownMath, DisplayMathAndCitations) {
    struct Case {
        const char* text;
        QList<MathSegment> segments;
    };
    const auto t = [](const char* s) { return MathSegment::text(u8(s)); };
    const auto m = [](const char* s) { return MathSegment::displayMath(u8(s)); };
    const QList<Case> cases = {
        {"Before $$ x^2 $$ after", {t("Before "), m("x^2"), t(" after")}},
        {"$$a$$ \n $$b$$", {m("a"), m("b")}},
        {"See \\[3\\] and \\[1, 2\\]", {t("See \\[3\\] and \\[1, 2\\]")}},
        {"\\[1,2\\]\\[1\xef\xbc\x8c 2\\]\\[4-7\\]\\[4\xe2\x80\x93"
         "7\\]\\[1-2, 5\\]",
         {t("\\[1,2\\]\\[1\xef\xbc\x8c 2\\]\\[4-7\\]\\[4\xe2\x80\x93"
            "7\\]\\[1-2, 5\\]")}},
        {"\\[1 , 2\\]", {m("1 , 2")}},
        {"\\[12345\\]", {m("12345")}},
        {"$$3$$", {m("3")}},
        {"\\[ E = mc^2 \\]", {m("E = mc^2")}},
        {"empty $$  \n $$ pair", {t("empty $$  \n $$ pair")}},
        {"open $$ x and never closed", {t("open $$ x and never closed")}},
        // Delimiters inside code spans are not seen.
        {"code `$$x$$` here", {t("code `$$x$$` here")}},
        {"$$a `$$` b$$ c", {m("a `$$` b"), t(" c")}},
        // At the same place the bracket pair wins; the earlier opening wins otherwise.
        {"$$ a \\[ b $$ c \\]", {m("a \\[ b"), t(" c \\]")}},
    };
    for (const Case& c : cases) EXPECT_EQ(MarkdownMathParser::segments(u8(c.text)), c.segments) << c.text;
}

TEST(MarkdownMath, CodeSpansAndDelimiterSearch) {
    using R = MarkdownMathParser::Range;
    EXPECT_EQ(MarkdownMathParser::codeSpanRanges(u8("a `b` c ``d`e`` ```f")), QList<R>({{2, 5}, {8, 15}}));
    const QString text = u8("`$$` $$");
    const QList<R> spans = MarkdownMathParser::codeSpanRanges(text);
    EXPECT_EQ(MarkdownMathParser::findDelimiter(u8("$$"), text, 0, spans), std::optional<R>(R{5, 7}));
    EXPECT_EQ(MarkdownMathParser::findDelimiter(u8("$$"), text, 7, spans), std::nullopt);
    EXPECT_EQ(
        MarkdownMathParser::findDelimiter(u8("$$"), u8("`$$`"), 0, MarkdownMathParser::codeSpanRanges(u8("`$$`"))),
        std::nullopt);
}

TEST(MarkdownTable, SeparatorsAlignmentsAndRows) {
    struct Case {
        const char* line;
        std::optional<QList<Align>> alignments;
    };
    const QList<Case> separators = {
        {"|:---|:---:|---:|", QList<Align>{Align::leading, Align::center, Align::trailing}},
        {" --- | --- ", QList<Align>{Align::leading, Align::leading}},
        {"|---||---|", std::nullopt},
        {"| :-: | - |", QList<Align>{Align::center, Align::leading}},
        {"|::|", std::nullopt},
        {"|-x-|", std::nullopt},
        {"-----", std::nullopt},
        {"| a | b |", std::nullopt},
    };
    for (const Case& c : separators) EXPECT_EQ(MarkdownTableParser::alignments(u8(c.line)), c.alignments) << c.line;

    EXPECT_EQ(MarkdownTableParser::cells(u8("|")), QStringList({QString()}));
    EXPECT_EQ(MarkdownTableParser::cells(u8("| a || b |")), QStringList({u8("a"), QString(), u8("b")}));
    EXPECT_EQ(MarkdownTableParser::cells(u8("a \\| b `|` c")), QStringList({u8("a \\"), u8("b `"), u8("` c")}));

    using Seg = MarkdownTableParser::Segment;
    const auto table = [](QStringList headers, QList<QStringList> rows, QList<Align> alignments) {
        return Seg::makeTable({std::move(headers), std::move(rows), std::move(alignments)});
    };
    // More headers than separator cells pads with leading; fewer drops the extra alignment.
    EXPECT_EQ(MarkdownTableParser::segments(u8("a|b|c\n--:|:-:")),
              QList<Seg>{table({u8("a"), u8("b"), u8("c")}, {}, {Align::trailing, Align::center, Align::leading})});
    EXPECT_EQ(MarkdownTableParser::segments(u8("a|b\n-|-|-|:-:\n1|2|3")),
              QList<Seg>{table({u8("a"), u8("b")}, {{u8("1"), u8("2"), u8("3")}}, {Align::leading, Align::leading})});
    // A pipe line over dashes without a pipe is text; a blank line ends a table, and the second
    // group without its own separator stays text.
    EXPECT_EQ(MarkdownTableParser::segments(u8("a | b\n-----")), QList<Seg>{Seg::makeText(u8("a | b\n-----"))});
    EXPECT_EQ(MarkdownTableParser::segments(u8("x\n|h|\n|-|\n|1|\n\n|2|\nend")),
              QList<Seg>({Seg::makeText(u8("x")), table({u8("h")}, {{u8("1")}}, {Align::leading}),
                          Seg::makeText(u8("\n|2|\nend"))}));
    // The last line cannot start a table.
    EXPECT_EQ(MarkdownTableParser::segments(u8("text\n|a|b|")), QList<Seg>{Seg::makeText(u8("text\n|a|b|"))});
    // Ragged rows, escaped pipes that split all the same, and tables that end with the text,
    // with or without a line feed, or right behind their separator.
    EXPECT_EQ(
        MarkdownTableParser::segments(u8("| a | b |\n|---|:-:|\n| x \\| y | z |\n| d |\n|1|2\\|3|")),
        QList<Seg>{table({u8("a"), u8("b")}, {{u8("x \\"), u8("y"), u8("z")}, {u8("d")}, {u8("1"), u8("2\\"), u8("3")}},
                         {Align::leading, Align::center})});
    EXPECT_EQ(MarkdownTableParser::segments(u8("|h|\n|-|\n|1|\n")),
              QList<Seg>{table({u8("h")}, {{u8("1")}}, {Align::leading})});
    EXPECT_EQ(MarkdownTableParser::segments(u8("|h|\n|-|")), QList<Seg>{table({u8("h")}, {}, {Align::leading})});
    EXPECT_EQ(MarkdownTableParser::segments(u8("|h|\n|-|\n")), QList<Seg>{table({u8("h")}, {}, {Align::leading})});
    EXPECT_EQ(MarkdownTableParser::segments(u8("|a|\n|-|\nx\n \n|b|\n|-|\n|2|")),
              QList<Seg>({table({u8("a")}, {}, {Align::leading}), Seg::makeText(u8("x\n ")),
                          table({u8("b")}, {{u8("2")}}, {Align::leading})}));
}

// The lines of a block are parts of one copy of its text; a line taken out of its block keeps
// its text after the block has gone.
TEST(MarkdownBlocks, LinesOutliveTheirBlock) {
    Line kept;
    {
        const QList<Block> blocks = MarkdownText::blocks(u8("# Title\n\n  - item  \nplain"));
        ASSERT_EQ(blocks.size(), 1);
        ASSERT_EQ(blocks[0].lines.size(), 3);
        kept = blocks[0].lines[1];
    }
    EXPECT_EQ(kept.text(), u8("  - item  "));
    EXPECT_EQ(kept.content(), u8("item"));
    EXPECT_EQ(kept.contentString(), u8("item"));
    EXPECT_TRUE(kept.isBullet);
    EXPECT_EQ(kept, parsedLine("  - item  ", false, 0, true, false, "item"));
    EXPECT_EQ(MarkdownText::blocks(u8("one")).first().lines.first().contentString(), u8("one"));
}

// Streamed a few characters at a time, the cache gives at every step the blocks of a fresh parse,
// also where what arrives changes what came before: a backtick that closes a code span around
// earlier formulas, an LF after a CR, a fence that closes.
TEST(MarkdownBlockCache, StreamedAnswerParsesAsAWhole) {
    const QString answer = u8("Intro $$a$$ then \\[3\\] and \\[b\\]\r\n`open $$c$$ more $$d$$ `` still` $$e$$\r\n"
                              "```py\nx = 1\n``` after ```math y``` $$f$$ | t |\n|---|\n| 1 |\n$$g");
    // Tables whose rows come in pieces, across CRLF line ends, a formula and a fence, and one
    // whose rows a formula closing later takes in.
    const QString tables = u8("| h | i |\r\n|---|--:|\r\n| 1 | 2 |\r\n|3|\r\n| 4 | 5 | 6 |\n$$x$$\n| a |\n|-|\n"
                              "| b \\| c |\n| d |\n```\n| e |\n```\n| f |\n|-|\n| g |\n| h |\ntext\n| i |\n"
                              "| j |\n|-|\n| $$k |\n| l |\n| m |\nn$$ o");
    // Lone CRs, and CRs before a CR.
    const QString returns = u8("a\r\r\n| h |\r\r\n|-|\r\n| 1 |\r\rb\r\n\r\r| 2 |\r| 3 |\r\n\r");
    for (const QString& whole : {answer, tables, returns}) {
        for (const qsizetype step : {1, 3, 7}) {
            MarkdownText::BlockCache cache;
            for (qsizetype at = 0; at <= whole.size(); at += step) {
                const QString prefix = whole.first(at);
                ASSERT_EQ(fullDescription(cache.update(prefix)), fullDescription(MarkdownText::blocks(prefix)))
                    << step << " " << prefix.toStdString();
            }
        }
    }
    // A row edited in place, or one that grows where a row ended before, is cut again.
    MarkdownText::BlockCache edited;
    for (const char* source : {"|h|\n|-|\n|1|\n|2|\n|3", "|h|\n|-|\n|1|\n|x|\n|3|\n", "|h|\n|-|\n|1|\n|x|\n|3|4|\n",
                               "|h|\n|-|\n|1|\n|x|\n|3|4|\n|5", "|h|\n|-|\n|1|\n|x|\n|3|4|\n|5|6|"})
        EXPECT_EQ(fullDescription(edited.update(u8(source))), fullDescription(MarkdownText::blocks(u8(source))))
            << source;
    // Blocks behind which nothing can change are kept; any other change parses the whole again.
    MarkdownText::BlockCache cache;
    cache.update(u8("$$a$$ ```b``` $$c$$ `d"));
    cache.update(u8("$$a$$ ```b``` $$c$$ `d` $$e$$"));
    EXPECT_EQ(cache.firstChanged(), 3);
    EXPECT_EQ(fullDescription(cache.update(u8("$$z$$ tail"))), "M(z) L[p'tail'< tail>] ");
    EXPECT_EQ(cache.firstChanged(), 0);
}
