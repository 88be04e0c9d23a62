#include "promptbuilder/T4Preprocessor.h"

#include "runtime/RegularFileReader.h"
#include "runtime/Text.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimeZone>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

namespace ostrel {

namespace {

using Text = std::optional<QString>;

struct Outcome {
    Text text;
    bool sendOriginal = false;
};

void console(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

QString lowerExtension(const QString& path) {
    QStringView name(path);
    if (const qsizetype slash = name.lastIndexOf(u'/'); slash >= 0) name = name.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return {};
    return name.mid(dot + 1).toString().toLower();
}

bool oneOf(QStringView value, std::initializer_list<QStringView> list) {
    for (const QStringView item : list)
        if (value == item) return true;
    return false;
}

bool isTextExtension(const QString& e) {
    return oneOf(e, {u"py", u"swift", u"ts", u"js", u"go", u"rs", u"java", u"c", u"cpp", u"h", u"rb", u"md", u"txt",
                     u"json", u"yaml", u"yml", u"toml", u"jsx", u"tsx"});
}
bool isImageExtension(const QString& e) { return oneOf(e, {u"png", u"jpg", u"jpeg", u"gif", u"webp"}); }

// Strict UTF-8: a byte sequence that is not valid text gives none.
Text decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// The UTF-8 size of a text, without encoding it.
qsizetype utf8Size(QStringView text) {
    qsizetype bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3; // a pair takes 4
    }
    return bytes;
}

// The longest start of `text` of whole characters that takes at most `maxBytes` in UTF-8. A
// first character longer than that is cut after its last code point that fits.
QString utf8Prefix(QStringView text, qsizetype maxBytes) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype end = 0, bytes = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        const qsizetype size = utf8Size(text.sliced(end, next - end));
        if (bytes + size > maxBytes) {
            // A character longer than the bound on its own is cut between its code points.
            if (size > maxBytes) break;
            return text.first(end).toString();
        }
        bytes += size;
        end = next;
    }
    while (end < text.size()) {
        const qsizetype units = text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        bytes += utf8Size(text.sliced(end, units));
        if (bytes > maxBytes) break;
        end += units;
    }
    return text.first(end).toString();
}

// How many of the bytes, from the start, are whole UTF-8 sequences.
qsizetype validUtf8Length(QByteArrayView bytes) {
    qsizetype i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const qsizetype n = b < 0x80                 ? 1
                            : b >= 0xC2 && b <= 0xDF ? 2
                            : b >= 0xE0 && b <= 0xEF ? 3
                            : b >= 0xF0 && b <= 0xF4 ? 4
                                                     : 0;
        if (n == 0 || i + n > bytes.size()) break;
        // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
        const auto second = static_cast<unsigned char>(n > 1 ? bytes[i + 1] : 0x80);
        const unsigned char low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        bool whole = n == 1 || (second >= low && second <= high);
        for (qsizetype k = 2; whole && k < n; ++k) whole = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (!whole) break;
        i += n;
    }
    return i;
}

// How many bytes the UTF-8 sequence led by `b` takes (1 for a byte that leads none).
qsizetype utf8SequenceLength(unsigned char b) {
    return b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
}

// At most `limit` bytes of a regular file (a FIFO or device is no text to read), in pieces so
// that a cancelled build stops reading.
std::optional<QByteArray> readBytes(const QString& path, qint64 limit, const CancellationToken& token) {
    QFile file;
    if (!RegularFileReader::open(path, file).ok()) return std::nullopt;
    QByteArray bytes;
    while (bytes.size() < limit) {
        if (token.isCancelled()) return std::nullopt;
        const QByteArray piece = file.read(std::min<qint64>(limit - bytes.size(), 256 * 1024));
        if (file.error() != QFileDevice::NoError) return std::nullopt;
        if (piece.isEmpty()) break;
        bytes += piece;
    }
    return bytes;
}

// Reads a file as UTF-8 text piece by piece, so a large file is never held whole. A piece ends
// before a character the read would split; text that is not UTF-8 is an error.
class Utf8FileReader {
public:
    static constexpr qint64 kChunkBytes = 256 * 1024;

    explicit Utf8FileReader(CancellationToken token) : token_(std::move(token)) {}

    // Only a regular file: a FIFO or a device would block or never end. Only the bytes the file
    // holds now are read: a file another program keeps appending to would never end.
    bool open(const QString& path) {
        if (!RegularFileReader::open(path, file_).ok()) return false;
        remaining_ = file_.size();
        return true;
    }
    // The next piece, valid until the next call; none at the end, on an error or once cancelled
    // (see `failed`). The same two buffers serve every piece.
    std::optional<QStringView> next() {
        if (failed_ || done_) return std::nullopt;
        if (token_.isCancelled()) {
            failed_ = true;
            return std::nullopt;
        }
        // bytes_ begins with what the last piece left of a character it split.
        bytes_.resize(carried_ + kChunkBytes);
        const qint64 read = file_.read(bytes_.data() + carried_, std::min(kChunkBytes, remaining_));
        if (read < 0 || file_.error() != QFileDevice::NoError) {
            failed_ = true;
            return std::nullopt;
        }
        remaining_ -= read;
        const qsizetype size = carried_ + qsizetype(read);
        const qsizetype keep = completeSequences(QByteArrayView(bytes_.constData(), size));
        if (remaining_ <= 0 || read == 0) { // read == 0: the file shrank meanwhile
            done_ = true;
            if (keep < size) { // the file ends inside a character
                failed_ = true;
                return std::nullopt;
            }
        }
        // One decoder for the whole file, so only its very start may be a byte order mark.
        const QByteArrayView whole(bytes_.constData(), keep);
        text_.resize(decoder_.requiredSpace(keep));
        const qsizetype units = decoder_.appendToBuffer(text_.data(), whole) - text_.constData();
        if (decoder_.hasError()) {
            failed_ = true;
            return std::nullopt;
        }
        carried_ = size - keep;
        std::memmove(bytes_.data(), bytes_.constData() + keep, size_t(carried_));
        if (done_ && units == 0) return std::nullopt;
        return QStringView(text_.constData(), units);
    }
    bool failed() const { return failed_; }

private:
    // How many leading bytes end on a whole UTF-8 sequence.
    static qsizetype completeSequences(QByteArrayView bytes) {
        const qsizetype size = bytes.size();
        qsizetype lead = size;
        while (lead > 0 && size - lead < 4 && (static_cast<unsigned char>(bytes.at(lead - 1)) & 0xC0) == 0x80) --lead;
        if (lead == 0) return size;
        const qsizetype length = utf8SequenceLength(static_cast<unsigned char>(bytes.at(lead - 1)));
        return lead - 1 + length > size ? lead - 1 : size;
    }

    CancellationToken token_;
    QFile file_;
    QStringDecoder decoder_{QStringConverter::Utf8};
    QByteArray bytes_;
    QString text_;
    qsizetype carried_ = 0;
    qint64 remaining_ = 0;
    bool failed_ = false, done_ = false;
};

Outcome readTextFile(const QString& path, T4Strategy strategy, const CancellationToken& token) {
    using enum T4Strategy;
    switch (strategy) {
    case selectedSection:
    case selectedFunction:
    case diffOnly:
        return {std::nullopt, true};
    default: {
        // Only the kept part is read; one byte more tells whether there is more. (Every other
        // strategy keeps the same part, so a huge file is never read whole.)
        const std::optional<QByteArray> bytes = readBytes(path, T4Preprocessor::kTextCutBytes + 1, token);
        if (!bytes) return {std::nullopt, true};
        const bool cut = bytes->size() > T4Preprocessor::kTextCutBytes;
        qsizetype keep = std::min(bytes->size(), T4Preprocessor::kTextCutBytes);
        // Cut before a character the limit would split, so the kept bytes stay text.
        if (cut)
            while (keep > 0 && (static_cast<unsigned char>(bytes->at(keep)) & 0xC0) == 0x80) --keep;
        Text text = decodeUtf8(bytes->left(keep));
        if (!text) return {std::nullopt, true};
        if (!cut) return {std::move(text), false};
        return {*text + QStringLiteral("\n\n... [truncated at 50KB, full file attached]"), true};
    }
    }
}

Outcome readPlainTextFallback(const QString& path, const CancellationToken& token) {
    // Only what can be kept is read, and as far past it as a character that does not fit can
    // reach: one longer than the bound on its own is cut between code points rather than dropped.
    constexpr qsizetype kLimit = T4Preprocessor::kTextCutBytes;
    const std::optional<QByteArray> bytes = readBytes(path, 2 * kLimit + 4, token);
    if (!bytes) return {std::nullopt, true};
    if (bytes->size() <= kLimit) {
        Text text = decodeUtf8(*bytes);
        if (!text) return {std::nullopt, true};
        return {std::move(text), false};
    }
    qsizetype keep = kLimit; // where the code point that does not fit begins
    while (keep > kLimit - 3 && (static_cast<unsigned char>(bytes->at(keep)) & 0xC0) == 0x80) --keep;
    Text text = decodeUtf8(bytes->left(keep));
    if (!text) return {std::nullopt, true};
    // Past the kept part, bytes that are no code point end the text there, as a character would.
    const QByteArrayView rest = QByteArrayView(*bytes).sliced(keep);
    if (const Text next = decodeUtf8(rest.first(validUtf8Length(rest)).toByteArray())) *text += *next;
    return {utf8Prefix(*text, kLimit) + QStringLiteral("\n\n... [truncated, full file attached]"), true};
}

// ---- CSV ----

struct CsvError {
    QString description;
};

// A field as kept: at most kCsvFieldChars UTF-16 code units of it, and whether there was more.
// (A standard string: its appends and clears are inline, and a short one needs no allocation.)
struct CsvField {
    std::u16string text;
    bool cut = false;

    QStringView view() const { return QStringView(text.data(), qsizetype(text.size())); }
};

// One line: its first kCsvColumns fields, and how many it had in all. The fields are the
// splitter's own, valid only while it hands the line on.
struct CsvLine {
    std::span<const CsvField> fields;
    qsizetype count = 0;
};

constexpr qsizetype kCsvFieldChars = T4Preprocessor::kCsvFieldChars;
constexpr qsizetype kCsvColumns = T4Preprocessor::kCsvColumns;

// Cuts CSV text, fed in pieces of any size, into lines of raw fields: "," between fields,
// double quotes around a field with "" for a quote inside, line breaks inside quotes kept,
// empty lines skipped. `finish` is false when the text ends inside a quoted field. What a line
// keeps is bounded (its first columns, the start of each field), so one endless line or a file
// of commas costs no more than a short one. The fields' storage is used again from line to line,
// and a run of plain characters is taken at once: a file of short rows costs little per row.
template <class OnLine>
class CsvSplitter {
public:
    explicit CsvSplitter(OnLine onLine) : onLine_(std::move(onLine)) { beginField(); }

    void feed(QStringView text) {
        const char16_t* p = text.utf16();
        const char16_t* const end = p + text.size();
        while (p < end) {
            if (!afterCR_ && !quoteInQuoted_) {
                const char16_t* const run = p;
                if (quoted_)
                    while (p < end && *p != u'"') ++p;
                else
                    while (p < end && !isSpecial(*p)) ++p;
                if (p > run) {
                    append(run, p - run);
                    if (!quoted_) lineHasContent_ = true;
                    if (p == end) break;
                }
            }
            take(*p++);
        }
    }
    bool finish() {
        if (quoteInQuoted_) { // the closing quote was the text's last character
            quoteInQuoted_ = false;
            quoted_ = false;
        }
        if (quoted_) return false;
        endLine();
        return true;
    }

private:
    // Most characters lie above all four.
    static bool isSpecial(char16_t c) { return c <= u',' && (c == u',' || c == u'"' || c == u'\n' || c == u'\r'); }

    void take(char16_t c) {
        if (afterCR_) {
            afterCR_ = false;
            if (c == u'\n') return;
        }
        if (quoteInQuoted_) {
            quoteInQuoted_ = false;
            if (c == u'"') {
                append(&c, 1);
                return;
            }
            quoted_ = false; // that quote closed the field; this character is read outside
        } else if (quoted_) {
            if (c == u'"')
                quoteInQuoted_ = true;
            else
                append(&c, 1);
            return;
        }
        if (c == u'"') {
            quoted_ = lineHasContent_ = true;
        } else if (c == u',') {
            lineHasContent_ = true;
            endField();
        } else if (c == u'\n' || c == u'\r') {
            afterCR_ = c == u'\r';
            endLine();
        } else {
            append(&c, 1);
            lineHasContent_ = true;
        }
    }
    void append(const char16_t* units, qsizetype n) {
        if (!field_) return; // past the kept columns
        const qsizetype room = kCsvFieldChars - qsizetype(field_->text.size());
        if (n > room) field_->cut = true;
        if (room > 0) field_->text.append(units, size_t(std::min(n, room)));
    }
    // The next field goes to its slot, emptied but keeping its room; none past the kept columns.
    void beginField() {
        if (used_ == kCsvColumns) {
            field_ = nullptr;
            return;
        }
        if (used_ == qsizetype(fields_.size())) fields_.emplace_back();
        field_ = &fields_[size_t(used_)];
        field_->text.clear(); // keeps its room
        field_->cut = false;
    }
    void endField() {
        if (field_) ++used_;
        ++count_;
        beginField();
    }
    void endLine() {
        if (lineHasContent_) {
            endField();
            onLine_(CsvLine{std::span<const CsvField>(fields_.data(), size_t(used_)), count_});
        }
        used_ = count_ = 0;
        lineHasContent_ = false;
        beginField();
    }

    OnLine onLine_;
    std::vector<CsvField> fields_;
    CsvField* field_ = nullptr; // where the field being read goes
    qsizetype used_ = 0, count_ = 0;
    bool quoted_ = false, quoteInQuoted_ = false, afterCR_ = false, lineHasContent_ = false;
};

enum class ColumnType { Int, Double, Bool, Date, String };

QString typeName(ColumnType t) {
    switch (t) {
    case ColumnType::Int:
        return QStringLiteral("Int");
    case ColumnType::Double:
        return QStringLiteral("Double");
    case ColumnType::Bool:
        return QStringLiteral("Bool");
    case ColumnType::Date:
        return QStringLiteral("Date");
    case ColumnType::String:
        return QStringLiteral("String");
    }
    return QStringLiteral("String");
}

bool isMissing(QStringView v) {
    if (v.isEmpty()) return true;
    // Every other mark begins with one of these and is at most 8 long; most values are no mark.
    const char16_t first = v.front().unicode();
    if (v.size() > 8 || (first != u'#' && first != u'N' && first != u'n')) return false;
    return oneOf(v, {u"#N/A", u"#N/A N/A", u"#NA", u"N/A", u"NA", u"NULL", u"n/a", u"nil", u"null"});
}

// A number is all ASCII, with an optional "+" in front. The text is copied to the stack: this
// runs for every value of a table (and a value is never longer than kCsvFieldChars).
template <class Number>
std::optional<Number> parseNumber(QStringView v) {
    if (v.isEmpty() || v.size() > kCsvFieldChars) return std::nullopt;
    char ascii[kCsvFieldChars];
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char16_t u = v[i].unicode();
        if (u >= 0x80) return std::nullopt;
        ascii[i] = static_cast<char>(u);
    }
    const char* begin = ascii;
    const char* const end = ascii + v.size();
    if (*begin == '+') ++begin;
    if (begin == end) return std::nullopt;
    Number n{};
    const auto r = std::from_chars(begin, end, n);
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    if constexpr (std::is_floating_point_v<Number>)
        if (!std::isfinite(n)) return std::nullopt;
    return n;
}
std::optional<qint64> parseInt(QStringView v) { return parseNumber<qint64>(v); }
std::optional<double> parseDouble(QStringView v) { return parseNumber<double>(v); }

std::optional<bool> parseBool(QStringView v) {
    if (v.size() == 1) { // "1" and "0" are the common ones
        if (v.front() == u'1') return true;
        if (v.front() == u'0') return false;
        return std::nullopt;
    }
    if (v.size() != 4 && v.size() != 5) return std::nullopt;
    if (oneOf(v, {u"True", u"TRUE", u"true"})) return true;
    if (oneOf(v, {u"False", u"FALSE", u"false"})) return false;
    return std::nullopt;
}

std::optional<QDateTime> parseDate(QStringView v) {
    // ISO 8601 dates only: "2024-01-05", optionally with a time.
    if (v.size() < 10 || v.at(4) != u'-' || v.at(7) != u'-') return std::nullopt;
    const QString text = v.toString();
    for (const Qt::DateFormat f : {Qt::ISODate, Qt::ISODateWithMs}) {
        QDateTime d = QDateTime::fromString(text, f);
        if (d.isValid()) {
            if (d.timeSpec() == Qt::LocalTime) d.setTimeZone(QTimeZone::utc());
            return d.toUTC();
        }
    }
    return std::nullopt;
}

// A number as its standard text: "3.0", "0.25", "1e-05", "1e+16".
QString doubleText(double d) {
    char buffer[64];
    const double magnitude = std::fabs(d);
    const bool scientific = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 9007199254740992.0);
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, d,
                                 scientific ? std::chars_format::scientific : std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, static_cast<qsizetype>(r.ptr - buffer));
    if (!scientific && !text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

// The kept start of a cut value, then an ellipsis. The cut may fall inside a surrogate pair,
// whose first half alone is no text.
QString cutValue(QStringView kept) {
    const bool splitPair = !kept.isEmpty() && kept.back().isHighSurrogate();
    return kept.left(kept.size() - (splitPair ? 1 : 0)).toString() + QChar(0x2026);
}

struct Column {
    QString name;
    ColumnType type = ColumnType::String;
    QList<std::optional<QString>> cells; // the kept rows' texts, none when missing
};

struct Frame {
    QList<Column> columns; // the first kCsvColumns
    qsizetype columnCount = 0;
    qsizetype rowCount = 0;
    qsizetype keptRows = 0;
    bool valuesCut = false; // a kept name or cell was cut short
};

// Digits, a "-" before them and, with `point`, a "." between digits: what most numbers in a
// table look like, told without parsing them. At most 18 characters, so always in range.
bool isPlainNumber(QStringView v, bool point) {
    if (v.isEmpty() || v.size() > 18) return false;
    qsizetype i = v.front() == u'-' ? 1 : 0;
    const qsizetype digitsFrom = i;
    while (i < v.size() && v[i] >= u'0' && v[i] <= u'9') ++i;
    if (i == digitsFrom) return false;
    if (point && i < v.size() && v[i] == u'.') {
        const qsizetype fractionFrom = ++i;
        while (i < v.size() && v[i] >= u'0' && v[i] <= u'9') ++i;
        if (i == fractionFrom) return false;
    }
    return i == v.size();
}

// What the values of one column, missing ones left out, can all be read as.
struct ColumnGuess {
    bool any = false, ints = true, doubles = true, bools = true, dates = true;

    void see(const CsvField& field) {
        if (field.cut) { // only text is that long
            any = true;
            ints = doubles = bools = dates = false;
            return;
        }
        const QStringView v = field.view();
        if (isMissing(v)) return;
        any = true;
        // Every integer reads as a double too.
        if (ints && !isPlainNumber(v, false) && !parseInt(v)) ints = false;
        if (!ints && doubles && !isPlainNumber(v, true) && !parseDouble(v)) doubles = false;
        if (bools && !parseBool(v)) bools = false;
        if (dates && !parseDate(v)) dates = false;
    }
    ColumnType type() const {
        if (!any) return ColumnType::String;
        if (ints) return ColumnType::Int;
        if (doubles) return ColumnType::Double;
        if (bools) return ColumnType::Bool;
        if (dates) return ColumnType::Date;
        return ColumnType::String;
    }
};

std::optional<QString> cellText(const CsvField& field, ColumnType type) {
    if (field.cut) return cutValue(field.view());
    const QStringView v = field.view();
    if (isMissing(v)) return std::nullopt;
    switch (type) {
    case ColumnType::Int:
        return QString::number(*parseInt(v));
    case ColumnType::Double:
        return doubleText(*parseDouble(v));
    case ColumnType::Bool:
        return *parseBool(v) ? QStringLiteral("true") : QStringLiteral("false");
    case ColumnType::Date:
        return parseDate(v)->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    case ColumnType::String:
        break;
    }
    return v.toString();
}

// Every row is read for the column types and the row count; only the rows a preview can show
// are kept: at most 100, and no more once they hold more characters than the text can take.
std::variant<Frame, CsvError> loadFrame(const QString& path, const CancellationToken& token) {
    constexpr qsizetype kKeptRows = 100;
    Utf8FileReader reader(token);
    if (!reader.open(path)) return CsvError{QStringLiteral("The file could not be read")};
    std::optional<QList<CsvField>> header;
    qsizetype columnCount = 0;
    std::vector<ColumnGuess> guesses; // a vector: no shared-data check on each value
    QList<QList<CsvField>> kept;
    qsizetype keptChars = 0;
    qsizetype rows = 0;
    std::optional<CsvError> error;
    CsvSplitter splitter([&](const CsvLine& line) {
        if (error) return;
        if (!header) {
            header.emplace(line.fields.begin(), line.fields.end());
            columnCount = line.count;
            guesses.resize(size_t(header->size()));
            return;
        }
        ++rows;
        if (line.count != columnCount) {
            error =
                CsvError{QStringLiteral("Row %1 has %2 fields, the header has %3")
                             .arg(QString::number(rows), QString::number(line.count), QString::number(columnCount))};
            return;
        }
        for (size_t c = 0; c < line.fields.size(); ++c) guesses[c].see(line.fields[c]);
        if (kept.size() < kKeptRows && keptChars <= T4Preprocessor::kTextCutBytes) {
            kept.emplace_back(line.fields.begin(), line.fields.end());
            for (const CsvField& f : line.fields) keptChars += qsizetype(f.text.size());
        }
    });
    while (const std::optional<QStringView> piece = reader.next()) {
        splitter.feed(*piece);
        if (error) return *error;
    }
    if (reader.failed()) return CsvError{QStringLiteral("The file could not be read as UTF-8 text")};
    const bool closed = splitter.finish();
    if (!closed) return CsvError{QStringLiteral("The CSV file ends inside a quoted field")};
    if (error) return *error;
    if (!header) return CsvError{QStringLiteral("The CSV file has no header row")};
    Frame frame;
    frame.rowCount = rows;
    frame.keptRows = kept.size();
    frame.columnCount = columnCount;
    for (qsizetype c = 0; c < header->size(); ++c) {
        const CsvField& name = header->at(c);
        frame.valuesCut = frame.valuesCut || name.cut;
        Column column{name.cut ? cutValue(name.view()) : name.view().toString(), guesses[size_t(c)].type(), {}};
        for (const QList<CsvField>& row : kept) {
            frame.valuesCut = frame.valuesCut || row[c].cut;
            column.cells.append(cellText(row[c], column.type));
        }
        frame.columns.append(std::move(column));
    }
    return frame;
}

// The table under `heading`: its header, a dash line and up to `limit` rows, in at most the text
// cut's bytes. Whole rows are left out to fit; a heading that does not fit alone is cut.
struct TableText {
    QString text;
    qsizetype rowsShown = 0;
    bool cut = false; // rows left out to fit, or the frame's own columns or values cut short
};

TableText formatRows(const Frame& frame, qsizetype limit, const QString& heading = QString()) {
    QList<QString> names;
    for (const Column& c : frame.columns) names.append(c.name);
    const QString header = names.join(QStringLiteral(" | "));
    TableText table;
    table.cut = frame.valuesCut || frame.columns.size() < frame.columnCount;
    table.text = heading + header + QLatin1Char('\n') +
                 QString(std::min<qsizetype>(graphemeCount(header), 120), QLatin1Char('-'));
    qsizetype bytes = utf8Size(table.text);
    if (bytes > T4Preprocessor::kTextCutBytes) {
        table.text = utf8Prefix(table.text, T4Preprocessor::kTextCutBytes);
        table.cut = true;
        return table;
    }
    const qsizetype rows = std::min({limit, frame.rowCount, frame.keptRows});
    for (qsizetype row = 0; row < rows; ++row) {
        QList<QString> values;
        for (const Column& c : frame.columns) values.append(c.cells[row].value_or(QString()));
        const QString line = QLatin1Char('\n') + values.join(QStringLiteral(" | "));
        bytes += utf8Size(line);
        if (bytes > T4Preprocessor::kTextCutBytes) break;
        table.text += line;
        ++table.rowsShown;
    }
    if (table.rowsShown < std::min(limit, frame.rowCount)) table.cut = true;
    return table;
}

QString cutNote(const Frame& frame, const TableText& table) {
    QString note = QStringLiteral("\n\n... [table cut: showing ") + QString::number(table.rowsShown) +
                   QStringLiteral(" of ") + QString::number(frame.rowCount) + QStringLiteral(" rows");
    if (frame.columns.size() < frame.columnCount)
        note += QStringLiteral(" and ") + QString::number(frame.columns.size()) + QStringLiteral(" of ") +
                QString::number(frame.columnCount) + QStringLiteral(" columns");
    return note + QStringLiteral(", full file attached]");
}

Outcome previewCSV(const QString& path, const CancellationToken& token) {
    auto loaded = loadFrame(path, token);
    if (auto* error = std::get_if<CsvError>(&loaded)) {
        console(QStringLiteral("[T4Preprocessor] TabularData failed for CSV: ") + error->description +
                QStringLiteral(". Falling back to plain text."));
        return readPlainTextFallback(path, token);
    }
    const Frame& frame = std::get<Frame>(loaded);
    const TableText table = formatRows(frame, 100);
    if (table.cut) return {table.text + cutNote(frame, table), true};
    if (frame.rowCount <= 100) return {table.text, false};
    return {table.text + QStringLiteral("\n\n... [showing first 100 of ") + QString::number(frame.rowCount) +
                QStringLiteral(" rows, full file attached]"),
            true};
}

Outcome previewCSVPartial(const QString& path, qsizetype limit, const CancellationToken& token) {
    auto loaded = loadFrame(path, token);
    if (auto* error = std::get_if<CsvError>(&loaded)) {
        console(QStringLiteral("[T4Preprocessor] TabularData failed for CSV partial: ") + error->description +
                QStringLiteral(". Falling back to plain text."));
        return readPlainTextFallback(path, token);
    }
    const Frame& frame = std::get<Frame>(loaded);
    const qsizetype n = std::min(limit, frame.rowCount);
    const QString counts = QString::number(n) + QStringLiteral(" of ") + QString::number(frame.rowCount);
    QString heading;
    if (limit == 5) {
        QList<QString> columns;
        for (const Column& c : frame.columns)
            columns.append(c.name + QStringLiteral(" (") + typeName(c.type) + QLatin1Char(')'));
        heading = QStringLiteral("=== Schema Preview (first ") + counts + QStringLiteral(" rows) ===\nColumns: ") +
                  columns.join(QStringLiteral(", ")) + QStringLiteral("\n\n");
    } else {
        heading = QStringLiteral("=== First ") + counts + QStringLiteral(" rows ===\n");
    }
    const TableText table = formatRows(frame, n, heading);
    return {table.cut ? table.text + cutNote(frame, table) : table.text, true};
}

// The text of the first ten pages, one block per page; a document whose visited pages hold no
// text (a scan) goes to the model as a file.
Outcome extractPDFText(const QString& path, T4Strategy strategy, const CancellationToken& token) {
    constexpr int kPages = 10;
    // The document is loaded from the regular file opened here, never from what the path names
    // by the time it loads (a FIFO there would block the load for good).
    QFile file;
    QPdfDocument document;
    if (!RegularFileReader::open(path, file).ok() || token.isCancelled() ||
        document.load(QStringLiteral("/proc/self/fd/") + QString::number(file.handle())) != QPdfDocument::Error::None) {
        console(QStringLiteral("[T4Preprocessor] Failed to open PDF at ") + path);
        return {std::nullopt, true};
    }
    const int pages = document.pageCount();
    QString text;
    bool allEmpty = true;
    for (int page = 0; page < std::min(pages, kPages); ++page) {
        if (token.isCancelled()) return {std::nullopt, true};
        const QString pageText = document.getAllText(page).text();
        text += QStringLiteral("\n--- Page ") + QString::number(page + 1) + QStringLiteral(" ---\n") + pageText;
        if (!trimmedWhitespaceAndNewlines(pageText).isEmpty()) allEmpty = false;
    }
    if (allEmpty) {
        console(QStringLiteral("[T4Preprocessor] Scanned PDF detected (all pages empty). Deferring to AI vision."));
        return {std::nullopt, true};
    }
    if (pages > kPages)
        text += QStringLiteral("\n\n... [extracted first ") + QString::number(kPages) + QStringLiteral(" of ") +
                QString::number(pages) + QStringLiteral(" pages]");
    if (strategy == T4Strategy::summaryOnly)
        text.prepend(QStringLiteral("[Provide a summary of this document]\n"));
    else if (strategy == T4Strategy::extractSection)
        text.prepend(QStringLiteral("[Extract relevant section from this document]\n"));
    return {std::move(text), true};
}

Outcome preprocessURL(const QUrl& url, T4Strategy strategy) {
    if (strategy == T4Strategy::visibleArea) return {std::nullopt, true};
    if (strategy == T4Strategy::selectedText) return {std::nullopt, false};
    return {QStringLiteral("Read and analyze the following URL: ") + url.toString(QUrl::FullyEncoded), false};
}

Outcome preprocessFile(const QString& path, T4Strategy strategy, const CancellationToken& token) {
    if (!QFileInfo::exists(path)) {
        console(QStringLiteral("[T4Preprocessor] WARNING: File not found at ") + path);
        return {std::nullopt, false};
    }
    const QString extension = lowerExtension(path);
    if (isTextExtension(extension)) return readTextFile(path, strategy, token);
    if (extension == u"csv") {
        if (strategy == T4Strategy::schemaOnly) return previewCSVPartial(path, 5, token);
        if (strategy == T4Strategy::first100Rows) return previewCSVPartial(path, 100, token);
        return previewCSV(path, token);
    }
    if (extension == u"pdf") return extractPDFText(path, strategy, token);
    if (isImageExtension(extension)) return {std::nullopt, true};
    return readTextFile(path, strategy, token);
}

Outcome preprocessSource(const QUrl& url, T4Strategy strategy, T4SourceType sourceType,
                         const CancellationToken& token) {
    Outcome outcome;
    switch (sourceType) {
    case T4SourceType::url:
        outcome = preprocessURL(url, strategy);
        break;
    case T4SourceType::window:
    case T4SourceType::screenRegion:
        outcome = {std::nullopt, true};
        break;
    case T4SourceType::selection:
        outcome = {std::nullopt, strategy != T4Strategy::selectedText};
        break;
    case T4SourceType::file:
    case T4SourceType::mixed:
        outcome = preprocessFile(url.toLocalFile(), strategy, token);
        break;
    }
    return outcome;
}

} // namespace

T4PreprocessResult T4Preprocessor::preprocess(const QUrl& url, T4Strategy strategy, T4SourceType sourceType,
                                              const Clock& clock, CancellationToken token) {
    const Clock::Duration start = clock.uptime();
    Outcome outcome;
    try {
        outcome = preprocessSource(url, strategy, sourceType, token);
    } catch (const std::exception& error) {
        // Out of memory, say: the material still goes, as its file.
        console(QStringLiteral("[T4Preprocessor] Failed to read ") + url.toString(QUrl::PreferLocalFile) +
                QStringLiteral(": ") + QString::fromLocal8Bit(error.what()));
        outcome = {std::nullopt, true};
    }
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - start).count();
    console(QStringLiteral("[T4Preprocessor] ") + toString(sourceType) + QLatin1Char('/') + toString(strategy) +
            QStringLiteral(": ") + QString::number(ms) + QStringLiteral("ms"));
    return T4PreprocessResult{std::move(outcome.text), outcome.sendOriginal, ms};
}

} // namespace ostrel
