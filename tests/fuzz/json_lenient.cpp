// The lenient readers on any JSON: they never throw, and give either the value or the fallback,
// never a non-finite or fractional number.
#include "FuzzInput.h"
#include "runtime/json/Json.h"

#include <QJsonDocument>

#include <cmath>

using namespace ostrel;

namespace {

void readAll(const QJsonObject& object, int depth) {
    QStringList keys = object.keys();
    keys.append(QStringLiteral("absent"));
    for (const QString& key : std::as_const(keys)) {
        const QJsonValue v = object.value(key);
        json::stringOr(object, key, QStringLiteral("fallback"));
        json::boolOr(object, key, true);
        json::objectOr(object, key);
        json::arrayOr(object, key);
        json::optStringLenient(object, key);
        json::optBoolLenient(object, key);

        const double d = json::doubleOr(object, key, -1.5);
        fuzz::check(std::isfinite(d) && (d == -1.5 || (v.isDouble() && d == v.toDouble())), "doubleOr");
        if (const auto od = json::optDoubleLenient(object, key))
            fuzz::check(std::isfinite(*od) && v.isDouble(), "optDoubleLenient");

        const qint64 n = json::int64Or(object, key, -7);
        fuzz::check(n == -7 || (v.isDouble() && double(n) == v.toDouble()), "int64Or");
        if (const auto on = json::optInt64Lenient(object, key))
            fuzz::check(v.isDouble() && double(*on) == v.toDouble(), "optInt64Lenient");

        if (depth < 8 && v.isObject()) readAll(v.toObject(), depth + 1);
        if (depth < 8 && v.isArray())
            for (const QJsonValue& element : v.toArray())
                if (element.isObject()) readAll(element.toObject(), depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QJsonDocument document = QJsonDocument::fromJson(fuzz::view(data, size).toByteArray());
    if (document.isObject()) readAll(document.object(), 0);
    return 0;
}
