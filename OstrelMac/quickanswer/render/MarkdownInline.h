#pragma once
// Inline Markdown of one line or cell: code spans, strong and plain emphasis, strikethrough,
// links and autolinks, backslash escapes. Block syntax is not read here, and line breaks and runs
// of spaces stay as they are. Unmatched markers are text; the parse never fails.

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace ostrel::MarkdownInline {

struct Run {
    QString text;
    bool code = false;
    bool strong = false;
    bool emphasis = false;
    bool strikethrough = false;
    // The link target as written; empty when the run is no link.
    QString link;
    friend bool operator==(const Run&, const Run&) = default;
};

// Neighbouring runs with the same attributes are merged.
QList<Run> parse(QStringView text);

// Links in answers come from backends and agents: only these open.
bool isOpenableLink(const QString& target);

} // namespace ostrel::MarkdownInline

// Made of Qt containers only, so a long list of runs grows by moving memory.
Q_DECLARE_TYPEINFO(ostrel::MarkdownInline::Run, Q_RELOCATABLE_TYPE);
