#pragma once
// Turns one prompt material into text for the build request, and tells whether its file must
// be attached as well: text and source files (cut at 50 KB), CSV tables (previews of their rows
// with inferred column types), PDF documents (the text of their first ten pages), web addresses
// (an instruction to read them). Blocking; run it off the GUI thread. Never throws: every
// failure is a result without text. Only regular files are read, and only as much of them as the
// result can hold (CSV tables stream through the file as large as it was when the read began,
// without keeping it); a cancelled token stops every read and gives a result without text. A
// table's text is bounded like a text file's: at most kTextCutBytes bytes, whole rows left out
// to fit, its first kCsvColumns columns and the first kCsvFieldChars of each value, with a note
// saying so. A table that does not parse stands in as its text, of which only the first
// kTextCutBytes bytes are read and kept, cut between characters (or between the code points of
// a first character longer than that).

#include "backend/T4Strategy.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace ostrel {

struct T4PreprocessResult {
    std::optional<QString> textContent{};
    bool sendOriginalFile = false;
    qint64 processingTimeMs = 0;
};

class T4Preprocessor {
public:
    static constexpr qint64 kTextCutBytes = 50 * 1024;
    // What a table keeps of each line: its first columns, and of each value its first UTF-16
    // code units (a longer value is shown cut, ending in "…").
    static constexpr qsizetype kCsvColumns = 1024;
    static constexpr qsizetype kCsvFieldChars = 1024;

    // Prints one "[T4Preprocessor] " line with the time taken on standard output.
    static T4PreprocessResult preprocess(const QUrl& url, T4Strategy strategy, T4SourceType sourceType,
                                         const Clock& clock = Clock::shared(), CancellationToken token = {});
};

} // namespace ostrel
