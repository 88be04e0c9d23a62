// ostrel_gallery OUTDIR [--only PATTERN]... [--scale N] [--backdrop COLOR|none] [--language en|zh-Hans]
//                [--check-texts] [--list]
// Renders every registered scene (or those whose name matches a wildcard PATTERN; several may
// be given, or joined with commas) to OUTDIR/<scene>.png, and a contact sheet OUTDIR/index.html.
// Fails when a scene cannot be built or draws nothing, or when no scene matches; with
// --check-texts also when a scene shows a clipped text or a stored key glyph.

#include "Gallery.h"
#include "TextCheck.h"
#include "foundation/Loc.h"

#include <QApplication>
#include <QColor>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace ostrel::gallery {
namespace {

constexpr int kMargin = 12; // backdrop around the windows, so shadows and edges show

struct Options {
    QString outDir;
    QList<QRegularExpression> only;
    double scale = 1;
    std::optional<QColor> backdrop = QColor(0x8A, 0x93, 0x9E);
    QString language = Loc::kEnglish;
    bool checkTexts = false;
    bool list = false;
};

bool matches(const Options& options, const QString& name) {
    if (options.only.isEmpty()) return true;
    return std::any_of(options.only.begin(), options.only.end(),
                       [&](const QRegularExpression& re) { return re.match(name).hasMatch(); });
}

// While it lives, the opacity effects of a window's widgets that stand fully opaque (the fades
// that have ended) are turned off: render() draws a child through its effect at a wrong offset,
// or not at all, where the screen's backing store draws it in place. An effect at full opacity
// draws its widget unchanged, so the picture is what the screen shows.
class EffectsAtRest {
public:
    explicit EffectsAtRest(QWidget* window) {
        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        widgets.prepend(window);
        for (QWidget* widget : widgets) {
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
            if (effect && effect->isEnabled() && effect->opacity() >= 1.0) {
                effect->setEnabled(false);
                paused_ << effect;
            }
        }
    }
    ~EffectsAtRest() {
        for (const auto& effect : paused_)
            if (effect) effect->setEnabled(true);
    }
    EffectsAtRest(const EffectsAtRest&) = delete;
    EffectsAtRest& operator=(const EffectsAtRest&) = delete;

private:
    QList<QPointer<QGraphicsOpacityEffect>> paused_;
};

// The windows of the shot drawn at their desktop places; null when none is left to draw.
QImage render(const Shot& shot, const Options& options) {
    QRect area;
    for (const auto& layer : shot.layers)
        if (layer && layer->isVisible()) area |= layer->geometry();
    if (area.isEmpty()) return {};
    area.adjust(-kMargin, -kMargin, kMargin, kMargin);
    QImage image((QSizeF(area.size()) * options.scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(options.scale);
    image.fill(options.backdrop.value_or(Qt::transparent));
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    for (const auto& layer : shot.layers) {
        if (!layer || !layer->isVisible()) continue;
        QWidget::RenderFlags flags = QWidget::DrawChildren;
        if (!layer->testAttribute(Qt::WA_TranslucentBackground)) flags |= QWidget::DrawWindowBackground;
        const EffectsAtRest rest(layer);
        QImage window((QSizeF(layer->size()) * options.scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        window.setDevicePixelRatio(options.scale);
        window.fill(Qt::transparent);
        layer->render(&window, QPoint(), QRegion(), flags);
        painter.setOpacity(layer->windowOpacity());
        // A window cut to a shape renders from the shape's corner.
        const QPoint cut = layer->mask().isEmpty() ? QPoint() : layer->mask().boundingRect().topLeft();
        painter.drawImage(QPointF(layer->geometry().topLeft() + cut - area.topLeft()), window);
    }
    return image;
}

QString escaped(const QString& text) { return text.toHtmlEscaped(); }

bool writeIndex(const QString& dir, const QList<std::pair<Scene, QSize>>& shown, double scale) {
    QSaveFile file(QDir(dir).filePath(QStringLiteral("index.html")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream out(&file);
    out << "<!doctype html>\n<meta charset=\"utf-8\">\n<title>Ostrel widget gallery</title>\n"
           "<style>body{font:13px sans-serif;margin:24px;background:#f4f5f7}"
           "figure{display:inline-block;vertical-align:top;margin:0 24px 24px 0}"
           "figcaption{margin-top:4px;color:#333}code{color:#555}</style>\n"
           "<h1>Ostrel widget gallery</h1>\n";
    for (const auto& [scene, size] : shown) {
        const QSize logical = (QSizeF(size) / scale).toSize();
        out << "<figure><img src=\"" << escaped(scene.name) << ".png\" width=\"" << logical.width() << "\" height=\""
            << logical.height() << "\" alt=\"" << escaped(scene.name) << "\"><figcaption><code>" << escaped(scene.name)
            << "</code><br>" << escaped(scene.caption) << "</figcaption></figure>\n";
    }
    out.flush();
    return file.commit();
}

std::optional<Options> parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Renders every floating widget, panel and window in its main states to PNG files."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("OUTDIR"), QStringLiteral("Folder for the PNG files and index.html"));
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("Only scenes whose name matches the wildcard pattern (repeatable, "
                                                 "or comma-separated)."),
                                  QStringLiteral("PATTERN"));
    const QCommandLineOption scale(QStringLiteral("scale"), QStringLiteral("Device pixels per point (default 1)."),
                                   QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption backdrop(QStringLiteral("backdrop"),
                                      QStringLiteral("Colour behind the windows, or \"none\" for transparency."),
                                      QStringLiteral("COLOR"));
    const QCommandLineOption language(QStringLiteral("language"),
                                      QStringLiteral("Interface language of the scenes: en (default) or zh-Hans."),
                                      QStringLiteral("CODE"));
    const QCommandLineOption checkTexts(
        QStringLiteral("check-texts"),
        QStringLiteral("Also fail a scene that shows a clipped text or a stored key glyph (⌃ ⌥ ⇧ ⌘)."));
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("Print the scene names and exit."));
    parser.addOptions({only, scale, backdrop, language, checkTexts, list});
    parser.process(arguments);

    Options options;
    options.list = parser.isSet(list);
    options.checkTexts = parser.isSet(checkTexts);
    const QStringList positional = parser.positionalArguments();
    if (!options.list) {
        if (positional.size() != 1) {
            std::fprintf(stderr, "%s\n", qPrintable(parser.helpText()));
            return std::nullopt;
        }
        options.outDir = positional.first();
    }
    for (const QString& value : parser.values(only))
        for (const QString& pattern : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
            options.only << QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern.trimmed()));
    bool ok = false;
    options.scale = parser.value(scale).toDouble(&ok);
    if (!ok || options.scale < 0.5 || options.scale > 4) {
        std::fprintf(stderr, "ostrel_gallery: --scale takes a number from 0.5 to 4\n");
        return std::nullopt;
    }
    if (parser.isSet(backdrop)) {
        const QString value = parser.value(backdrop);
        if (value == QLatin1String("none")) {
            options.backdrop.reset();
        } else {
            const QColor colour = QColor::fromString(value);
            if (!colour.isValid()) {
                std::fprintf(stderr, "ostrel_gallery: --backdrop takes a colour (#RRGGBB, a name) or none\n");
                return std::nullopt;
            }
            options.backdrop = colour;
        }
    }
    if (parser.isSet(language)) {
        const QString value = parser.value(language);
        if (value == QLatin1String("zh-Hans")) {
            options.language = Loc::kChinese;
        } else if (value != QLatin1String("en")) {
            std::fprintf(stderr, "ostrel_gallery: --language takes en or zh-Hans\n");
            return std::nullopt;
        }
    }
    return options;
}

int run(const QStringList& arguments) {
    const auto options = parse(arguments);
    if (!options) return 2;
    setStageLanguage(options->language);
    const std::vector<Scene> scenes = allScenes();
    // Names become file names, and a second scene of one name would overwrite the first.
    static const QRegularExpression validName(QStringLiteral("^[a-z0-9][a-z0-9.-]*$"));
    for (size_t i = 0; i < scenes.size(); ++i) {
        const QString& name = scenes[i].name;
        const bool repeated = i + 1 < scenes.size() && scenes[i + 1].name == name;
        if (!validName.match(name).hasMatch() || repeated || !scenes[i].build) {
            std::fprintf(stderr, "ostrel_gallery: scene \"%s\" %s\n", qPrintable(name),
                         repeated ? "is registered twice"
                                  : "needs a name of a-z, 0-9, '.' and '-' and a build function");
            return 1;
        }
    }
    if (options->list) {
        for (const Scene& scene : scenes)
            if (matches(*options, scene.name)) std::printf("%s\n", qPrintable(scene.name));
        return 0;
    }
    if (!QDir().mkpath(options->outDir)) {
        std::fprintf(stderr, "ostrel_gallery: cannot create %s\n", qPrintable(options->outDir));
        return 1;
    }
    int failures = 0;
    int textFailures = 0;
    QList<std::pair<Scene, QSize>> shown;
    for (const Scene& scene : scenes) {
        if (!matches(*options, scene.name)) continue;
        QImage image;
        QString problem;
        try {
            Stage stage;
            const Shot shot = scene.build(stage);
            image = render(shot, *options);
            if (image.isNull()) problem = QStringLiteral("nothing was shown");
            if (options->checkTexts)
                for (const QString& text : textProblems(shot)) {
                    std::fprintf(stderr, "ostrel_gallery: %s: %s\n", qPrintable(scene.name), qPrintable(text));
                    ++textFailures;
                }
        } catch (const std::exception& error) {
            problem = QString::fromUtf8(error.what());
        }
        const QString path = QDir(options->outDir).filePath(scene.name + QStringLiteral(".png"));
        if (problem.isEmpty() && !image.save(path, "PNG")) problem = QStringLiteral("cannot write ") + path;
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "ostrel_gallery: %s: %s\n", qPrintable(scene.name), qPrintable(problem));
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(path));
        shown.append({scene, image.size()});
    }
    if (shown.isEmpty() && failures == 0) {
        std::fprintf(stderr, "ostrel_gallery: no scene matches\n");
        return 1;
    }
    if (!writeIndex(options->outDir, shown, options->scale)) {
        std::fprintf(stderr, "ostrel_gallery: cannot write index.html\n");
        return 1;
    }
    return failures == 0 && textFailures == 0 ? 0 : 1;
}

} // namespace
} // namespace ostrel::gallery

namespace {

// The value of --scale, read before the application exists: the screens then report that many
// device pixels per point, so widgets prepare their own pixmaps as sharp as they would on such a
// screen.
QByteArray scaleArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--scale" && i + 1 < argc) return QByteArray(argv[i + 1]);
        if (argument.startsWith("--scale=")) return argument.mid(8);
    }
    return {};
}

// The offscreen platform says so for every window operation it leaves out; nothing the gallery
// draws depends on them.
QtMessageHandler previousHandler = nullptr;

void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (previousHandler) previousHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv) {
    // Offscreen unless asked otherwise: the gallery never puts windows on a desktop.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Dates in fixtures read the same wherever the gallery runs.
    qputenv("TZ", "UTC");
    if (const QByteArray scale = scaleArgument(argc, argv); !scale.isEmpty()) {
        bool ok = false;
        const double factor = scale.toDouble(&ok);
        if (ok && factor >= 0.5 && factor <= 4) qputenv("QT_SCALE_FACTOR", scale);
    }
    previousHandler = qInstallMessageHandler(quietMessages);
    QApplication app(argc, argv);
    // A text cursor stands still, so a focused field looks the same in every run.
    QApplication::setCursorFlashTime(0);
    return ostrel::gallery::run(QApplication::arguments());
}
