#include "ui/guide/PracticeMaterialFiles.h"

#include "foundation/Loc.h"
#include "hotkeys/HotkeyLabels.h"
#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "ui/guide/GuideHotkeys.h"
#include "ui/widgets/WidgetStyle.h"

#include <QBuffer>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace ostrel::PracticeMaterialFiles {

namespace {

constexpr int canvasWidth = 1200;
constexpr int canvasHeight = 760;

// The drawing is laid out bottom-up; the image is top-down.
QRectF flipped(double x, double y, double w, double h) { return {x, canvasHeight - y - h, w, h}; }

void drawText(QPainter& p, const QRectF& box, const QString& text, double points, QFont::Weight weight,
              const QColor& colour) {
    QFont font = widgetFont(points, weight);
    font.setPixelSize(qRound(points));
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

void writeAll(const QString& path, const QByteArray& bytes, const QString& what) {
    try {
        AtomicFileWriter::write(path, bytes);
    } catch (const AtomicFileWriteError& error) {
        throw PracticeMaterialError(u"Could not write the %1 (%2)."_s.arg(what, error.reason()));
    }
}

// Hotkey names come from the settings: they go into the page as text, never as markup.
QString text(const QString& value) { return value.toHtmlEscaped(); }

} // namespace

QString folder() { return QDir(AppPaths::shared().temporary()).filePath(folderName); }

QImage sampleImage(bool chinese) {
    QImage image(canvasWidth, canvasHeight, QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(image.rect(), QColor::fromRgbF(0.03, 0.03, 0.03));
    const QColor teal = QColor::fromRgbF(0.03, 0.93, 0.83);
    drawText(p, flipped(84, 468, 980, 150), chinese ? u"开口即说，"_s : u"Say it. Show it."_s, chinese ? 88 : 82,
             QFont::Black, Qt::white);
    drawText(p, flipped(84, 332, 860, 130), chinese ? u"说完即达。"_s : u"Send it."_s, chinese ? 106 : 88, QFont::Black,
             teal);
    drawText(p, flipped(104, 180, 990, 120),
             chinese ? u"说话、选中文字、截图取材，都可以在一次真实流程里被带到同一个输入目标。"_s
                     : u"Voice, selected text, and screenshots can travel together through one real capture flow."_s,
             32, QFont::Medium, QColor::fromRgbF(1, 1, 1, 0.72));
    const QRectF bar = flipped(88, 84, 320, 14);
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    gradient.setColorAt(0, teal);
    gradient.setColorAt(1, QColor::fromRgbF(0.0, 0.67, 1.0));
    p.fillRect(bar, gradient);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.04));
    for (int i = 0; i < 18; ++i) p.drawEllipse(flipped(40 + 62 * i, 48 + 12 * (i % 3), 4, 4));
    p.end();
    return image;
}

QImage writeSampleImage(const QString& path) {
    const QImage image = sampleImage(Loc::shared().language.get() == u"简体中文"_s);
    QByteArray png;
    QBuffer buffer(&png);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        throw PracticeMaterialError(u"Failed to create sample image."_s);
    writeAll(path, png, u"sample image"_s);
    return image;
}

QString practiceHTML(const QString& imageFileName, const QString& transcriptHotkey, const QString& screenshotHotkey) {
    const Loc& loc = Loc::shared();
    const auto t = [&loc](const QString& key) { return text(loc.t(key)); };
    QString hint = loc.t(u"gettingStarted.practiceMaterialSelectHint"_s);
    // The two "%@" in order: the transcript hotkey, then the screenshot hotkey.
    const qsizetype first = hint.indexOf(u"%@"_s);
    if (first >= 0) hint.replace(first, 2, u"\x01"_s);
    const qsizetype second = hint.indexOf(u"%@"_s);
    if (second >= 0) hint.replace(second, 2, u"\x02"_s);
    hint = text(hint);
    hint.replace(u"\x01"_s, text(hotkeyLabel(transcriptHotkey)))
        .replace(u"\x02"_s, text(hotkeyLabel(screenshotHotkey)));

    QStringList lines;
    lines << u"<!doctype html>"_s << u"<html lang=\"en\">"_s << u"<head>"_s << u"  <meta charset=\"utf-8\">"_s
          << u"  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"_s
          << u"  <title>Ostrel Practice Material</title>"_s << u"  <style>"_s;
    const std::pair<const char*, QStringList> rules[] = {
        {":root",
         {u"color-scheme: light;"_s, u"--ink: #0f172a;"_s, u"--muted: #64748b;"_s, u"--line: #e2e8f0;"_s,
          u"--card: #ffffff;"_s, u"--bg: linear-gradient(180deg, #f8fafc 0%, #eef4ff 100%);"_s,
          u"--accent: #2d5bff;"_s}},
        {"*", {}},
        {"body",
         {u"margin: 0;"_s, u"font-family: -apple-system, BlinkMacSystemFont, \"SF Pro Display\", sans-serif;"_s,
          u"background: var(--bg);"_s, u"color: var(--ink);"_s}},
        {".shell", {u"max-width: 880px;"_s, u"margin: 0 auto;"_s, u"padding: 48px 28px 72px;"_s}},
        {".hero",
         {u"background: rgba(255,255,255,0.72);"_s, u"border: 1px solid rgba(255,255,255,0.8);"_s,
          u"box-shadow: 0 24px 64px rgba(15,23,42,0.08);"_s, u"backdrop-filter: blur(14px);"_s,
          u"border-radius: 28px;"_s, u"padding: 28px;"_s, u"margin-bottom: 24px;"_s}},
        {".eyebrow",
         {u"font-size: 12px;"_s, u"letter-spacing: 0.12em;"_s, u"text-transform: uppercase;"_s,
          u"color: var(--accent);"_s, u"font-weight: 700;"_s, u"margin-bottom: 12px;"_s}},
        {"h1", {u"margin: 0 0 10px;"_s, u"font-size: 34px;"_s, u"line-height: 1.1;"_s}},
        {"p", {u"margin: 0;"_s, u"font-size: 16px;"_s, u"line-height: 1.7;"_s, u"color: var(--muted);"_s}},
        {".grid", {u"display: grid;"_s, u"grid-template-columns: repeat(2, minmax(0, 1fr));"_s, u"gap: 20px;"_s}},
        {".card",
         {u"background: var(--card);"_s, u"border: 1px solid var(--line);"_s, u"border-radius: 22px;"_s,
          u"padding: 22px;"_s, u"box-shadow: 0 10px 30px rgba(15,23,42,0.05);"_s}},
        {".card h2", {u"margin: 0 0 12px;"_s, u"font-size: 18px;"_s}},
        {".selectable", {u"user-select: text;"_s, u"cursor: text;"_s}},
        {".hint", {u"margin-top: 12px;"_s, u"font-size: 13px;"_s, u"color: var(--muted);"_s}},
        {"img",
         {u"width: 100%;"_s, u"border-radius: 16px;"_s, u"border: 1px solid var(--line);"_s, u"display: block;"_s}},
        {"ul", {u"margin: 14px 0 0;"_s, u"padding-left: 18px;"_s, u"color: var(--muted);"_s, u"line-height: 1.7;"_s}},
    };
    for (const auto& [selector, declarations] : rules) {
        const QString name = QString::fromLatin1(selector);
        if (name == u"*"_s) {
            lines << u"    * { box-sizing: border-box; }"_s;
            continue;
        }
        lines << u"    "_s + name + u" {"_s;
        for (const QString& d : declarations) lines << u"      "_s + d;
        lines << u"    }"_s;
    }
    lines << u"    @media (max-width: 760px) {"_s << u"      .grid { grid-template-columns: 1fr; }"_s
          << u"      .shell { padding: 24px 18px 48px; }"_s << u"    }"_s;
    lines << u"  </style>"_s << u"</head>"_s << u"<body>"_s << u"  <main class=\"shell\">"_s
          << u"    <section class=\"hero\">"_s << u"      <div class=\"eyebrow\">Ostrel Practice Lab</div>"_s
          << u"      <h1>"_s + t(u"gettingStarted.practiceMaterialTitle"_s) + u"</h1>"_s
          << u"      <p>"_s + t(u"gettingStarted.practiceMaterialSubtitle"_s) + u"</p>"_s << u"    </section>"_s
          << u"    <section class=\"grid\">"_s << u"      <article class=\"card\">"_s
          << u"        <h2>"_s + t(u"gettingStarted.practiceMaterialSelectTitle"_s) + u"</h2>"_s
          << u"        <p class=\"selectable\">"_s + t(u"gettingStarted.practiceMaterialSelectBody"_s) + u"</p>"_s
          << u"        <p class=\"hint\">"_s + hint + u"</p>"_s << u"      </article>"_s
          << u"      <article class=\"card\">"_s
          << u"        <h2>"_s + t(u"gettingStarted.practiceMaterialImageTitle"_s) + u"</h2>"_s
          << u"        <img src=\""_s + text(imageFileName) + u"\" alt=\"Practice sample image\">"_s
          << u"        <ul>"_s;
    for (const QString& key :
         {u"gettingStarted.practiceMaterialImageHint1"_s, u"gettingStarted.practiceMaterialImageHint2"_s,
          u"gettingStarted.practiceMaterialImageHint3"_s})
        lines << u"          <li>"_s + t(key) + u"</li>"_s;
    lines << u"        </ul>"_s << u"      </article>"_s << u"    </section>"_s << u"  </main>"_s << u"</body>"_s
          << u"</html>"_s;
    return lines.join(u'\n');
}

void writePracticeHTML(const QString& path, const QString& imageFileName) {
    const GuideHotkeys& hotkeys = GuideHotkeys::shared();
    writeAll(path, practiceHTML(imageFileName, hotkeys.transcriptHotkey.get(), hotkeys.screenshotHotkey.get()).toUtf8(),
             u"practice page"_s);
}

PracticeAssets writePracticeAssets() {
    const QString dir = folder();
    if (!AppPaths::ensureDirectory(dir)) throw PracticeMaterialError(u"Could not create the folder %1."_s.arg(dir));
    PracticeAssets assets{QDir(dir).filePath(htmlFileName), QDir(dir).filePath(imageFileName), {}};
    assets.image = writeSampleImage(assets.imagePath);
    writePracticeHTML(assets.htmlPath, imageFileName);
    return assets;
}

} // namespace ostrel::PracticeMaterialFiles
