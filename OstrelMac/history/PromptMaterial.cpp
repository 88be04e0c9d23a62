#include "history/PromptMaterial.h"

#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <QFileInfo>

namespace ostrel {

namespace {

// The number a hexadecimal text gives as an unsigned 64-bit integer, or 0 when it is not one.
quint64 hexNumber(QStringView text) {
    bool negative = false;
    if (text.startsWith(u'+')) {
        text = text.mid(1);
    } else if (text.startsWith(u'-')) {
        negative = true;
        text = text.mid(1);
    }
    if (text.isEmpty()) return 0;
    quint64 value = 0;
    for (const QChar c : text) {
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        if (digit < 0) return 0;
        if (value > (std::numeric_limits<quint64>::max() >> 4)) return 0;
        value = (value << 4) | static_cast<quint64>(digit);
    }
    // Only zero may carry a minus sign; a negative number has no unsigned reading.
    return negative ? 0 : value;
}

// The text after the last "." of the last path component, empty when there is none; a name that
// only starts with a dot has no extension.
QString pathExtension(const QString& path) {
    QStringView name(path);
    while (name.endsWith(u'/') && name.size() > 1) name.chop(1);
    if (const qsizetype slash = name.lastIndexOf(u'/'); slash >= 0) name = name.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return {};
    return name.mid(dot + 1).toString();
}

bool isExistingFolder(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) return false;
    const QFileInfo info(*path);
    return info.exists() && info.isDir();
}

QString selectedLine(const QString& text, qsizetype characters) {
    return QStringLiteral("Selected: ") + graphemePrefix(text, characters);
}

QList<T4Strategy> strategiesFrom(const QList<QString>& texts) {
    QList<T4Strategy> out;
    for (const QString& text : texts)
        if (auto s = fromString<T4Strategy>(text)) out.append(*s);
    return out;
}

} // namespace

Color::Color(QStringView hex) {
    if (hex.startsWith(u'#')) hex = hex.mid(1);
    const quint64 n = hexNumber(hex);
    rgb = QColor(static_cast<int>((n >> 16) & 0xff), static_cast<int>((n >> 8) & 0xff), static_cast<int>(n & 0xff));
}

const TerminalApplicationLookup* TerminalApplicationLookup::installed() {
    return ServiceRegistry::instance().get<TerminalApplicationLookup>();
}

CardGradient PromptMaterial::cardGradientForExtension(QStringView extension) {
    const auto pair = [](const char16_t* a, const char16_t* b) { return CardGradient{Color(a), Color(b)}; };
    const QStringView e = extension;
    if (e == u"pdf") return pair(u"#fef2f2", u"#fee2e2");
    if (e == u"py") return pair(u"#f0fdf4", u"#dcfce7");
    if (e == u"ts" || e == u"tsx") return pair(u"#fff7ed", u"#ffedd5");
    if (e == u"js" || e == u"jsx") return pair(u"#fffbeb", u"#fef3c7");
    if (e == u"swift") return pair(u"#faf5ff", u"#f3e8ff");
    if (e == u"doc" || e == u"docx") return pair(u"#eff6ff", u"#dbeafe");
    if (e == u"xls" || e == u"xlsx") return pair(u"#f0fdf4", u"#d1fae5");
    if (e == u"md" || e == u"txt") return pair(u"#f8fafc", u"#f1f5f9");
    return pair(u"#f8fafc", u"#e2e8f0");
}

PromptMaterial::PromptMaterial(const T4LocalResourceCandidate& candidate, const TerminalApplicationLookup* terminals) {
    using enum T4Strategy;
    const T4LocalArtifact* snippet = nullptr;
    bool hasImage = false;
    for (const T4LocalArtifact& a : candidate.artifacts) {
        if (a.type == T4ArtifactType::textSnippet && !snippet) snippet = &a;
        if (a.type == T4ArtifactType::screenshot || a.type == T4ArtifactType::regionCapture ||
            a.type == T4ArtifactType::windowCapture)
            hasImage = true;
    }
    const bool hasText = snippet != nullptr;
    const std::optional<QString> snippetText = snippet ? snippet->textContent : std::nullopt;
    const bool folder = isExistingFolder(candidate.localPath);

    id = candidate.id;
    name = candidate.sourceName;
    sourceType = toString(candidate.sourceType);
    T4Strategy fallback = fullFile;
    switch (candidate.sourceType) {
    case T4SourceType::file:
        emoji = folder ? QStringLiteral("\U0001F4C1") : QStringLiteral("\U0001F4C4");
        if (hasText) {
            fallback = selectedText;
            strategies = {selectedText, fullFile, selectedSection, summaryOnly};
            if (snippetText) ctx = selectedLine(*snippetText, 60);
        } else {
            fallback = fullFile;
            strategies = folder ? QList<T4Strategy>{fullFile, summaryOnly}
                                : QList<T4Strategy>{fullFile, selectedSection, summaryOnly};
        }
        if (folder) {
            fileMeta = QStringLiteral("Folder");
        } else {
            QString kind;
            if (candidate.localPath) {
                kind = pathExtension(*candidate.localPath).toUpper();
            } else {
                const QList<QString> pieces = candidate.sourceName.split(QLatin1Char('.'), Qt::SkipEmptyParts);
                if (!pieces.isEmpty()) kind = pieces.last().toUpper();
            }
            fileMeta = kind.isEmpty() ? QStringLiteral("File") : kind;
        }
        contextLabel = folder ? QStringLiteral("Folder") : QStringLiteral("File");
        break;
    case T4SourceType::url:
        emoji = QStringLiteral("\U0001F310");
        fallback = fullPage;
        strategies = {fullPage, visibleArea, selectedText};
        fileMeta = QStringLiteral("Web Page");
        contextLabel = QStringLiteral("Web Page");
        break;
    case T4SourceType::window:
        emoji = QStringLiteral("\U0001FA9F");
        fallback = hasText ? selectedText : windowCapture;
        strategies = {windowCapture, selectedText, visibleArea};
        if (snippetText) ctx = selectedLine(*snippetText, 60);
        fileMeta = hasImage  ? QStringLiteral("Screenshot")
                   : hasText ? QStringLiteral("Text Content")
                             : QStringLiteral("Window");
        contextLabel = candidate.bundleID && terminals && terminals->showsWorkingDirectory(*candidate.bundleID)
                           ? QStringLiteral("Terminal Output")
                           : QStringLiteral("Application Window");
        break;
    case T4SourceType::selection:
        emoji = QStringLiteral("\u2702\uFE0F");
        fallback = selectedText;
        strategies = {selectedText};
        if (snippetText) ctx = selectedLine(*snippetText, 80);
        fileMeta = QStringLiteral("Text Selection");
        contextLabel = QStringLiteral("Selected Text");
        break;
    case T4SourceType::screenRegion:
        emoji = QStringLiteral("\U0001F4D0");
        fallback = regionCapture;
        strategies = {regionCapture};
        fileMeta = QStringLiteral("Screen Capture");
        contextLabel = QStringLiteral("Screen Capture");
        break;
    case T4SourceType::mixed: {
        emoji = QStringLiteral("\U0001F4CE");
        fallback = mixed;
        strategies = {mixed};
        QList<QString> parts;
        if (hasImage) parts.append(QStringLiteral("Screenshot"));
        if (hasText) parts.append(QStringLiteral("Text"));
        fileMeta = parts.isEmpty() ? QStringLiteral("Mixed") : parts.join(QStringLiteral(" + "));
        contextLabel = QStringLiteral("Mixed Content");
        break;
    }
    }
    strategy = candidate.strategy.value_or(fallback);
    cardGradient = CardGradient{Color(u"#f7f7f7"), Color(u"#ededed")};
    if (candidate.localPath) fileURL = QUrl::fromLocalFile(*candidate.localPath);
    openURL = candidate.openURL;
    if (!openURL)
        for (const T4LocalArtifact& a : candidate.artifacts)
            if (a.type == T4ArtifactType::url) {
                openURL = a.label;
                break;
            }
    QList<QString> texts;
    for (const T4LocalArtifact& a : candidate.artifacts)
        if (a.type == T4ArtifactType::textSnippet && a.textContent) texts.append(*a.textContent);
    if (!texts.isEmpty()) selectedTextFull = texts;
}

PromptMaterial::PromptMaterial(const CodablePromptMaterial& codable)
    : id(codable.id), emoji(codable.emoji), name(codable.name),
      strategy(fromString<T4Strategy>(codable.strategy).value_or(T4Strategy::fullFile)),
      strategies(strategiesFrom(codable.strategies)), ctx(codable.ctx), fileMeta(codable.fileMeta),
      cardGradient(cardGradientForExtension(pathExtension(codable.name).toLower())),
      sourceType(codable.sourceType.value_or(QStringLiteral("file"))), openURL(codable.openURL),
      selectedTextFull(codable.selectedTextFull), contextLabel(codable.contextLabel.value_or(QStringLiteral("File"))) {
    if (codable.filePath) fileURL = QUrl::fromLocalFile(*codable.filePath);
}

std::optional<QString> PromptMaterial::filePath() const {
    if (!fileURL) return std::nullopt;
    return fileURL->toLocalFile();
}

CodablePromptMaterial::CodablePromptMaterial(const PromptMaterial& material)
    : id(material.id), emoji(material.emoji), name(material.name), strategy(toString(material.strategy)),
      ctx(material.ctx), fileMeta(material.fileMeta), filePath(material.filePath()), sourceType(material.sourceType),
      openURL(material.openURL), selectedTextFull(material.selectedTextFull), contextLabel(material.contextLabel) {
    for (const T4Strategy s : material.strategies) strategies.append(toString(s));
}

QJsonObject CodablePromptMaterial::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"id", id)
        .put(u"emoji", emoji)
        .put(u"name", name)
        .put(u"strategy", strategy)
        .put(u"strategies", strategies)
        .put(u"ctx", ctx)
        .put(u"fileMeta", fileMeta)
        .put(u"filePath", filePath)
        .put(u"sourceType", sourceType)
        .put(u"openURL", openURL)
        .put(u"selectedTextFull", selectedTextFull)
        .put(u"contextLabel", contextLabel);
    return w.take();
}

CodablePromptMaterial CodablePromptMaterial::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    CodablePromptMaterial m;
    m.id = r.required<QString>(u"id");
    m.emoji = r.required<QString>(u"emoji");
    m.name = r.required<QString>(u"name");
    m.strategy = r.required<QString>(u"strategy");
    m.strategies = r.required<QList<QString>>(u"strategies");
    m.ctx = r.optional<QString>(u"ctx");
    m.fileMeta = r.optional<QString>(u"fileMeta");
    m.filePath = r.optional<QString>(u"filePath");
    m.sourceType = r.optional<QString>(u"sourceType");
    m.openURL = r.optional<QString>(u"openURL");
    m.contextLabel = r.optional<QString>(u"contextLabel");
    // Older cards hold one text here; anything else unreadable is dropped, never the card.
    const QJsonValue texts = r.value(u"selectedTextFull");
    try {
        if (auto list = r.optional<QList<QString>>(u"selectedTextFull"); list) m.selectedTextFull = std::move(list);
    } catch (const DecodingError&) {
    }
    if (!m.selectedTextFull && texts.isString()) m.selectedTextFull = QList<QString>{texts.toString()};
    return m;
}

} // namespace ostrel
