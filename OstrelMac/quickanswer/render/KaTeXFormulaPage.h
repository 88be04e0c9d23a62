#pragma once
// The one-formula page that KaTeX typesets in a formula view, and the pieces it is built from.
// The formula enters the page only as a script string literal, so no formula can end the page's
// script or start markup of its own.

#include <QString>
#include <QUrl>
#include <optional>

namespace ostrel::KaTeXFormulaPage {

// "display:<tex>" or "inline:<tex>": a page is loaded once per key.
QString renderKey(const QString& tex, bool displayMode);
// A JSON string literal with "<", ">", "&", U+2028 and U+2029 escaped as \uXXXX.
QString scriptStringLiteral(const QString& text);
QString htmlDocument(const QString& tex, bool displayMode);
// The folder "KaTeX" in the application's resources (with a trailing slash), or nothing
// without a resource folder.
std::optional<QUrl> resourceBaseURL();

} // namespace ostrel::KaTeXFormulaPage
