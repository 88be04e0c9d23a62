#include "quickanswer/render/KaTeXFormulaPage.h"

#include "runtime/Bundle.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace ostrel::KaTeXFormulaPage {

namespace {

const char* const pieceOne = R"html(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="stylesheet" href="katex.min.css">
<style>
html, body { margin: 0; padding: 0; background: transparent; overflow: hidden; }
body { color: #334155; font-size: 16px; line-height: 1.45; -webkit-font-smoothing: antialiased; }
#formula { box-sizing: border-box; min-height: 28px; overflow-x: auto; overflow-y: hidden; padding: 1px 0 3px 0; }
.katex { font-size: 1.06em; }
.katex-display { margin: 0; text-align: left; }
.formula-error { color: #475569; font: 12.5px ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace; line-height: 1.45; white-space: pre-wrap; }
</style>
<script src="katex.min.js"></script>
</head>
<body>
<div id="formula"></div>
<script>
    const tex = )html";

const char* const pieceTwo = ";\n    const displayMode = ";

const char* const pieceThree = R"html(;
    const formula = document.getElementById("formula");
    function reportHeight() {
        window.requestAnimationFrame(function () {
            const height = Math.max(formula.scrollHeight, formula.getBoundingClientRect().height,
                                    document.body.scrollHeight, 28);
            window.webkit.messageHandlers.height.postMessage(Math.ceil(height) + 2);
        });
    }
    function showFallback() {
        formula.className = "formula-error";
        formula.textContent = tex;
        reportHeight();
    }
    function renderFormula() {
        if (typeof katex === "undefined") {
            showFallback();
            return;
        }
        try {
            katex.render(tex, formula, {
                displayMode: displayMode,
                throwOnError: false,
                strict: "ignore",
                trust: false,
                output: "html"
            });
        } catch (error) {
            showFallback();
        }
        reportHeight();
    }
    if (document.readyState === "loading") {
        document.addEventListener("DOMContentLoaded", renderFormula);
    } else {
        renderFormula();
    }
</script>
</body>
</html>
)html";

} // namespace

QString renderKey(const QString& tex, bool displayMode) {
    return (displayMode ? QStringLiteral("display:") : QStringLiteral("inline:")) + tex;
}

QString scriptStringLiteral(const QString& text) {
    // A one-element array is the only JSON text Qt writes a bare string in.
    QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    if (json.size() < 4 || !json.startsWith("[\"") || !json.endsWith("\"]")) return QStringLiteral("\"\"");
    json = json.sliced(1, json.size() - 2);
    QString literal = QString::fromUtf8(json);
    // "</script>" would end the script and "<!--" would change how it is read; U+2028 and U+2029
    // end a line in older script engines.
    literal.replace(u'<', QStringLiteral("\\u003c"));
    literal.replace(u'>', QStringLiteral("\\u003e"));
    literal.replace(u'&', QStringLiteral("\\u0026"));
    literal.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    literal.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return literal;
}

QString htmlDocument(const QString& tex, bool displayMode) {
    return QString::fromUtf8(pieceOne) + scriptStringLiteral(tex) + QString::fromUtf8(pieceTwo) +
           (displayMode ? QStringLiteral("true") : QStringLiteral("false")) + QString::fromUtf8(pieceThree);
}

std::optional<QUrl> resourceBaseURL() {
    const QString resources = Bundle::main().resourceDirectory();
    if (resources.isEmpty()) return std::nullopt;
    return QUrl::fromLocalFile(QDir(resources).filePath(QStringLiteral("KaTeX")) + u'/');
}

} // namespace ostrel::KaTeXFormulaPage
