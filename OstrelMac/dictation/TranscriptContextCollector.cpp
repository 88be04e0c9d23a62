#include "dictation/TranscriptContextCollector.h"

#include "capture/ScreenCaptureManager.h"
#include "history/DictionaryProvider.h"
#include "platform/Automation.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "runtime/AsyncChannel.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"

#include <QSet>
#include <QStringView>

#include <algorithm>

namespace ostrel {

namespace {

const QString kTitleSeparators = QStringLiteral("\u2014\u2013|\u00b7:,;()[]{}\"'<>");
const QString kAddressSeparators = QStringLiteral("/?&#=");
const QString kEdge = QStringLiteral(".-_");
const QString kIdentifierMarks = QStringLiteral("-._");
constexpr qsizetype kMinTerm = 2;
constexpr qsizetype kMaxTerm = 50;
constexpr qsizetype kMaxAcronym = 10;
constexpr qsizetype kMaxBareTerm = 8;

const QSet<QString>& stopWords() {
    static const QSet<QString> words = [] {
        QSet<QString> s;
        for (const char* w :
             {"file", "edit", "view",  "window", "help", "settings", "preferences", "the",      "and",
              "for",  "with", "from",  "this",   "that", "www",      "com",         "org",      "net",
              "html", "htm",  "index", "page",   "new",  "tab",      "untitled",    "document", "github.com"})
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return words;
}

bool isHorizontalSpace(char32_t c) { return c == U'\t' || QChar::category(c) == QChar::Separator_Space; }

bool isCJK(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool isNumeric(char32_t c) {
    const auto cat = QChar::category(c);
    return cat == QChar::Number_DecimalDigit || cat == QChar::Number_Letter || cat == QChar::Number_Other;
}

bool isLatin(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

QList<QString> split(QStringView text, const std::function<bool(char32_t)>& isSeparator) {
    QList<QString> pieces;
    QString current;
    for (char32_t c : text.toUcs4()) {
        if (isSeparator(c)) {
            if (!current.isEmpty()) pieces << std::exchange(current, QString());
        } else {
            current += QString::fromUcs4(&c, 1);
        }
    }
    if (!current.isEmpty()) pieces << current;
    return pieces;
}

QString trimEdges(const QString& piece) {
    qsizetype start = 0, end = piece.size();
    while (start < end && kEdge.contains(piece.at(start))) ++start;
    while (end > start && kEdge.contains(piece.at(end - 1))) --end;
    return piece.mid(start, end - start);
}

// Per character: Uppercase property, or unchanged by upper-casing while the cases differ.
bool isUpper(char32_t c) {
    if (QChar::isUpper(c)) return true;
    return QChar::toUpper(c) == c && QChar::toLower(c) != c;
}
bool isLower(char32_t c) {
    if (QChar::isLower(c)) return true;
    return QChar::toLower(c) == c && QChar::toUpper(c) != c;
}

} // namespace

bool TranscriptContextCollector::isMixedCase(const QString& text) {
    const QList<uint> chars = text.toUcs4();
    if (graphemeCount(text) < 2) return false;
    const bool upperAfterFirst = std::any_of(chars.begin() + 1, chars.end(), isUpper);
    const bool anyLower = std::any_of(chars.begin(), chars.end(), isLower);
    return upperAfterFirst && anyLower;
}

QList<QString> TranscriptContextCollector::vocabularyTerms(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return {};
    QList<QString> pieces;
    if (text->contains(QLatin1String("://"))) {
        QString rest = *text;
        rest.remove(QStringLiteral("https://"));
        rest.remove(QStringLiteral("http://"));
        pieces = split(rest, [](char32_t c) { return c < 0x80 && kAddressSeparators.contains(QChar(c)); });
    } else {
        pieces = split(*text, [](char32_t c) {
            return isHorizontalSpace(c) || (c <= 0xFFFF && kTitleSeparators.contains(QChar(char16_t(c))));
        });
    }

    QList<QString> terms;
    for (const QString& piece : pieces) {
        const QString term = trimEdges(piece);
        const qsizetype length = graphemeCount(term);
        if (term.isEmpty() || length < kMinTerm) continue;
        if (stopWords().contains(term.toLower())) continue;
        const QList<uint> chars = term.toUcs4();
        if (std::all_of(chars.begin(), chars.end(), isNumeric)) continue;
        const bool separator =
            std::any_of(term.begin(), term.end(), [](QChar c) { return kIdentifierMarks.contains(c); });
        const bool mixed = isMixedCase(term);
        const bool digit = std::any_of(chars.begin(), chars.end(), isNumeric);
        const bool letter =
            std::any_of(chars.begin(), chars.end(), [](uint c) { return QChar::isLetter(char32_t(c)); });
        const bool acronym = term == term.toUpper() && length >= 2 && length <= kMaxAcronym && letter;
        const bool cjk = std::any_of(chars.begin(), chars.end(), isCJK);
        const bool latin = std::any_of(chars.begin(), chars.end(), isLatin);
        if (length > kMaxTerm) continue;
        const bool passes = digit || (latin && (separator || mixed || acronym || cjk)) ||
                            (!latin && !digit && separator) ||
                            (!latin && !digit && !separator && length <= kMaxBareTerm && (mixed || acronym));
        if (passes) terms << term;
    }
    return terms;
}

QList<QString> TranscriptContextCollector::uniqueTerms(const QList<QString>& terms, int limit) {
    QList<QString> result;
    QSet<QString> seen;
    for (const QString& term : terms) {
        if (result.size() >= limit) break;
        const QString key = term.toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);
        result << term;
    }
    return result;
}

std::optional<QString>
TranscriptContextCollector::frontWindowTitle(const std::optional<RunningApplication>& application) {
    if (!application) return std::nullopt;
    const auto list = Platform::shared().windowServer().windowList(WindowListOption::onScreenOnly |
                                                                   WindowListOption::excludeDesktopElements);
    if (!list) return std::nullopt;
    for (const WindowInfo& w : *list) {
        if (w.ownerProcessIdentifier != application->processIdentifier || w.layer != 0) continue;
        if (w.title && !w.title->isEmpty()) return w.title;
    }
    return std::nullopt;
}

TranscriptContextCollector::ContextSnapshot TranscriptContextCollector::captureSnapshot() {
    const std::optional<RunningApplication> front = Platform::shared().workspace().frontmostApplication();
    ContextSnapshot snapshot;
    if (front) {
        if (!front->localizedName.isEmpty()) snapshot.appName = front->localizedName;
        if (!front->bundleIdentifier.isEmpty()) snapshot.bundleID = front->bundleIdentifier;
    }
    snapshot.windowTitle = frontWindowTitle(front);
    snapshot.vocabulary = vocabularyTerms(snapshot.windowTitle);
    return snapshot;
}

DictalineContext TranscriptContextCollector::snapshotWithDictionaryTerms(const ContextSnapshot& snapshot) {
    const QList<QString> dictionary =
        DictionaryProvider::vocabularyTerms(DictionaryProvider::shared().entries(), dictionaryTermLimit);
    const QList<QString> vocabulary =
        dictionary.isEmpty() ? snapshot.vocabulary : uniqueTerms(dictionary + snapshot.vocabulary, vocabularyLimit);
    DictalineContext context;
    context.appName = snapshot.appName;
    context.bundleID = snapshot.bundleID;
    context.windowTitle = snapshot.windowTitle;
    context.url = snapshot.url;
    if (!vocabulary.isEmpty()) context.vocabulary = vocabulary;
    return context;
}

bool TranscriptContextCollector::isScriptableBrowser(const std::optional<QString>& bundleID) {
    return bundleID && ScreenCaptureManager::browserTabURLScript(*bundleID).has_value();
}

std::optional<QString> TranscriptContextCollector::browserURL(const QString& bundleID) {
    const std::optional<QString> source = ScreenCaptureManager::browserTabURLScript(bundleID);
    if (!source) return std::nullopt;
    // The race below bounds what the turn waits; this bounds the pool thread.
    const AutomationResult result = Platform::shared().automation().run(
        AutomationScript{AutomationPurpose::browserTabURL, *source, bundleID}, std::chrono::seconds(2));
    if (!result.succeeded()) return std::nullopt;
    return result.output;
}

QCoro::Task<std::optional<QString>>
TranscriptContextCollector::raceWithTimeout(int milliseconds, std::function<std::optional<QString>()> operation) {
    AsyncChannel<std::optional<QString>> first;
    GlobalQueues::userInitiated().async(
        [first, operation = std::move(operation)]() mutable { first.send(operation()); });
    TimerHandle timer = Clock::shared().after(std::chrono::milliseconds(milliseconds), nullptr,
                                              [first]() mutable { first.send(std::nullopt); });
    const std::optional<std::optional<QString>> winner = co_await first.next();
    timer.cancel();
    co_return winner ? *winner : std::nullopt;
}

QCoro::Task<TranscriptContextCollector::ContextSnapshot>
TranscriptContextCollector::enrichedWithBrowserURL(ContextSnapshot snapshot) {
    if (!isScriptableBrowser(snapshot.bundleID)) co_return snapshot;
    const QString bundleID = *snapshot.bundleID;
    auto race = raceWithTimeout(browserURLTimeoutMs, [bundleID] { return browserURL(bundleID); });
    const std::optional<QString> address = co_await std::move(race);
    if (!address) co_return snapshot;
    ContextSnapshot enriched = snapshot;
    enriched.url = address;
    enriched.vocabulary = uniqueTerms(snapshot.vocabulary + vocabularyTerms(address), vocabularyLimit);
    co_return enriched;
}

} // namespace ostrel
