#include "dictation/DictalineCaptureGeometry.h"

#include "foundation/StoreFolder.h"
#include "platform/Accessibility.h"
#include "platform/FileServices.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"

#include <QBuffer>
#include <QImageReader>
#include <QXmlStreamReader>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace ostrel {

namespace {

constexpr double kMinimumScreenShare = 0.995;
constexpr double kScaleTolerance = 0.08;
constexpr float kMessagingTimeout = 0.8f;

QRectF toQt(const CGRect& r) { return QRectF(r.minX(), r.minY(), r.width(), r.height()); }

double area(const QRectF& r) { return r.width() * r.height(); }

// The elements of a property list's root array: a number for each numeric element, none for
// any other kind. None when the bytes are no property list or the root is not an array.
using Elements = std::optional<QList<std::optional<double>>>;

Elements xmlArray(const QByteArray& bytes) {
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != u"plist") return std::nullopt;
    if (!xml.readNextStartElement() || xml.name() != u"array") return std::nullopt;
    QList<std::optional<double>> out;
    while (xml.readNextStartElement()) {
        const QString kind = xml.name().toString();
        if (kind == u"real" || kind == u"integer") {
            bool ok = false;
            const double v = xml.readElementText().trimmed().toDouble(&ok);
            if (!ok) return std::nullopt;
            out.append(v);
        } else {
            xml.skipCurrentElement();
            out.append(std::nullopt);
        }
    }
    if (xml.hasError()) return std::nullopt;
    return out;
}

// "bplist00": objects, an offset table and a 32-byte trailer.
class BinaryPlist {
public:
    explicit BinaryPlist(const QByteArray& bytes) : b_(bytes) {}

    Elements rootArray() {
        if (b_.size() < 8 + 32 || !b_.startsWith("bplist0")) return std::nullopt;
        const qsizetype t = b_.size() - 32;
        offsetSize_ = quint8(b_[t + 6]);
        refSize_ = quint8(b_[t + 7]);
        const auto objects = uint(t + 8, 8), top = uint(t + 16, 8), table = uint(t + 24, 8);
        if (!objects || !top || !table || offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 ||
            *objects == 0 || *top >= *objects || *table >= quint64(t) || *objects > quint64(t))
            return std::nullopt;
        objects_ = *objects;
        table_ = *table;
        const auto root = object(*top);
        if (!root || (quint8(b_[*root]) >> 4) != 0xA) return std::nullopt;
        const auto [count, first] = length(*root);
        if (!count || *count > objects_) return std::nullopt;
        QList<std::optional<double>> out;
        for (quint64 i = 0; i < *count; ++i) {
            const auto ref = uint(qsizetype(first + i * refSize_), refSize_);
            if (!ref || *ref >= objects_) return std::nullopt;
            const auto at = object(*ref);
            if (!at) return std::nullopt;
            out.append(number(*at));
        }
        return out;
    }

private:
    std::optional<quint64> uint(qsizetype at, int size) const {
        if (at < 0 || size < 1 || size > 8 || at + size > b_.size()) return std::nullopt;
        quint64 v = 0;
        for (int i = 0; i < size; ++i) v = (v << 8) | quint8(b_[at + i]);
        return v;
    }
    // Where object `index` starts.
    std::optional<qsizetype> object(quint64 index) const {
        const auto at = uint(qsizetype(table_ + index * offsetSize_), offsetSize_);
        if (!at || *at >= table_) return std::nullopt;
        return qsizetype(*at);
    }
    // A container's element count and where its references start.
    std::pair<std::optional<quint64>, qsizetype> length(qsizetype at) const {
        const quint8 low = quint8(b_[at]) & 0xF;
        if (low != 0xF) return {low, at + 1};
        if (at + 1 >= b_.size() || (quint8(b_[at + 1]) >> 4) != 0x1) return {std::nullopt, 0};
        const int size = 1 << (quint8(b_[at + 1]) & 0xF);
        return {uint(at + 2, size), at + 2 + size};
    }
    std::optional<double> number(qsizetype at) const {
        const quint8 marker = quint8(b_[at]);
        const int size = 1 << (marker & 0xF);
        if ((marker >> 4) == 0x1) {
            const auto v = uint(at + 1, size);
            if (!v) return std::nullopt;
            return size == 8 ? double(qint64(*v)) : double(*v);
        }
        if ((marker >> 4) == 0x2 && (size == 4 || size == 8)) {
            const auto v = uint(at + 1, size);
            if (!v) return std::nullopt;
            if (size == 4) {
                const quint32 bits = quint32(*v);
                float f;
                std::memcpy(&f, &bits, sizeof f);
                return double(f);
            }
            double d;
            const quint64 bits = *v;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        return std::nullopt;
    }

    const QByteArray& b_;
    int offsetSize_ = 0;
    int refSize_ = 0;
    quint64 objects_ = 0;
    quint64 table_ = 0;
};

} // namespace

QRectF flipDictalineSpace(const QRectF& rect, const QRectF& main) {
    return QRectF(rect.x(), main.top() + main.bottom() - rect.bottom(), rect.width(), rect.height());
}

bool isUsableDictalineRect(const QRectF& r) {
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height()) &&
           r.width() > 0 && r.height() > 0;
}

QList<DictalineScreenGeometry> DictalineScreenGeometry::currentScreens() {
    const QList<Screen> screens = Platform::shared().windowServer().screens();
    QList<DictalineScreenGeometry> out;
    if (screens.isEmpty()) return out;
    const QRectF main = toQt(screens.first().frame);
    for (const Screen& s : screens) {
        if (s.number == 0) continue;
        const QRectF frame = toQt(s.frame);
        out.append({s.number, frame, flipDictalineSpace(frame, main), s.scale});
    }
    return out;
}

std::optional<DictalineCaptureGeometry> DictalineCaptureGeometry::make(const QRectF& r, Source source,
                                                                       const std::optional<QSizeF>& pixelSize,
                                                                       const QList<DictalineScreenGeometry>& screens,
                                                                       Token token) {
    if (!isUsableDictalineRect(r) || screens.isEmpty()) return std::nullopt;
    const double whole = area(r);
    if (!(whole > 0)) return std::nullopt;
    const DictalineScreenGeometry* chosen = nullptr;
    double best = 0;
    for (const DictalineScreenGeometry& s : screens) {
        const QRectF part = r.intersected(s.quartzFrame);
        if (!isUsableDictalineRect(part)) continue;
        if (!chosen || area(part) > best) { // on equal areas the earlier screen stays
            chosen = &s;
            best = area(part);
        }
    }
    if (!chosen || best < kMinimumScreenShare * whole) return std::nullopt;
    if (source == Source::roiScreenshot && pixelSize) {
        const double w = pixelSize->width(), h = pixelSize->height();
        if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return std::nullopt;
        const double sx = w / r.width(), sy = h / r.height();
        const double mean = (sx + sy) / 2;
        if (!std::isfinite(mean) || std::abs(sx - sy) > kScaleTolerance ||
            std::abs(chosen->backingScaleFactor - mean) > kScaleTolerance)
            return std::nullopt;
    }
    const QRectF converted(chosen->appKitFrame.left() + (r.left() - chosen->quartzFrame.left()),
                           chosen->appKitFrame.bottom() - (r.top() - chosen->quartzFrame.top()) - r.height(), r.width(),
                           r.height());
    if (!isUsableDictalineRect(converted)) return std::nullopt;
    return DictalineCaptureGeometry{
        converted, source, chosen->displayID, chosen->appKitFrame, chosen->backingScaleFactor, std::nullopt, token};
}

QRectF DictalineCaptureGeometry::topLeftRect(const QList<DictalineScreenGeometry>& screens) const {
    if (screens.isEmpty()) return globalRect;
    return flipDictalineSpace(globalRect, screens.first().quartzFrame);
}

std::optional<QByteArray> DictalineCaptureGeometry::readExtendedAttribute(const QString& name, const QString& path) {
    return Platform::shared().fileServices().extendedAttribute(path, name);
}

std::optional<QRectF> screenCaptureGlobalRect(const QByteArray& propertyList) {
    const Elements elements =
        propertyList.startsWith("bplist") ? BinaryPlist(propertyList).rootArray() : xmlArray(propertyList);
    if (!elements || elements->size() != 4) return std::nullopt;
    QList<double> numbers;
    for (const auto& e : *elements)
        if (e) numbers.append(*e);
    if (numbers.size() != 4) return std::nullopt;
    const QRectF rect(numbers[0], numbers[1], numbers[2], numbers[3]);
    if (!isUsableDictalineRect(rect)) return std::nullopt;
    return rect;
}

std::optional<QSizeF> screenshotPixelSize(const QString& path) {
    // The tool's file in the program's own folder: read through no link and within bounds, then
    // only its header is decoded.
    const RegularFileReader::Result read = readStoredFile(path, QStringLiteral("screenshot"), kMaxStoredImageBytes);
    if (!read.ok()) return std::nullopt;
    QBuffer buffer;
    buffer.setData(read.bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return std::nullopt;
    return QSizeF(size);
}

std::optional<DictalineCaptureGeometry> AXSelectionBoundsResolver::geometry(qint32 pid,
                                                                            const QString& windowKey) const {
    if (!boundsProvider || !screenProvider) return std::nullopt;
    const std::optional<QRectF> bounds = boundsProvider(pid);
    if (!bounds) return std::nullopt;
    auto g = DictalineCaptureGeometry::make(*bounds, DictalineCaptureGeometry::Source::accessibilitySelection,
                                            std::nullopt, screenProvider(), DictalineCaptureGeometry::Token::make());
    if (g) g->windowIdentity = DictalineGeometryWindowIdentity{pid, windowKey};
    return g;
}

std::optional<QRectF> AXSelectionBoundsResolver::focusedSelectionBounds(qint32 pid) {
    Accessibility& ax = Platform::shared().accessibility();
    const AXElement app = ax.applicationElement(pid);
    if (app.isNull()) return std::nullopt;
    ax.setMessagingTimeout(app, kMessagingTimeout);
    const auto focused = ax.copyAttributeValue(app, AXNames::focusedUIElement);
    const std::optional<AXElement> element = focused.ok() ? focused.value.element() : std::nullopt;
    if (!element || element->isNull()) return std::nullopt;
    ax.setMessagingTimeout(*element, kMessagingTimeout);
    const auto selected = ax.copyAttributeValue(*element, AXNames::selectedTextRange);
    const std::optional<AXRange> range = selected.ok() ? selected.value.range() : std::nullopt;
    if (!range || range->length < 1) return std::nullopt; // a caret has no bounds
    const auto bounds = ax.copyParameterizedAttributeValue(*element, AXNames::boundsForRange, *range);
    const std::optional<CGRect> rect = bounds.ok() ? bounds.value.rect() : std::nullopt;
    if (!rect) return std::nullopt;
    const QRectF r = toQt(*rect);
    if (!isUsableDictalineRect(r)) return std::nullopt;
    return r;
}

} // namespace ostrel
