#include "dictation/DictalineMaterialBlock.h"

#include "dictation/DictalineDeliveryRenderMode.h"
#include "runtime/AppPaths.h"
#include "runtime/Text.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace ostrel {

namespace {

using Kind = DictalineMaterialBlockStyle::Kind;

// A token that says something: the empty token (a name made only of separators) does not.
std::optional<QString> shownLanguage(const DictalineMaterialBlockStyle& style) {
    if (style.kind != Kind::code || !style.language || style.language->isEmpty()) return std::nullopt;
    return style.language;
}

bool hasLabel(const std::optional<QString>& source) { return source && !source->isEmpty(); }

bool isClipboardText(const std::optional<DictalineMaterialRenderDescriptor>& descriptor) {
    return descriptor && descriptor->materialType == DictalineMaterialEventType::clipboardText;
}

QString plainTextLabel(const std::optional<DictalineMaterialRenderDescriptor>& descriptor) {
    return isClipboardText(descriptor) ? QStringLiteral("Copied text") : QStringLiteral("Selected text");
}

QString escapedBody(QString text) {
    return text.replace(u'&', QLatin1String("&amp;"))
        .replace(u'<', QLatin1String("&lt;"))
        .replace(u'>', QLatin1String("&gt;"));
}

QString escapedAttribute(const QString& text) {
    return escapedBody(text).replace(u'"', QLatin1String("&quot;")).replace(u'\'', QLatin1String("&#39;"));
}

// Three backticks, one more while the text still holds the fence, so it cannot close early.
QString fenceFor(const QString& text) {
    QString fence = QStringLiteral("```");
    while (text.contains(fence)) fence += u'`';
    return fence;
}

QString fromLabel(const std::optional<QString>& source) {
    return hasLabel(source) ? QStringLiteral(" from ") + *source : QString();
}

// Paths in a home folder (macOS "/Users/<name>/", Linux "/home/<name>/", or this user's own).
bool isHomePath(const QString& text) {
    if (text.startsWith(QLatin1String("/Users/")) || text.startsWith(QLatin1String("/home/"))) return true;
    const QString home = AppPaths::shared().home();
    return home.size() > 1 && text.startsWith(home.endsWith(u'/') ? home : home + u'/');
}

QString collapsedKey(const QString& text) {
    return text
        .split(QRegularExpression(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption),
               Qt::SkipEmptyParts)
        .join(u' ')
        .toLower();
}

} // namespace

std::optional<QString> normalizedLanguageToken(const std::optional<QString>& language) {
    if (!language) return std::nullopt;
    QString token = trimmedWhitespaceAndNewlines(*language).toLower();
    if (token.isEmpty()) return std::nullopt;
    token.remove(u' ').remove(u'-').remove(u'_');
    for (const QChar c : std::as_const(token))
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))) return std::nullopt;
    return token.left(24);
}

DictalineMaterialBlockStyle materialBlockStyle(const DLMaterial& material,
                                               const std::optional<DictalineMaterialRenderDescriptor>& descriptor) {
    if (material.type.kind == DLMaterialType::Kind::fileReference) return DictalineMaterialBlockStyle::of(Kind::file);
    if (!descriptor || !descriptor->semantic) return DictalineMaterialBlockStyle::of(Kind::plain);
    const DictalineMaterialSemantic& semantic = *descriptor->semantic;
    if (semantic.renderAs == QLatin1String("code_block") || semantic.materialKind == QLatin1String("code"))
        return DictalineMaterialBlockStyle::code(normalizedLanguageToken(semantic.language));
    if (semantic.renderAs == QLatin1String("link")) return DictalineMaterialBlockStyle::of(Kind::link);
    if (semantic.materialKind == QLatin1String("website")) return DictalineMaterialBlockStyle::of(Kind::link);
    return DictalineMaterialBlockStyle::of(Kind::plain);
}

std::optional<QString> materialSourceLabel(const std::optional<QString>& source) {
    if (!source) return std::nullopt;
    QString label = trimmedWhitespaceAndNewlines(*source);
    if (label.isEmpty()) return std::nullopt;
    if (isHomePath(label)) {
        const QStringList parts = label.split(u'/', Qt::SkipEmptyParts);
        label = parts.isEmpty() ? QString() : parts.last();
    }
    const QUrl url(label, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty())
        label = url.scheme() + QStringLiteral("://") + url.host() + url.path(QUrl::FullyDecoded);
    label.replace(u'\n', u' ');
    static const QRegularExpression windowNumber(QStringLiteral("\\s+#\\d+$"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
    label.remove(windowNumber);
    label = graphemePrefix(label, 96);
    if (label.isEmpty()) return std::nullopt;
    return label;
}

QString materialKindAttribute(const DictalineMaterialBlockStyle& style,
                              const std::optional<DictalineMaterialRenderDescriptor>& descriptor) {
    switch (style.kind) {
    case Kind::code:
        return QStringLiteral("code");
    case Kind::file:
        return QStringLiteral("file_reference");
    case Kind::link:
        return QStringLiteral("link");
    case Kind::plain:
        break;
    }
    return isClipboardText(descriptor) ? QStringLiteral("clipboard_text") : QStringLiteral("selected_text");
}

QString llmMaterialBlock(int ordinal, const DictalineMaterialBlockStyle& style,
                         const std::optional<DictalineMaterialRenderDescriptor>& descriptor,
                         const std::optional<QString>& source, const QString& text) {
    const auto attribute = [](const char* name, const QString& value) {
        return QString::fromLatin1(name) + QStringLiteral("=\"") + value + u'"';
    };
    QStringList attributes = {attribute("id", QString::number(ordinal)),
                              attribute("kind", materialKindAttribute(style, descriptor))};
    if (hasLabel(source)) attributes << attribute("source", escapedAttribute(*source));
    if (const auto language = shownLanguage(style)) attributes << attribute("language", escapedAttribute(*language));
    return QStringLiteral("<context ") + attributes.join(u' ') + QStringLiteral(">\n") + escapedBody(text) +
           QStringLiteral("\n</context>");
}

QString markdownMaterialBlock(int ordinal, const DictalineMaterialBlockStyle& style,
                              const std::optional<DictalineMaterialRenderDescriptor>& descriptor,
                              const std::optional<QString>& source, const QString& text) {
    const QString header = QStringLiteral("Reference ") + QString::number(ordinal);
    const auto fenced = [&](const QString& title, const QString& info) {
        const QString fence = fenceFor(text);
        return header + QStringLiteral(" · ") + title + fromLabel(source) + QStringLiteral("\n\n") + fence + info +
               u'\n' + text + u'\n' + fence;
    };
    switch (style.kind) {
    case Kind::code: {
        const auto language = shownLanguage(style);
        const QString title = language ? language->left(1).toUpper() + language->mid(1) + QStringLiteral(" code")
                                       : QStringLiteral("Code");
        return fenced(title, language.value_or(QString()));
    }
    case Kind::plain:
        return fenced(plainTextLabel(descriptor), QStringLiteral("text"));
    case Kind::link:
        return header +
               (hasLabel(source) ? QStringLiteral(" · Web page from ") + *source : QStringLiteral(" · Web page")) +
               u'\n' + text;
    case Kind::file:
        return header + (hasLabel(source) ? QStringLiteral(" · File from ") + *source : QStringLiteral(" · File")) +
               u'\n' + text;
    }
    return text;
}

QString plainMaterialBlock(const DictalineMaterialBlockStyle& style,
                           const std::optional<DictalineMaterialRenderDescriptor>& descriptor,
                           const std::optional<QString>& source, const QString& text) {
    QString title;
    QString end;
    switch (style.kind) {
    case Kind::file:
        title = QStringLiteral("File") + fromLabel(source);
        end = QStringLiteral("End file");
        break;
    case Kind::link:
        title = QStringLiteral("Web page") + fromLabel(source);
        end = QStringLiteral("End web page");
        break;
    case Kind::code: {
        const auto language = shownLanguage(style);
        title = (language ? language->toUpper() + QStringLiteral(" code") : QStringLiteral("Code")) + fromLabel(source);
        end = QStringLiteral("End code");
        break;
    }
    case Kind::plain: {
        const QString label = plainTextLabel(descriptor);
        title = label + fromLabel(source);
        end = QStringLiteral("End ") + label.toLower();
        break;
    }
    }
    return QStringLiteral("--- ") + title + QStringLiteral(" ---\n") + text + QStringLiteral("\n--- ") + end +
           QStringLiteral(" ---");
}

QList<QString> materialSummaries(const QList<DLMaterial>& materials, bool usesFilePaths, QSet<QString>& rendered,
                                 const QHash<QString, DictalineMaterialRenderDescriptor>& descriptors,
                                 DictalineTargetCapability capability, bool includesSourceLabels) {
    QList<QString> blocks;
    for (const DLMaterial& material : materials) {
        QString text;
        switch (material.type.kind) {
        case DLMaterialType::Kind::screenshot:
        case DLMaterialType::Kind::ocrText:
        case DLMaterialType::Kind::imageFile:
            continue;
        case DLMaterialType::Kind::selectedText:
            text = material.type.text;
            break;
        case DLMaterialType::Kind::fileReference:
            text = usesFilePaths ? material.type.filePath : QFileInfo(material.type.filePath).fileName();
            break;
        }
        if (trimmedWhitespaceAndNewlines(text).isEmpty()) continue;
        const QString key = collapsedKey(text);
        if (rendered.contains(key)) continue;
        rendered.insert(key);
        const int ordinal = static_cast<int>(rendered.size());

        const auto found = descriptors.constFind(uuidUpper(material.id));
        const std::optional<DictalineMaterialRenderDescriptor> descriptor =
            found == descriptors.constEnd() ? std::nullopt : std::optional(*found);
        const DictalineMaterialBlockStyle style = materialBlockStyle(material, descriptor);
        const std::optional<QString> source =
            includesSourceLabels && material.type.kind == DLMaterialType::Kind::selectedText
                ? materialSourceLabel(material.type.source)
                : std::nullopt;
        switch (capability) {
        case DictalineTargetCapability::llm:
            blocks << llmMaterialBlock(ordinal, style, descriptor, source, text);
            break;
        case DictalineTargetCapability::markdown:
            blocks << markdownMaterialBlock(ordinal, style, descriptor, source, text);
            break;
        case DictalineTargetCapability::plain:
            blocks << plainMaterialBlock(style, descriptor, source, text);
            break;
        case DictalineTargetCapability::bare:
            blocks << trimmedWhitespaceAndNewlines(text);
            break;
        }
    }
    return blocks;
}

QString joinTranscriptAndBlocks(const QString& transcript, const QList<QString>& blocks) {
    if (blocks.isEmpty()) return transcript;
    const QString joined = blocks.join(QStringLiteral("\n\n"));
    const QString trimmed = trimmedWhitespaceAndNewlines(transcript);
    return trimmed.isEmpty() ? joined : trimmed + QStringLiteral("\n\n") + joined;
}

QString composeDeliveryText(const QString& transcript, const QList<DLMaterial>& materials) {
    QList<DLMaterial> shown;
    for (const DLMaterial& m : materials)
        if (m.type.kind != DLMaterialType::Kind::ocrText) shown << m;
    std::stable_sort(shown.begin(), shown.end(), [](const DLMaterial& a, const DLMaterial& b) {
        if (a.capturedAt != b.capturedAt) return a.capturedAt < b.capturedAt;
        return uuidUpper(a.id) < uuidUpper(b.id);
    });
    QSet<QString> rendered;
    const QList<QString> blocks = materialSummaries(shown, false, rendered, {}, DictalineTargetCapability::markdown,
                                                    includesSourceLabels(currentDeliveryRenderMode()));
    return joinTranscriptAndBlocks(transcript, blocks);
}

} // namespace ostrel
