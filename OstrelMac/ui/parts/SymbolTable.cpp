#include "ui/parts/SymbolTable.h"

#include "runtime/Bundle.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace ostrel {

namespace {

const QList<std::pair<QString, QString>>& table() {
    static const QList<std::pair<QString, QString>> entries = {
        {QStringLiteral("app.dashed"), QStringLiteral("app-dashed.svg")},
        {QStringLiteral("brain"), QStringLiteral("brain.svg")},
        // The onboarding pages.
        {QStringLiteral("hand.raised.fill"), QStringLiteral("hand-raised-fill.svg")},
        {QStringLiteral("rectangle.dashed.badge.record"), QStringLiteral("rectangle-dashed-badge-record.svg")},
        {QStringLiteral("keyboard.fill"), QStringLiteral("keyboard-fill.svg")},
        {QStringLiteral("checkmark.shield.fill"), QStringLiteral("checkmark-shield-fill.svg")},
        {QStringLiteral("arrow.right.circle.fill"), QStringLiteral("arrow-right-circle-fill.svg")},
        {QStringLiteral("hand.tap"), QStringLiteral("hand-tap.svg")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("checkmark-circle-fill.svg")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("xmark-circle-fill.svg")},
        {QStringLiteral("play.circle.fill"), QStringLiteral("play-circle-fill.svg")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron-right.svg")},
        {QStringLiteral("doc.badge.checkmark"), QStringLiteral("doc-badge-checkmark.svg")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("exclamationmark-triangle-fill.svg")},
        {QStringLiteral("paperclip"), QStringLiteral("paperclip.svg")},
        {QStringLiteral("photo"), QStringLiteral("photo.svg")},
        {QStringLiteral("waveform"), QStringLiteral("waveform.svg")},
        {QStringLiteral("xmark.circle"), QStringLiteral("xmark-circle.svg")},
        {QStringLiteral("xmark"), QStringLiteral("xmark.svg")},
        // The island's rows and expansions.
        {QStringLiteral("chevron.up"), QStringLiteral("chevron-up.svg")},
        {QStringLiteral("chevron.down"), QStringLiteral("chevron-down.svg")},
        {QStringLiteral("chevron.left"), QStringLiteral("chevron-left.svg")},
        {QStringLiteral("text.quote"), QStringLiteral("text-quote.svg")},
        {QStringLiteral("text.viewfinder"), QStringLiteral("text-viewfinder.svg")},
        {QStringLiteral("doc"), QStringLiteral("doc.svg")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("doc-on-doc.svg")},
        {QStringLiteral("text.cursor"), QStringLiteral("text-cursor.svg")},
        {QStringLiteral("arrow.uturn.forward"), QStringLiteral("arrow-uturn-forward.svg")},
        {QStringLiteral("plus"), QStringLiteral("plus.svg")},
        {QStringLiteral("checkmark"), QStringLiteral("checkmark.svg")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("magnifyingglass.svg")},
        {QStringLiteral("arrow.up.right.square"), QStringLiteral("arrow-up-right-square.svg")},
        // The settings page.
        {QStringLiteral("gearshape"), QStringLiteral("gearshape.svg")},
        {QStringLiteral("keyboard"), QStringLiteral("keyboard.svg")},
        {QStringLiteral("lock.shield"), QStringLiteral("lock-shield.svg")},
        {QStringLiteral("point.3.connected.trianglepath.dotted"),
         QStringLiteral("point-3-connected-trianglepath-dotted.svg")},
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("doc-text-magnifyingglass.svg")},
        {QStringLiteral("checkmark.seal"), QStringLiteral("checkmark-seal.svg")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("wand-and-stars.svg")},
        {QStringLiteral("text.badge.checkmark"), QStringLiteral("text-badge-checkmark.svg")},
        {QStringLiteral("shield.fill"), QStringLiteral("shield-fill.svg")},
        // Delivery feedback chips.
        {QStringLiteral("text.alignleft"), QStringLiteral("text-alignleft.svg")},
        {QStringLiteral("text.insert"), QStringLiteral("text-insert.svg")},
        // The tray item and its popover.
        {QStringLiteral("eye.circle"), QStringLiteral("eye-circle.svg")},
        {QStringLiteral("waveform.circle.fill"), QStringLiteral("waveform-circle-fill.svg")},
        {QStringLiteral("mic.fill"), QStringLiteral("mic-fill.svg")},
        {QStringLiteral("questionmark.bubble.fill"), QStringLiteral("questionmark-bubble-fill.svg")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"),
         QStringLiteral("chevron-left-forwardslash-chevron-right.svg")},
        {QStringLiteral("clock"), QStringLiteral("clock.svg")},
        {QStringLiteral("gear"), QStringLiteral("gear.svg")},
        {QStringLiteral("power"), QStringLiteral("power.svg")},
        // The main window's sidebar.
        {QStringLiteral("house.fill"), QStringLiteral("house-fill.svg")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("clock-arrow-circlepath.svg")},
        {QStringLiteral("character.book.closed"), QStringLiteral("character-book-closed.svg")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("slider-horizontal-3.svg")},
        {QStringLiteral("person"), QStringLiteral("person.svg")},
        {QStringLiteral("info.circle"), QStringLiteral("info-circle.svg")},
        {QStringLiteral("sparkles"), QStringLiteral("sparkles.svg")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("questionmark-circle.svg")},
        {QStringLiteral("doc.text"), QStringLiteral("doc-text.svg")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("arrow-up-right.svg")},
        {QStringLiteral("ellipsis"), QStringLiteral("ellipsis.svg")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("person-crop-circle.svg")},
        {QStringLiteral("rectangle.portrait.and.arrow.right"),
         QStringLiteral("rectangle-portrait-and-arrow-right.svg")},
        {QStringLiteral("person.crop.circle.badge.plus"), QStringLiteral("person-crop-circle-badge-plus.svg")},
        {QStringLiteral("person.crop.circle.badge.questionmark"),
         QStringLiteral("person-crop-circle-badge-questionmark.svg")},
        {QStringLiteral("apple.logo"), QStringLiteral("apple-logo.svg")},
        {QStringLiteral("testtube.2"), QStringLiteral("testtube-2.svg")},
        // The history page's recovery card.
        {QStringLiteral("tray.full.fill"), QStringLiteral("tray-full-fill.svg")},
        // The agent progress block and the provider controls.
        {QStringLiteral("checkmark.circle"), QStringLiteral("checkmark-circle.svg")},
        {QStringLiteral("stop.circle"), QStringLiteral("stop-circle.svg")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("exclamationmark-circle.svg")},
        {QStringLiteral("hand.raised"), QStringLiteral("hand-raised.svg")},
        {QStringLiteral("globe"), QStringLiteral("globe.svg")},
        {QStringLiteral("xmark.octagon"), QStringLiteral("xmark-octagon.svg")},
        {QStringLiteral("internaldrive"), QStringLiteral("internaldrive.svg")},
        {QStringLiteral("number"), QStringLiteral("number.svg")},
        {QStringLiteral("trash"), QStringLiteral("trash.svg")},
        {QStringLiteral("circle"), QStringLiteral("circle.svg")},
        {QStringLiteral("circle.dotted"), QStringLiteral("circle-dotted.svg")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("arrow-uturn-backward.svg")},
        {QStringLiteral("eye.slash"), QStringLiteral("eye-slash.svg")},
        {QStringLiteral("eye"), QStringLiteral("eye.svg")},
        {QStringLiteral("hourglass"), QStringLiteral("hourglass.svg")},
        {QStringLiteral("play.rectangle.fill"), QStringLiteral("play-rectangle-fill.svg")},
        {QStringLiteral("doc.text.fill"), QStringLiteral("doc-text-fill.svg")},
        {QStringLiteral("terminal"), QStringLiteral("terminal.svg")},
        {QStringLiteral("pencil"), QStringLiteral("pencil.svg")},
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("wrench-and-screwdriver.svg")},
        {QStringLiteral("lock"), QStringLiteral("lock.svg")},
        {QStringLiteral("checkmark.shield"), QStringLiteral("checkmark-shield.svg")},
        {QStringLiteral("exclamationmark.shield"), QStringLiteral("exclamationmark-shield.svg")},
        {QStringLiteral("list.bullet.clipboard"), QStringLiteral("list-bullet-clipboard.svg")},
        {QStringLiteral("hand.raised.slash"), QStringLiteral("hand-raised-slash.svg")},
        {QStringLiteral("link"), QStringLiteral("link.svg")},
        {QStringLiteral("safari"), QStringLiteral("safari.svg")},
        {QStringLiteral("display"), QStringLiteral("display.svg")},
        {QStringLiteral("arrow.up.forward.app"), QStringLiteral("arrow-up-forward-app.svg")},
        // The transcript widget and the previews.
        {QStringLiteral("arrow.down.circle"), QStringLiteral("arrow-down-circle.svg")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("arrow-clockwise.svg")},
        {QStringLiteral("square.on.square"), QStringLiteral("square-on-square.svg")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"),
         QStringLiteral("arrow-up-left-and-arrow-down-right.svg")},
        {QStringLiteral("arrow.down.to.line"), QStringLiteral("arrow-down-to-line.svg")},
        {QStringLiteral("person.fill"), QStringLiteral("person-fill.svg")},
        {QStringLiteral("crop"), QStringLiteral("crop.svg")},
        {QStringLiteral("scope"), QStringLiteral("scope.svg")},
        {QStringLiteral("macwindow"), QStringLiteral("macwindow.svg")},
        {QStringLiteral("stop.fill"), QStringLiteral("stop-fill.svg")},
        // The history and dictionary pages.
        {QStringLiteral("star"), QStringLiteral("star.svg")},
        {QStringLiteral("star.fill"), QStringLiteral("star-fill.svg")},
        {QStringLiteral("lock.fill"), QStringLiteral("lock-fill.svg")},
        {QStringLiteral("bubble.left.fill"), QStringLiteral("bubble-left-fill.svg")},
        // The dashboard.
        {QStringLiteral("clock.fill"), QStringLiteral("clock-fill.svg")},
        {QStringLiteral("bolt.fill"), QStringLiteral("bolt-fill.svg")},
        // The About page.
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("arrow-down-circle-fill.svg")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("arrow-triangle-2-circlepath.svg")},
        // The answer-model settings.
        {QStringLiteral("largecircle.fill.circle"), QStringLiteral("largecircle-fill-circle.svg")},
        // The eye-tracking pane.
        {QStringLiteral("eye.fill"), QStringLiteral("eye-fill.svg")},
        {QStringLiteral("viewfinder"), QStringLiteral("viewfinder.svg")},
        {QStringLiteral("arrow.up.right.square.fill"), QStringLiteral("arrow-up-right-square-fill.svg")},
        {QStringLiteral("smallcircle.filled.circle"), QStringLiteral("smallcircle-filled-circle.svg")},
        // The prompt builder panel.
        {QStringLiteral("square.and.pencil"), QStringLiteral("square-and-pencil.svg")},
        {QStringLiteral("plus.square"), QStringLiteral("plus-square.svg")},
        {QStringLiteral("chevron.up.chevron.down"), QStringLiteral("chevron-up-chevron-down.svg")},
        {QStringLiteral("macwindow.badge.plus"), QStringLiteral("macwindow-badge-plus.svg")},
        {QStringLiteral("macwindow.on.rectangle"), QStringLiteral("macwindow-on-rectangle.svg")},
        {QStringLiteral("globe.badge.chevron.backward"), QStringLiteral("globe-badge-chevron-backward.svg")},
        {QStringLiteral("arrow.counterclockwise"), QStringLiteral("arrow-counterclockwise.svg")},
        {QStringLiteral("arrow.right"), QStringLiteral("arrow-right.svg")},
        {QStringLiteral("arrow.left"), QStringLiteral("arrow-left.svg")},
        {QStringLiteral("puzzlepiece.extension.fill"), QStringLiteral("puzzle-extension-fill.svg")},
        {QStringLiteral("paperplane.fill"), QStringLiteral("paperplane-fill.svg")},
        // The prompt-builder walkthrough.
        {QStringLiteral("camera.viewfinder"), QStringLiteral("camera-viewfinder.svg")},
        {QStringLiteral("rectangle.dashed"), QStringLiteral("rectangle-dashed.svg")},
        {QStringLiteral("shift.fill"), QStringLiteral("shift-fill.svg")},
        {QStringLiteral("arrow.turn.down.left"), QStringLiteral("arrow-turn-down-left.svg")},
        {QStringLiteral("doc.richtext"), QStringLiteral("doc-richtext.svg")},
        {QStringLiteral("hammer"), QStringLiteral("hammer.svg")},
        {QStringLiteral("doc.plaintext"), QStringLiteral("doc-plaintext.svg")},
        {QStringLiteral("character.textbox"), QStringLiteral("character-textbox.svg")},
        {QStringLiteral("note.text"), QStringLiteral("note-text.svg")},
        {QStringLiteral("tablecells"), QStringLiteral("tablecells.svg")},
        {QStringLiteral("play.fill"), QStringLiteral("play-fill.svg")},
    };
    return entries;
}

// Icons are drawn in black, with white for the inner figure of two-tone ones. Each pixel keeps its
// coverage and takes the tint where it is black and white where it is white, blended between, so
// a figure drawn over the fill survives tinting.
void tint(QImage& image, const QColor& color) {
    const QRgb c = color.rgba();
    const int ca = qAlpha(c);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = line[x];
            const int a = qAlpha(px);
            if (a == 0) continue;
            // Premultiplied: the grey level of the unpremultiplied pixel is green / alpha.
            const int white = std::min(255, qGreen(px) * 255 / a);
            const auto mix = [&](int tinted) { return (tinted * (255 - white) + 255 * white) / 255; };
            // The tint's opacity applies to the whole icon.
            const int outA = a * ca / 255;
            const auto pre = [&](int v) { return v * outA / 255; };
            line[x] = qRgba(pre(mix(qRed(c))), pre(mix(qGreen(c))), pre(mix(qBlue(c))), outA);
        }
    }
}

// The files' bytes, read once off the GUI thread. Never destroyed: a read on the pool may end
// while the program's statics go.
struct Sources {
    enum class State { unread, reading, read };
    std::mutex mutex;
    std::condition_variable arrived;
    State state = State::unread;
    std::atomic<bool> read{false};    // state == read, for the painters' check without the lock
    quint64 generation = 0;           // a read of an earlier generation (before a test's forget) is dropped
    QHash<QString, QByteArray> bytes; // by name below the resources ("symbols/xmark.svg"); none when missing
    SymbolTable::FileReader reader;
};

Sources& sources() {
    static auto* s = new Sources;
    return *s;
}

// Rendered images, by name, size and colour. GUI thread only.
QHash<QString, QImage>& renderedImages() {
    static QHash<QString, QImage> cache;
    return cache;
}

// What waits on the GUI thread for the files.
QList<std::pair<QPointer<QObject>, std::function<void()>>>& waiting() {
    static QList<std::pair<QPointer<QObject>, std::function<void()>>> list;
    return list;
}

constexpr qint64 kMaxSymbolBytes = 256 * 1024;

// Every symbol's file, and the other drawings (the agents' marks), by their names below the
// resources.
QHash<QString, QByteArray> readFiles(const QString& resources, const SymbolTable::FileReader& reader) {
    QStringList names;
    for (const auto& entry : table()) names << QStringLiteral("symbols/") + entry.second;
    if (!reader && !resources.isEmpty())
        for (const QString& mark :
             QDir(resources + QStringLiteral("/marks")).entryList({QStringLiteral("*.svg")}, QDir::Files))
            names << QStringLiteral("marks/") + mark;
    QHash<QString, QByteArray> out;
    for (const QString& name : std::as_const(names)) {
        if (out.contains(name)) continue;
        std::optional<QByteArray> bytes;
        if (reader) {
            bytes = reader(name);
        } else if (!resources.isEmpty()) {
            QFile f(resources + QLatin1Char('/') + name);
            if (f.open(QIODevice::ReadOnly)) {
                QByteArray read = f.read(kMaxSymbolBytes + 1);
                // The read reserved the whole limit: a hundred symbols of a few KB each held
                // 256 KB for the program's life.
                read.squeeze();
                if (read.size() <= kMaxSymbolBytes) bytes = std::move(read);
            }
        }
        if (bytes) out.insert(name, std::move(*bytes));
    }
    return out;
}

QString resourcesFolder() { return Bundle::main().resourceDirectory(); }

// On the GUI thread once the files are in: what waited makes its pictures, and the widgets on
// screen paint again with the symbols they drew blank.
void deliverArrival() {
    assertMainThread();
    if (!sources().read) return; // forgotten since (a test's)
    const auto due = std::exchange(waiting(), {});
    for (const auto& [context, fn] : due)
        if (context) fn();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        for (QWidget* widget : QApplication::allWidgets()) widget->update();
}

void publish(quint64 generation, QHash<QString, QByteArray> files) {
    Sources& s = sources();
    {
        std::lock_guard lock(s.mutex);
        if (generation != s.generation) return;
        s.bytes = std::move(files);
        s.state = Sources::State::read;
        s.read = true;
    }
    s.arrived.notify_all();
    if (const std::shared_ptr<Executor> main = Executor::main()) main->post(deliverArrival);
}

// Draws the symbol from the moment the files are in; a clear picture before.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, int pixels, QColor color, qreal ratio)
        : name_(std::move(name)), pixels_(pixels), color_(std::move(color)), ratio_(ratio) {}

    QIconEngine* clone() const override { return new SymbolIconEngine(name_, pixels_, color_, ratio_); }
    QString key() const override { return QStringLiteral("ostrel.symbol"); }
    bool isNull() override { return false; }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        if (const QIcon icon = drawn(); !icon.isNull()) return icon.actualSize(size, mode, state);
        return QSize(pixels_, pixels_).scaled(size, Qt::KeepAspectRatio).boundedTo(QSize(pixels_, pixels_));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        if (const QIcon icon = drawn(); !icon.isNull()) return icon.pixmap(size, 1.0, mode, state);
        QPixmap blank(actualSize(size, mode, state));
        blank.fill(Qt::transparent);
        return blank;
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override {
        return pixmap(size, mode, state);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const QIcon icon = drawn();
        if (icon.isNull()) return;
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, icon.pixmap(rect.size() * dpr, 1.0, mode, state));
    }

private:
    QIcon drawn() {
        if (icon_.isNull() && SymbolTable::isRead()) icon_ = SymbolTable::icon(name_, pixels_, color_, ratio_);
        return icon_;
    }
    QString name_;
    int pixels_;
    QColor color_;
    qreal ratio_;
    QIcon icon_;
};

} // namespace

std::optional<QString> SymbolTable::fileName(const QString& symbolName) {
    for (const auto& [name, file] : table())
        if (name == symbolName) return file;
    return std::nullopt;
}

QStringList SymbolTable::names() {
    QStringList out;
    for (const auto& entry : table()) out << entry.first;
    return out;
}

void SymbolTable::readAhead() {
    Sources& s = sources();
    quint64 generation = 0;
    FileReader reader;
    {
        std::lock_guard lock(s.mutex);
        if (s.state != Sources::State::unread) return;
        s.state = Sources::State::reading;
        generation = s.generation;
        reader = s.reader;
    }
    GlobalQueues::utility().async([generation, reader = std::move(reader), folder = resourcesFolder()] {
        publish(generation, readFiles(folder, reader));
    });
}

void SymbolTable::readNow() {
    Sources& s = sources();
    quint64 generation = 0;
    FileReader reader;
    {
        std::unique_lock lock(s.mutex);
        if (s.state == Sources::State::reading) {
            const quint64 started = s.generation;
            s.arrived.wait(lock, [&] { return s.state != Sources::State::reading || s.generation != started; });
        }
        if (s.state == Sources::State::read) {
            lock.unlock();
            if (isMainThread() && !waiting().isEmpty()) deliverArrival();
            return;
        }
        s.state = Sources::State::reading;
        generation = s.generation;
        reader = s.reader;
    }
    publish(generation, readFiles(resourcesFolder(), reader));
    if (isMainThread()) deliverArrival();
}

bool SymbolTable::isRead() { return sources().read.load(); }

void SymbolTable::whenRead(QObject* context, std::function<void()> fn) {
    assertMainThread();
    if (isRead())
        fn();
    else
        waiting().append({QPointer<QObject>(context), std::move(fn)});
}

void SymbolTable::forgetForTesting(FileReader read) {
    Sources& s = sources();
    {
        std::lock_guard lock(s.mutex);
        ++s.generation;
        s.state = Sources::State::unread;
        s.read = false;
        s.bytes.clear();
        s.reader = std::move(read);
    }
    s.arrived.notify_all();
    renderedImages().clear();
}

QImage SymbolTable::image(const QString& symbolName, int pixels, const QColor& color) {
    if (pixels <= 0) return {};
    const auto file = fileName(symbolName);
    if (!file) return {};
    const QString key =
        symbolName + QLatin1Char('/') + QString::number(pixels) + QLatin1Char('/') + QString::number(color.rgba(), 16);
    QHash<QString, QImage>& cache = renderedImages();
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;

    std::optional<QByteArray> bytes;
    {
        Sources& s = sources();
        std::lock_guard lock(s.mutex);
        if (s.state != Sources::State::read) {
            // Not read yet: a clear picture of its size, drawn again once the files are in.
            QImage blank(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
            blank.fill(Qt::transparent);
            return blank;
        }
        if (const auto found = s.bytes.constFind(QStringLiteral("symbols/") + *file); found != s.bytes.constEnd())
            bytes = *found;
    }
    QImage out;
    if (bytes) {
        QSvgRenderer renderer(*bytes);
        if (renderer.isValid()) {
            out = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
            out.fill(Qt::transparent);
            QPainter p(&out);
            p.setRenderHint(QPainter::Antialiasing);
            renderer.render(&p);
            p.end();
            tint(out, color);
        }
    }
    if (cache.size() > 512) cache.clear();
    cache.insert(key, out);
    return out;
}

std::optional<QByteArray> SymbolTable::drawing(const QString& name) {
    Sources& s = sources();
    std::lock_guard lock(s.mutex);
    if (s.state != Sources::State::read) return std::nullopt;
    if (const auto found = s.bytes.constFind(name); found != s.bytes.constEnd()) return *found;
    return std::nullopt;
}

QIcon SymbolTable::icon(const QString& symbolName, int pixels, const QColor& color, qreal devicePixelRatio) {
    if (pixels <= 0 || !fileName(symbolName)) return {};
    if (!isRead()) return QIcon(new SymbolIconEngine(symbolName, pixels, color, devicePixelRatio));
    QPixmap pixmap = QPixmap::fromImage(image(symbolName, pixels, color));
    if (devicePixelRatio != 1) pixmap.setDevicePixelRatio(devicePixelRatio);
    return QIcon(pixmap);
}

void SymbolTable::paint(QPainter& painter, const QString& symbolName, double points, const QRectF& box,
                        const QColor& color) {
    if (!isRead()) return; // drawn again once the files are in
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage img = image(symbolName, int(std::ceil(points * scale)), color);
    if (img.isNull()) return;
    const QRectF target(box.center().x() - points / 2, box.center().y() - points / 2, points, points);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, img);
    painter.restore();
}

} // namespace ostrel
