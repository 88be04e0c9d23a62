#include "backend/SelectionSnapshot.h"

#include <array>
#include <utility>

namespace ostrel {

namespace {
constexpr std::array<std::pair<SelectionSource, const char16_t*>, 10> kNames{{
    {SelectionSource::ax, u"ax"},
    {SelectionSource::browserJS, u"browser_js"},
    {SelectionSource::appScript, u"app_script"},
    {SelectionSource::clipboard, u"clipboard"},
    {SelectionSource::clipboardCopy, u"clipboard_copy"},
    {SelectionSource::clipboardImage, u"clipboard_image"},
    {SelectionSource::clipboardURL, u"clipboard_url"},
    {SelectionSource::clipboardFile, u"clipboard_file"},
    {SelectionSource::airDropText, u"airdrop_text"},
    {SelectionSource::polling, u"polling"},
}};
} // namespace

QString toString(SelectionSource source) {
    for (const auto& [value, name] : kNames)
        if (value == source)
            return QString::fromUtf16(name);
    return {};
}

template <> std::optional<SelectionSource> fromString<SelectionSource>(QStringView text) {
    for (const auto& [value, name] : kNames)
        if (text == QStringView(name))
            return value;
    return std::nullopt;
}

} // namespace ostrel
