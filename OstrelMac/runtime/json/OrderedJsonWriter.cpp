#include "runtime/json/OrderedJsonWriter.h"

#include "runtime/json/Json.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace ostrel {

namespace {

void appendHex4(QByteArray& out, char16_t unit) {
    static const char digits[] = "0123456789abcdef";
    out.append("\\u");
    out.append(digits[(unit >> 12) & 0xF]);
    out.append(digits[(unit >> 8) & 0xF]);
    out.append(digits[(unit >> 4) & 0xF]);
    out.append(digits[unit & 0xF]);
}

void appendQuoted(QByteArray& out, QStringView text, const OrderedJsonWriter::Options& options) {
    out.append('"');
    const qsizetype n = text.size();
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    const auto plain = [&options](char16_t c) {
        return c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\' && (c != u'/' || !options.escapeSlash);
    };
    for (qsizetype i = 0; i < n; ++i) {
        // A run that needs no escaping is narrowed in one go: bodies carry megabytes of base64.
        if (plain(units[i])) {
            qsizetype end = i + 1;
            while (end < n && plain(units[end])) ++end;
            const qsizetype at = out.size();
            out.resize(at + (end - i));
            char* to = out.data() + at;
            for (qsizetype k = i; k < end; ++k) *to++ = static_cast<char>(units[k]);
            i = end - 1;
            continue;
        }
        const char16_t c = units[i];
        switch (c) {
        case u'"':
            out.append("\\\"");
            continue;
        case u'\\':
            out.append("\\\\");
            continue;
        case u'\b':
            out.append("\\b");
            continue;
        case u'\f':
            out.append("\\f");
            continue;
        case u'\n':
            out.append("\\n");
            continue;
        case u'\r':
            out.append("\\r");
            continue;
        case u'\t':
            out.append("\\t");
            continue;
        case u'/':
            out.append(options.escapeSlash ? "\\/" : "/");
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            appendHex4(out, c);
        } else if (c < 0x80) {
            out.append(static_cast<char>(c));
        } else if (options.asciiOnly) {
            appendHex4(out, c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            const char32_t cp = QChar::surrogateToUcs4(c, text[i + 1].unicode());
            ++i;
            out.append(static_cast<char>(0xF0 | (cp >> 18)));
            out.append(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (QChar::isSurrogate(c)) {
            // A lone surrogate has no UTF-8 form; escaping keeps the text valid UTF-8.
            appendHex4(out, c);
        } else if (c < 0x800) {
            out.append(static_cast<char>(0xC0 | (c >> 6)));
            out.append(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.append(static_cast<char>(0xE0 | (c >> 12)));
            out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    out.append('"');
}

// The shortest decimal text of a number, locale-free.
template <class Number>
void appendDecimal(QByteArray& out, Number n) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, static_cast<qsizetype>(r.ptr - buf));
}

} // namespace

QByteArray OrderedJsonWriter::quote(QStringView text, Options options) {
    QByteArray out;
    appendQuoted(out, text, options);
    return out;
}

QByteArray OrderedJsonWriter::formatDouble(double d) {
    if (!std::isfinite(d)) throw EncodingError({}, QStringLiteral("number is not finite"));
    if (d == 0) return std::signbit(d) ? QByteArrayLiteral("-0") : QByteArrayLiteral("0");
    QByteArray out;
    appendDecimal(out, d);
    return out;
}

void OrderedJsonWriter::beforeValue() {
    if (stack_.empty()) {
        if (!out_.isEmpty()) throw std::logic_error("OrderedJsonWriter: more than one top-level value");
        return;
    }
    Level& level = stack_.back();
    if (level.frame == Frame::Object) {
        if (!level.expectingValue) throw std::logic_error("OrderedJsonWriter: object value without a key");
        level.expectingValue = false;
        return;
    }
    if (!level.first) out_.append(',');
    level.first = false;
}

OrderedJsonWriter& OrderedJsonWriter::beginObject() {
    beforeValue();
    out_.append('{');
    stack_.push_back({Frame::Object});
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::endObject() {
    if (stack_.empty() || stack_.back().frame != Frame::Object || stack_.back().expectingValue)
        throw std::logic_error("OrderedJsonWriter: unbalanced endObject");
    stack_.pop_back();
    out_.append('}');
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::beginArray() {
    beforeValue();
    out_.append('[');
    stack_.push_back({Frame::Array});
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::endArray() {
    if (stack_.empty() || stack_.back().frame != Frame::Array)
        throw std::logic_error("OrderedJsonWriter: unbalanced endArray");
    stack_.pop_back();
    out_.append(']');
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::key(QStringView name) {
    if (stack_.empty() || stack_.back().frame != Frame::Object || stack_.back().expectingValue)
        throw std::logic_error("OrderedJsonWriter: key outside an object");
    Level& level = stack_.back();
    if (!level.first) out_.append(',');
    level.first = false;
    level.expectingValue = true;
    appendQuoted(out_, name, options_);
    out_.append(':');
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::value(QStringView text) {
    beforeValue();
    appendQuoted(out_, text, options_);
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::value(bool b) {
    beforeValue();
    out_.append(b ? "true" : "false");
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::value(qint64 n) {
    beforeValue();
    appendDecimal(out_, n);
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::value(quint64 n) {
    beforeValue();
    appendDecimal(out_, n);
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::value(double d) {
    const QByteArray text = formatDouble(d); // throws before anything is written
    beforeValue();
    out_.append(text);
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::null() {
    beforeValue();
    out_.append("null");
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::value(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
        return null();
    case QJsonValue::Bool:
        return value(v.toBool());
    case QJsonValue::Double: {
        const qint64 a = v.toInteger(0);
        if (a == v.toInteger(1)) return value(a); // an exact integer stays an integer
        return value(v.toDouble());
    }
    case QJsonValue::String:
        return value(v.toString());
    case QJsonValue::Array: {
        beginArray();
        for (const QJsonValue& e : v.toArray()) value(e);
        return endArray();
    }
    case QJsonValue::Object: {
        beginObject();
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) key(it.key()).value(it.value());
        return endObject();
    }
    case QJsonValue::Undefined:
        break;
    }
    throw EncodingError({}, QStringLiteral("undefined value"));
}

OrderedJsonWriter& OrderedJsonWriter::raw(const QByteArray& json) {
    beforeValue();
    out_.append(json);
    return *this;
}

QByteArray OrderedJsonWriter::take() {
    if (!stack_.empty()) throw std::logic_error("OrderedJsonWriter: unfinished object or array");
    QByteArray out = std::move(out_);
    out_.clear();
    return out;
}

} // namespace ostrel
