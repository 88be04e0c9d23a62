#pragma once
// The wire or stored text of each case of a closed enumeration, from one table beside the enum.
//
//   enum class Shade { light, dark };
//   constexpr auto enumText(Shade) {
//       using enum Shade;
//       return std::to_array<EnumCase<Shade>>({{light, "light"}, {dark, "dark"}});
//   }
//
// `toString(Shade::dark)` gives "dark"; `fromString<Shade>(u"dark")` gives Shade::dark and an
// unknown text gives nullopt. The table is found by argument-dependent lookup, so an enum nested in
// a class declares its `enumText` in the enclosing namespace after the class. A table that names a
// case or a text twice does not compile. Texts are ASCII and compared exactly (case matters).

#include <QLatin1String>
#include <QString>
#include <QStringView>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace ostrel {

template <class E>
struct EnumCase {
    E value;
    std::string_view text;
};

// An enum with an `enumText(E)` table.
template <class E>
concept TextEnum = std::is_enum_v<E> && requires(E e) {
    {enumText(e)};
};

namespace enum_text_detail {

template <class Table>
constexpr bool distinct(const Table& table) {
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = i + 1; j < table.size(); ++j)
            if (table[i].value == table[j].value || table[i].text == table[j].text) return false;
    return true;
}

template <class E>
constexpr auto checkedTable() {
    constexpr auto table = enumText(E{});
    static_assert(distinct(table), "an enum text table names a case or a text twice");
    return table;
}

} // namespace enum_text_detail

// A case missing from its table gives "" (and asserts in debug builds).
template <TextEnum E>
QString toString(E value) {
    constexpr auto table = enum_text_detail::checkedTable<E>();
    const auto text = [](std::string_view t) {
        return QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size()));
    };
    // Tables usually list the cases in declaration order, so the case's value finds its row at once.
    const auto index = static_cast<std::size_t>(value);
    if (index < table.size() && table[index].value == value) return text(table[index].text);
    for (const auto& c : table)
        if (c.value == value) return text(c.text);
    Q_ASSERT_X(false, "toString", "enum case missing from its text table");
    return {};
}

template <class E>
std::optional<E> fromString(QStringView text) {
    static_assert(TextEnum<E>, "fromString needs an enumText table beside the enum");
    constexpr auto table = enum_text_detail::checkedTable<E>();
    for (const auto& c : table)
        if (QLatin1String(c.text.data(), static_cast<qsizetype>(c.text.size())) == text) return c.value;
    return std::nullopt;
}

} // namespace ostrel
