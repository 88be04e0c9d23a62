#pragma once
// Turns one prompt material into text for the build request, and tells whether its file must
// be attached as well: text and source files (cut at 50 KB), CSV tables (previews of their rows
// with inferred column types), PDF documents (the text of their first ten pages), web addresses
// (an instruction to read them). Blocking; run it off the GUI thread. Never throws: every
// failure is a result without text. Only regular files are read, and only as much of them as the
// result can hold (CSV tables and the fallback text stream through the whole file without
// keeping it); a cancelled token stops every read and gives a result without text.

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

    // Prints one "[T4Preprocessor] " line with the time taken on standard output.
    static T4PreprocessResult preprocess(const QUrl& url, T4Strategy strategy, T4SourceType sourceType,
                                         const Clock& clock = Clock::shared(), CancellationToken token = {});
};

} // namespace ostrel
