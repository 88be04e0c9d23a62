#include "ui/onboarding/GuideKeyboardHero.h"

#include "foundation/Loc.h"
#include "hotkeys/HotkeyLabels.h"
#include "runtime/Text.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

namespace {

constexpr QColor kBlue(0x2D, 0x5B, 0xFF);

QList<KeyboardLayout::KeyDef> keys(std::initializer_list<KeyboardLayout::KeyDef> list) { return list; }

QList<KeyboardLayout::KeyDef> singles(const char* ids, bool upper) {
    QList<KeyboardLayout::KeyDef> out;
    for (const char* c = ids; *c; ++c) {
        const QString id(QChar::fromLatin1(*c));
        out.append({id, upper ? id.toUpper() : id, 1});
    }
    return out;
}

} // namespace

const QList<QList<KeyboardLayout::KeyDef>>& KeyboardLayout::rows() {
    static const QList<QList<KeyDef>> table = [] {
        auto s = [](const char* text) { return QString::fromUtf8(text); };
        QList<KeyDef> number{{s("grave"), s("~"), 1}};
        number += singles("1234567890", false);
        number += keys({{s("minus"), s("-"), 1}, {s("equal"), s("="), 1}, {s("backspace"), s("Backspace"), 2}});
        QList<KeyDef> qwerty{{s("tab"), s("Tab"), 1.5}};
        qwerty += singles("qwertyuiop", true);
        qwerty += keys({{s("lbracket"), s("["), 1}, {s("rbracket"), s("]"), 1}, {s("backslash"), s("\\"), 1.5}});
        QList<KeyDef> home{{s("caps"), s("Caps Lock"), 1.75}};
        home += singles("asdfghjkl", true);
        home += keys({{s("semicolon"), s(";"), 1}, {s("quote"), s("'"), 1}, {s("enter"), s("Enter"), 2.25}});
        QList<KeyDef> shift{{s("lshift"), s("Shift"), 2.25}};
        shift += singles("zxcvbnm", true);
        shift += keys({{s("comma"), s(","), 1},
                       {s("period"), s("."), 1},
                       {s("slash"), s("/"), 1},
                       {s("rshift"), s("Shift"), 2.75}});
        // A PC keyboard's bottom row: Ctrl, Super and Alt either side of the space bar.
        const QList<KeyDef> bottom{{s("lctrl"), s("Ctrl"), 1.25}, {s("lsuper"), s("Super"), 1.25},
                                   {s("lalt"), s("Alt"), 1.25},   {s("space"), QString(), 5},
                                   {s("ralt"), s("Alt"), 1.25},   {s("rsuper"), s("Super"), 1.25},
                                   {s("rctrl"), s("Ctrl"), 1.25}, {s("left"), s("\u2190"), 1},
                                   {s("updown"), QString(), 1},   {s("right"), s("\u2192"), 1}};
        return QList<QList<KeyDef>>{number, qwerty, home, shift, bottom};
    }();
    return table;
}

double KeyboardLayout::unit(double width) { return std::max(0.0, (width - 13 * keySpacing) / 15); }

double KeyboardLayout::keyHeight(double unit) { return std::min(unit * 0.78, 32.0); }

double KeyboardLayout::rowGap(const QList<KeyDef>& row, double unit) {
    if (row.size() < 2) return 0;
    double units = 0;
    for (const KeyDef& key : row) units += key.unitWidth;
    return (15 * unit + 13 * keySpacing - units * unit) / double(row.size() - 1);
}

QList<KeyboardLayout::PlacedKey> KeyboardLayout::placedKeys(double width) {
    const double u = unit(width);
    const double h = keyHeight(u);
    QList<PlacedKey> out;
    double y = 0;
    for (const QList<KeyDef>& row : rows()) {
        const double gap = rowGap(row, u);
        double x = 0;
        for (const KeyDef& key : row) {
            const double w = key.unitWidth * u;
            if (key.id == u"updown") {
                const double half = (h - 1) / 2;
                out.append({QStringLiteral("up"), QStringLiteral("\u2191"), QRectF(x, y, w, half)});
                out.append({QStringLiteral("down"), QStringLiteral("\u2193"), QRectF(x, y + half + 1, w, half)});
            } else {
                out.append({key.id, key.label, QRectF(x, y, w, h)});
            }
            x += w + gap;
        }
        y += h + rowSpacing;
    }
    return out;
}

KeyboardLayout::KeyboardLayout(QString transcriptKeyID, QString screenshotKeyID, bool transcriptConfirmed,
                               bool screenshotConfirmed, QWidget* parent)
    : QWidget(parent), transcriptKeyID_(std::move(transcriptKeyID)), screenshotKeyID_(std::move(screenshotKeyID)),
      transcriptConfirmed_(transcriptConfirmed), screenshotConfirmed_(screenshotConfirmed) {
    setMaximumWidth(680);
    setFixedHeight(175);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

KeyboardLayout::Look KeyboardLayout::lookOf(const QString& keyID) const {
    // When both hotkeys name one key, the dictation hotkey decides.
    if (keyID == transcriptKeyID_) return transcriptConfirmed_ ? Look::confirmed : Look::target;
    if (keyID == screenshotKeyID_) return screenshotConfirmed_ ? Look::confirmed : Look::target;
    return Look::plain;
}

void KeyboardLayout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (const PlacedKey& key : placedKeys(width())) {
        const Look look = lookOf(key.id);
        QColor label(0x64, 0x74, 0x8B);
        QColor fill(255, 255, 255, 178);
        QColor border(0xE2, 0xE8, 0xF0);
        double line = 0.5;
        if (look == Look::target) {
            label = kBlue;
            fill = kBlue;
            fill.setAlphaF(0.1f);
            border = kBlue;
            line = 1.5;
        } else if (look == Look::confirmed) {
            label = Qt::white;
            fill = kBlue;
            border = kBlue;
        }
        QPainterPath cap;
        cap.addRoundedRect(key.rect, keyRadius, keyRadius);
        p.fillPath(cap, fill);
        // Stroked inside the edge, so the line does not grow the cap.
        QPainterPath inner;
        inner.addRoundedRect(key.rect.adjusted(line / 2, line / 2, -line / 2, -line / 2), keyRadius - line / 2,
                             keyRadius - line / 2);
        p.setPen(QPen(border, line));
        p.setBrush(Qt::NoBrush);
        p.drawPath(inner);
        if (key.label.isEmpty()) continue;
        QFont font =
            widgetFont(graphemeCount(key.label) > 1 ? 9 : 11, look == Look::plain ? QFont::Medium : QFont::Bold);
        p.setFont(font);
        p.setPen(label);
        p.drawText(key.rect, Qt::AlignCenter, key.label);
    }
}

QString keyIDForHotkey(const QString& hotkey) {
    static const std::pair<const char*, const char*> lone[] = {
        {"L\u2303", "lctrl"},  {"R\u2303", "rctrl"},  {"L\u2325", "lalt"},   {"R\u2325", "ralt"}, {"L\u2318", "lsuper"},
        {"R\u2318", "rsuper"}, {"L\u21E7", "lshift"}, {"R\u21E7", "rshift"}, {"\u21EA", "caps"},
    };
    for (const auto& [name, id] : lone)
        if (hotkey == QString::fromUtf8(name)) return QString::fromLatin1(id);
    return {};
}

ArrowCallout::ArrowCallout(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* arrow = new QLabel(this);
    SymbolTable::whenRead(arrow, [arrow] {
        arrow->setPixmap(QPixmap::fromImage(SymbolTable::image(QStringLiteral("arrow.down.circle.fill"), 36, kBlue)));
    });
    arrow->setFixedSize(18, 18);
    arrow->setScaledContents(true);
    row->addWidget(arrow);
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("calloutText"));
    label->setFont(widgetFont(12, QFont::DemiBold));
    label->setStyleSheet(QStringLiteral("color: #334155;"));
    row->addWidget(label);
}

QString ArrowCallout::text() const { return findChild<QLabel*>(QStringLiteral("calloutText"))->text(); }

GuideKeyboardHero::GuideKeyboardHero(QString transcriptKey, QString screenshotKey, bool transcriptConfirmed,
                                     bool screenshotConfirmed, QWidget* parent)
    : QWidget(parent) {
    Loc& loc = Loc::shared();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);
    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* title = new QLabel(loc.t(QStringLiteral("gettingStarted.hotkeyHeroTitle")), this);
    title->setFont(widgetFont(20, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: #0F172A;"));
    auto* subtitle = new QLabel(loc.t(QStringLiteral("gettingStarted.hotkeyHeroSubtitle")), this);
    subtitle->setFont(widgetFont(13, QFont::Normal));
    subtitle->setStyleSheet(QStringLiteral("color: #64748B;"));
    subtitle->setWordWrap(true);
    header->addWidget(title);
    header->addWidget(subtitle);
    column->addLayout(header);
    keyboard_ = new KeyboardLayout(keyIDForHotkey(transcriptKey), keyIDForHotkey(screenshotKey), transcriptConfirmed,
                                   screenshotConfirmed, this);
    column->addWidget(keyboard_);
    auto* callouts = new QHBoxLayout;
    // The hotkey is named even when it marks no key.
    auto* voice = new ArrowCallout(loc.t(QStringLiteral("gettingStarted.hotkeyHeroVoiceArrow"))
                                       .replace(QStringLiteral("%@"), hotkeyLabel(transcriptKey)),
                                   this);
    voice->setObjectName(QStringLiteral("voiceCallout"));
    auto* shot = new ArrowCallout(loc.t(QStringLiteral("gettingStarted.hotkeyHeroScreenshotArrow"))
                                      .replace(QStringLiteral("%@"), hotkeyLabel(screenshotKey)),
                                  this);
    shot->setObjectName(QStringLiteral("screenshotCallout"));
    callouts->addWidget(voice);
    callouts->addStretch();
    callouts->addWidget(shot);
    column->addLayout(callouts);
}

void GuideKeyboardHero::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 28, 28);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor::fromRgbF(0.95f, 0.97f, 1.0f));
    gradient.setColorAt(1, Qt::white);
    p.fillPath(shape, gradient);
    p.setPen(QPen(QColor(0xF1, 0xF5, 0xF9), 1));
    p.drawPath(shape);
}

} // namespace ostrel
