#pragma once
// The view that draws the Markdown text of answers, transcripts and history entries, and the
// block model it draws. The source is cut into blocks — runs of lines (headings, bullets,
// numbered items, plain lines), fenced code, display formulas and pipe tables — and each block
// is drawn natively, the formulas by KaTeX in small web views. Blocks keep their views by
// position, so while an answer streams in, what is already shown is updated in place and a
// formula already typeset is not loaded again.

#include "quickanswer/render/MarkdownTableParser.h"

#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QSharedData>
#include <QString>
#include <QStringView>
#include <QWidget>
#include <limits>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace ostrel {

class MarkdownText : public QWidget {
    Q_OBJECT
public:
    struct Line {
        Line() = default;
        // A line that holds `text` alone.
        explicit Line(QString text) : Line(std::move(text), 0, -1) {}
        // The part of `shared` from `start` on, `length` long (all of it for -1): the lines of a
        // block are parts of one copy of its text, so a block of many short lines holds one
        // string, not one a line. Places in it take 32 bits: half a million short lines then
        // take 28 MB, not 32 (past which the allocator maps fresh memory for every parse). A
        // longer text is not shared.
        Line(QString shared, qsizetype start, qsizetype length)
            : shared_(std::move(shared)), start_(int(start)),
              length_(int(length < 0 ? shared_.size() - start : length)) {}
        // The longest text lines can share.
        static constexpr qsizetype mostShared = std::numeric_limits<int>::max();

        // Where `content` lies in `text`.
        qsizetype contentStart = 0;
        qsizetype contentLength = 0;
        // 1 to 3 for a heading, 0 otherwise.
        int headingLevel = 0;
        bool isHeading = false;
        bool isBullet = false;
        bool isNumbered = false;
        // The source line as it stood, untrimmed.
        QStringView text() const { return QStringView(shared_).sliced(start_, length_); }
        // What is shown: the line without its heading or bullet marker, inline markup kept.
        QStringView content() const { return text().sliced(contentStart, contentLength); }
        // The same as a string, sharing the text when the line's content is all of it.
        QString contentString() const { return contentLength == shared_.size() ? shared_ : content().toString(); }
        friend bool operator==(const Line& a, const Line& b) {
            return a.text() == b.text() && a.contentStart == b.contentStart && a.contentLength == b.contentLength &&
                   a.headingLevel == b.headingLevel && a.isHeading == b.isHeading && a.isBullet == b.isBullet &&
                   a.isNumbered == b.isNumbered;
        }

    private:
        QString shared_;
        int start_ = 0;
        int length_ = 0;
    };

    // A block's table, held apart and shared by copies: few blocks are tables, and the other
    // blocks stay small, which a list of a hundred thousand formulas needs.
    class TableBox {
    public:
        TableBox() = default;
        TableBox(MarkdownTableParser::Table table) : held_(new Held{{}, std::move(table)}) {}
        const MarkdownTableParser::Table& operator*() const {
            static const MarkdownTableParser::Table none;
            return held_ ? held_->table : none;
        }
        const MarkdownTableParser::Table* operator->() const { return &**this; }
        friend bool operator==(const TableBox& a, const TableBox& b) { return *a == *b; }

    private:
        struct Held : QSharedData {
            MarkdownTableParser::Table table;
        };
        QExplicitlySharedDataPointer<const Held> held_;
    };

    struct Block {
        enum class Kind { lines, code, math, table };
        Kind kind = Kind::lines;
        QList<Line> lines;
        QString language;
        // The code of a code block, or the TeX of a formula (trimmed, without delimiters).
        QString code;
        TableBox table;

        static Block makeLines(QList<Line> lines) { return {Kind::lines, std::move(lines), {}, {}, {}}; }
        static Block makeCode(QString language, QString code) {
            return {Kind::code, {}, std::move(language), std::move(code), {}};
        }
        static Block makeMath(QString tex) { return {Kind::math, {}, {}, std::move(tex), {}}; }
        static Block makeTable(MarkdownTableParser::Table table) { return {Kind::table, {}, {}, {}, std::move(table)}; }
        friend bool operator==(const Block&, const Block&) = default;
    };

    struct Fence {
        QString language;
        QString code;
        friend bool operator==(const Fence&, const Fence&) = default;
    };

    // The blocks of a source that grows at its end while an answer streams in. The blocks behind
    // which nothing appended can change anything are kept, and only the text behind the last of
    // them is parsed again; any other change parses the whole source. The blocks are always
    // those of `blocks(source)`.
    class BlockCache {
    public:
        const QList<Block>& update(QStringView source);
        const QList<Block>& blocks() const { return blocks_; }
        // The blocks before this one are those the update before gave, unchanged.
        qsizetype firstChanged() const { return firstChanged_; }

        // A place in the normalised text where the parse starts afresh: what comes after it is
        // parsed as a text of its own, behind the blocks before it.
        struct Checkpoint {
            qsizetype offset = 0;
            qsizetype blocks = 0;
        };

    private:
        QString source_;
        QString normalized_;
        QList<Block> blocks_;
        std::vector<Checkpoint> checkpoints_;
        MarkdownTableParser::KnownRows rows_;
        qsizetype firstChanged_ = 0;
    };

    explicit MarkdownText(QString source = {}, QWidget* parent = nullptr);

    const QString& source() const { return source_; }
    // Parses the new source and updates the drawn blocks.
    void setSource(const QString& source);
    const QList<Block>& shownBlocks() const { return cache_.blocks(); }
    // The view drawing each block, in order (the lines of a `lines` block share one text view).
    QList<QList<QWidget*>> blockViews() const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The widest block on one line until the view has a width, then that width: layouts around
    // it (and their caches, which keep a hint from before a change) then ask for its height at
    // the width its text is laid out at, not at another that lays out a long answer again.
    QSize sizeHint() const override;

    // The parse. Code fences are found anywhere in the text; CRLF line ends are read as LF, and a
    // CR that ends the text as nothing yet (its LF may be still to come).
    static QList<Block> blocks(QStringView source);
    // Text that holds no code fence.
    static QList<Block> textBlocks(QStringView text);
    // Nothing for a blank line.
    static std::optional<Line> parseLine(QStringView line);
    // The text between the two fences of a one-line code span.
    static Fence singleLineFence(QStringView text);
    // "math", "tex" or "latex", trimmed and in any letter case.
    static bool isMathLanguage(QStringView language);

private:
    // The view of one block, kept while a block of the same kind stays in its place.
    struct Shown {
        int block = 0;
        int line = -1;
        QString kind;
        QWidget* view = nullptr;
    };
    void rebuild();

    QString source_;
    BlockCache cache_;
    QVBoxLayout* stack_ = nullptr;
    QList<Shown> shown_;
};

} // namespace ostrel

// Made of Qt containers only, so lists of them grow by moving memory.
Q_DECLARE_TYPEINFO(ostrel::MarkdownText::Line, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(ostrel::MarkdownText::Block, Q_RELOCATABLE_TYPE);
