#include "ui/guide/PromptBuilderWalkthroughCards.h"

#include "foundation/Loc.h"
#include "hotkeys/HotkeyLabels.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <array>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

QLabel* plainLabel(const QString& text, double points, QFont::Weight weight, const QColor& colour, QWidget* parent,
                   bool wraps = false) {
    QLabel* l = mainwindow::label(text, points, weight, colour, parent);
    // Texts such as the code badge "</>" must never be read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wraps);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (wraps) {
        // Height follows the width it is given, never less than its lines.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        l->setSizePolicy(policy);
    }
    return l;
}

// A soft shadow under a rounded shape: a few widening rings of low opacity.
void paintSoftShadow(QPainter& p, const QRectF& shape, double radius, const QColor& colour, double blur,
                     double offsetY) {
    const int rings = 4;
    for (int i = rings; i >= 1; --i) {
        const double grow = blur * i / rings / 2;
        QColor c = colour;
        c.setAlphaF(colour.alphaF() / rings);
        p.fillPath(roundedPath(shape.translated(0, offsetY).adjusted(-grow, -grow, grow, grow), radius + grow), c);
    }
}

// The order and the names a PC shortcut gives its modifiers (Ctrl+Alt+Shift+Super).
const std::array<QString, 4> kBadgeOrder = {u"\u2303"_s, u"\u2325"_s, u"\u21E7"_s, u"\u2318"_s};

QString modifierWord(const QString& glyph) { return keyCapLabel(glyph); }

bool isModifierGlyph(QChar c) { return c == u'\u2318' || c == u'\u2303' || c == u'\u2325' || c == u'\u21E7'; }

} // namespace

QString walkthroughText(const char* english, const char* chinese) {
    return Loc::shared().language.get() == u"简体中文"_s ? QString::fromUtf8(chinese) : QString::fromUtf8(english);
}

// MARK: - Info card

namespace {
// Room the card's shadow takes inside its own bounds.
constexpr double kShadowSide = 4;
constexpr double kShadowBottom = 10;
} // namespace

PromptBuilderInfoCard::PromptBuilderInfoCard(const QString& title, const QString& detail, QWidget* content,
                                             QWidget* parent)
    : QWidget(parent), content_(content) {
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(20 + kShadowSide, 20, 20 + kShadowSide, 20 + kShadowBottom);
    body->setSpacing(18);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    title_ = plainLabel(title, 18, QFont::Bold, Palette::slate900(), this, true);
    detail_ = plainLabel(detail, 13, QFont::Normal, Palette::slate500(), this, true);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    body->addLayout(texts);
    if (content_) {
        content_->setParent(this);
        body->addWidget(content_);
    }
    body->addStretch(1);
}

QString PromptBuilderInfoCard::title() const { return title_->text(); }
QString PromptBuilderInfoCard::detail() const { return detail_->text(); }

void PromptBuilderInfoCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(kShadowSide, 0.5, -kShadowSide, -kShadowBottom);
    paintSoftShadow(p, card, 22, QColor(0, 0, 0, 10), 8, 3);
    paintShape(p, roundedPath(card, 22), Qt::white, Palette::slate100(), 1);
}

// MARK: - Mini notice and action list

namespace {

// The notice's blue dot, 4 points below the text's top so it sits level with the first line.
class NoticeDot : public QWidget {
public:
    explicit NoticeDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 12); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::accentBlue());
        p.drawEllipse(QRectF(0, 4, 8, 8));
    }
};

} // namespace

PromptBuilderMiniNotice::PromptBuilderMiniNotice(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new NoticeDot(this), 0, Qt::AlignTop);
    text_ = plainLabel(text, 12, QFont::Medium, Palette::slate600(), this, true);
    row->addWidget(text_, 1, Qt::AlignTop);
}

QString PromptBuilderMiniNotice::text() const { return text_->text(); }

namespace {

class ActionTile : public QWidget {
public:
    ActionTile(QString icon, QWidget* parent) : QWidget(parent), icon_(std::move(icon)) { setFixedSize(38, 38); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(roundedPath(QRectF(rect()), 10), Palette::slate50());
        SymbolTable::paint(p, icon_, 15, QRectF(rect()), Palette::accentBlue());
    }

private:
    QString icon_;
};

} // namespace

PromptBuilderActionList::PromptBuilderActionList(QList<PromptBuilderActionRow> rows, QWidget* parent)
    : QWidget(parent), rows_(std::move(rows)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    for (const PromptBuilderActionRow& row : rows_) {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        line->addWidget(new ActionTile(row.icon, this), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(plainLabel(row.title, 13, QFont::Bold, Palette::slate900(), this, true));
        texts->addWidget(plainLabel(row.body, 12, QFont::Normal, Palette::slate500(), this, true));
        line->addLayout(texts, 1);
        column->addLayout(line);
    }
}

// MARK: - Hotkey badge

namespace {

struct BadgeMetrics {
    QFont glyphFont;
    QFont titleFont;
    double spacing;
    double padX;
    double padY;
};

BadgeMetrics badgeMetrics(bool compact) {
    return {widgetFont(compact ? 14 : 13, QFont::Bold), widgetFont(compact ? 15 : 13, QFont::Bold), compact ? 0.0 : 6.0,
            compact ? 12.0 : 10.0, compact ? 8.0 : 7.0};
}

} // namespace

PromptBuilderHotkeyBadge::PromptBuilderHotkeyBadge(QString title, std::optional<QString> symbol, bool compact,
                                                   bool hideTitle, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), symbol_(std::move(symbol)), compact_(compact), hideTitle_(hideTitle) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString PromptBuilderHotkeyBadge::shownText() const {
    QStringList parts;
    if (symbol_) parts << *symbol_;
    if (!hideTitle_) parts << title_;
    return parts.join(u' ');
}

QSize PromptBuilderHotkeyBadge::sizeHint() const {
    const BadgeMetrics m = badgeMetrics(compact_);
    double width = 0;
    double height = 0;
    if (symbol_) {
        const QFontMetricsF fm(m.glyphFont);
        width += fm.horizontalAdvance(*symbol_);
        height = std::max(height, fm.height());
    }
    if (!hideTitle_) {
        const QFontMetricsF fm(m.titleFont);
        if (symbol_) width += m.spacing;
        width += fm.horizontalAdvance(title_);
        height = std::max(height, fm.height());
    }
    return QSize(qCeil(width + 2 * m.padX), qCeil(height + 2 * m.padY));
}

void PromptBuilderHotkeyBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(capsulePath(QRectF(rect())), Palette::accentBlue());
    const BadgeMetrics m = badgeMetrics(compact_);
    p.setPen(Qt::white);
    double x = m.padX;
    if (symbol_) {
        p.setFont(m.glyphFont);
        const double w = QFontMetricsF(m.glyphFont).horizontalAdvance(*symbol_);
        p.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, *symbol_);
        x += w + m.spacing;
    }
    if (!hideTitle_) {
        p.setFont(m.titleFont);
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, title_);
    }
}

// MARK: - Keyboard diagram

PromptBuilderKeyboardKey::PromptBuilderKeyboardKey(QString label, double width, std::optional<QString> symbol,
                                                   bool isActive, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), width_(width), symbol_(std::move(symbol)), isActive_(isActive) {
    setFixedSize(qRound(width_), 38);
}

QSize PromptBuilderKeyboardKey::sizeHint() const { return QSize(qRound(width_), 38); }

void PromptBuilderKeyboardKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    if (isActive_) paintSoftShadow(p, face, 10, Palette::accentBlue(0.18), 4, 1);
    paintShape(p, roundedPath(face, 10), isActive_ ? Palette::accentBlue() : QColor(Qt::white),
               isActive_ ? Palette::accentBlue() : Palette::slate200(), 1);
    const QColor ink = isActive_ ? QColor(Qt::white) : Palette::slate500();
    p.setPen(ink);
    if (!symbol_) {
        p.setFont(widgetFont(13, QFont::Bold));
        p.drawText(face, Qt::AlignCenter, label_.toUpper());
        return;
    }
    const QString icon = *symbol_ == u"\u21E7" ? u"shift.fill"_s : u"arrow.turn.down.left"_s;
    const QFont caption = widgetFont(8, QFont::Bold);
    const double captionHeight = QFontMetricsF(caption).height();
    const double top = face.center().y() - (12 + 2 + captionHeight) / 2;
    SymbolTable::paint(p, icon, 10, QRectF(face.left(), top, face.width(), 12), ink);
    p.setFont(caption);
    p.drawText(QRectF(face.left(), top + 14, face.width(), captionHeight), Qt::AlignCenter, label_.toUpper());
}

PromptBuilderKeyboardDiagram::PromptBuilderKeyboardDiagram(const QSet<QString>& highlightedModifiers,
                                                           const QString& highlightedKey, QWidget* parent)
    : QWidget(parent) {
    struct Cap {
        const char16_t* label;
        double width;
        bool shift = false;
        enum class Lights { never, key, modifier } lights = Lights::never;
        const char16_t* glyph = u""; // the stored hotkeys' glyph of a modifier cap
    };
    using L = Cap::Lights;
    const QList<QList<Cap>> rows = {
        {{u"`", 42},
         {u"1", 42, false, L::key},
         {u"2", 42, false, L::key},
         {u"3", 42, false, L::key},
         {u"4", 42, false, L::key}},
        {{u"tab", 72}, {u"Q", 42}, {u"W", 42}, {u"E", 42}, {u"R", 42}},
        {{u"caps", 88}, {u"A", 42}, {u"S", 42}, {u"D", 42}},
        {{u"shift", 88, true}, {u"Z", 42}, {u"X", 42}, {u"C", 42}},
        {{u"Ctrl", 58, false, L::modifier, u"\u2303"},
         {u"Super", 62, false, L::modifier, u"\u2318"},
         {u"Alt", 58, false, L::modifier, u"\u2325"}},
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    for (const QList<Cap>& row : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        for (const Cap& cap : row) {
            const QString label = QString::fromUtf16(cap.label);
            const bool lit =
                (cap.lights == L::key && highlightedKey == label) ||
                (cap.lights == L::modifier && highlightedModifiers.contains(QString::fromUtf16(cap.glyph)));
            auto* key = new PromptBuilderKeyboardKey(
                label, cap.width, cap.shift ? std::optional<QString>(u"\u21E7"_s) : std::nullopt, lit, this);
            keys_.append(key);
            line->addWidget(key);
        }
        line->addStretch(1);
        column->addLayout(line);
    }
}

QStringList PromptBuilderKeyboardDiagram::activeLabels() const {
    QStringList lit;
    for (const PromptBuilderKeyboardKey* key : keys_)
        if (key->isActive()) lit << key->label();
    return lit;
}

void PromptBuilderKeyboardDiagram::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The panel is as wide as its widest row plus the padding, not the width offered.
    int right = 0;
    for (const PromptBuilderKeyboardKey* key : keys_) right = std::max(right, key->geometry().right() + 1);
    p.fillPath(roundedPath(QRectF(0, 0, right + 16, height()), 18), Palette::slate50());
}

// MARK: - Hotkey panel

QSet<QString> PromptBuilderHotkeyPanel::modifierGlyphs(const QString& hotkey) {
    QString compact = hotkey;
    compact.remove(u' ');
    QSet<QString> glyphs;
    for (const QString& glyph : {u"\u2318"_s, u"\u2303"_s, u"\u2325"_s, u"\u21E7"_s})
        if (compact.contains(glyph)) glyphs.insert(glyph);
    return glyphs;
}

QString PromptBuilderHotkeyPanel::keyName(const QString& hotkey) {
    QString rest;
    for (qsizetype i = 0; i < hotkey.size(); ++i) {
        const QChar c = hotkey.at(i);
        if (c == u' ' || isModifierGlyph(c)) continue;
        // A side mark belongs to the glyph after it (blanks between them do not count).
        if (c == u'L' || c == u'R') {
            qsizetype next = i + 1;
            while (next < hotkey.size() && hotkey.at(next) == u' ') ++next;
            if (next < hotkey.size() && isModifierGlyph(hotkey.at(next))) continue;
        }
        rest.append(c);
    }
    return rest.isEmpty() ? u"2"_s : keyCapLabel(rest).toUpper();
}

PromptBuilderHotkeyPanel::PromptBuilderHotkeyPanel(const QString& hotkey, const QString& startLine,
                                                   const QString& finishLine, QWidget* parent)
    : QWidget(parent), hotkey_(hotkey), startLine_(startLine), finishLine_(finishLine) {
    const QSet<QString> glyphs = modifierGlyphs(hotkey);
    const QString key = keyName(hotkey);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    diagram_ = new PromptBuilderKeyboardDiagram(glyphs, key, this);
    column->addWidget(diagram_);

    auto* sentence = new QHBoxLayout;
    sentence->setSpacing(8);
    const QString press = walkthroughText("Press", "按");
    const auto centred = [](QLabel* l) {
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return l;
    };
    sentence->addWidget(centred(plainLabel(press, 13, QFont::DemiBold, Palette::slate700(), this)));
    sentence_ << press;
    bool anyModifier = false;
    for (const QString& glyph : kBadgeOrder) {
        if (!glyphs.contains(glyph)) continue;
        anyModifier = true;
        auto* badge = new PromptBuilderHotkeyBadge(modifierWord(glyph), std::nullopt, false, false, this);
        sentence->addWidget(badge);
        sentence_ << badge->shownText();
    }
    if (anyModifier) {
        sentence->addWidget(centred(plainLabel(u"+"_s, 14, QFont::Bold, Palette::slate500(), this)));
        sentence_ << u"+"_s;
    }
    auto* main = new PromptBuilderHotkeyBadge(key, std::nullopt, true, false, this);
    sentence->addWidget(main);
    sentence_ << main->shownText();
    const QString toStart = walkthroughText(" to start", " 开始");
    sentence->addWidget(centred(plainLabel(toStart, 13, QFont::DemiBold, Palette::slate700(), this, true)), 1);
    sentence_ << toStart;
    column->addLayout(sentence);

    column->addWidget(new PromptBuilderMiniNotice(startLine_, this));
    column->addWidget(new PromptBuilderMiniNotice(finishLine_, this));
}

QStringList PromptBuilderHotkeyPanel::sentence() const { return sentence_; }

// MARK: - Supported apps and file types

const QList<PromptBuilderAppSpec>& PromptBuilderAppSpec::supportedApps() {
    static const QList<PromptBuilderAppSpec> apps = {
        {u"com.google.Chrome"_s, u"globe"_s, u"Chrome"_s},
        {u"com.apple.Safari"_s, u"safari"_s, u"Safari"_s},
        {u"com.apple.Preview"_s, u"doc.richtext"_s, u"Preview"_s},
        {u"com.microsoft.VSCode"_s, u"chevron.left.forwardslash.chevron.right"_s, u"VS Code"_s},
        {u"com.apple.dt.Xcode"_s, u"hammer"_s, u"Xcode"_s},
        {u"com.microsoft.Word"_s, u"doc.text"_s, u"Word"_s},
        {u"com.apple.iWork.Pages"_s, u"doc.plaintext"_s, u"Pages"_s},
        {u"com.apple.TextEdit"_s, u"character.textbox"_s, u"TextEdit"_s},
        {u"com.apple.Terminal"_s, u"terminal"_s, u"Terminal"_s},
        {u"com.apple.Notes"_s, u"note.text"_s, u"Notes"_s},
        {u"com.microsoft.Excel"_s, u"tablecells"_s, u"Excel"_s},
    };
    return apps;
}

namespace {

constexpr int kTileIcon = 44;

// One grid cell: a 44-point rounded square over a one-line name.
void paintTile(QPainter& p, const QRect& bounds, const QString& name, const std::function<void(const QRectF&)>& icon) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square(bounds.center().x() - kTileIcon / 2.0 + 0.5, 0, kTileIcon, kTileIcon);
    icon(square);
    const QFont font = widgetFont(10, QFont::Medium);
    p.setFont(font);
    p.setPen(Palette::slate500());
    const QFontMetricsF fm(font);
    p.drawText(QRectF(0, kTileIcon + 6, bounds.width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop,
               fm.elidedText(name, Qt::ElideRight, bounds.width()));
}

QSize tileSize() {
    return QSize(kTileIcon + 16, kTileIcon + 6 + qCeil(QFontMetricsF(widgetFont(10, QFont::Medium)).height()));
}

class MoreTile : public QWidget {
public:
    MoreTile(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label)) {
        setMinimumWidth(10);
        setFixedHeight(tileSize().height());
    }
    QSize sizeHint() const override { return tileSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintTile(p, rect(), label_, [&p](const QRectF& square) {
            p.fillPath(roundedPath(square, 12), Palette::slate100());
            p.setFont(widgetFont(18, QFont::Bold));
            p.setPen(Palette::slate500());
            p.drawText(square, Qt::AlignCenter, u"..."_s);
        });
    }

private:
    QString label_;
};

} // namespace

PromptBuilderAppIconTile::PromptBuilderAppIconTile(PromptBuilderAppSpec spec, QWidget* parent)
    : QWidget(parent), spec_(std::move(spec)), icon_(installedAppIcon(spec_.bundleIdentifier)) {
    setMinimumWidth(10);
    setFixedHeight(tileSize().height());
    setToolTip(spec_.name);
}

QIcon PromptBuilderAppIconTile::installedAppIcon(const QString& bundleIdentifier) {
    Workspace& workspace = Platform::shared().workspace();
    if (!workspace.installedApplication(bundleIdentifier)) return {};
    return workspace.icon(bundleIdentifier);
}

QSize PromptBuilderAppIconTile::sizeHint() const { return tileSize(); }

void PromptBuilderAppIconTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintTile(p, rect(), spec_.name, [this, &p](const QRectF& square) {
        const QPainterPath shape = roundedPath(square, 12);
        if (!icon_.isNull()) {
            p.save();
            p.setClipPath(shape);
            const qreal dpr = devicePixelRatioF();
            p.drawPixmap(square, icon_.pixmap(QSize(64, 64), dpr), QRectF());
            p.restore();
            return;
        }
        p.fillPath(shape, Palette::slate100());
        SymbolTable::paint(p, spec_.fallbackSymbol, 18, square, Palette::accentBlue());
    });
}

PromptBuilderSupportedAppsGrid::PromptBuilderSupportedAppsGrid(const QList<PromptBuilderAppSpec>& apps, QWidget* parent)
    : QWidget(parent), moreLabel_(walkthroughText("& more", "更多")) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(12);
    constexpr int columns = 4;
    int cell = 0;
    for (const PromptBuilderAppSpec& app : apps) {
        auto* tile = new PromptBuilderAppIconTile(app, this);
        tiles_.append(tile);
        grid->addWidget(tile, cell / columns, cell % columns);
        ++cell;
    }
    grid->addWidget(new MoreTile(moreLabel_, this), cell / columns, cell % columns);
    for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
}

QString PromptBuilderSupportedAppsGrid::moreLabel() const { return moreLabel_; }

PromptBuilderFileTile::PromptBuilderFileTile(QString label, QString title, QString subtitle, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), title_(std::move(title)), subtitle_(std::move(subtitle)) {
    setMinimumWidth(10);
    setFixedHeight(84);
}

void PromptBuilderFileTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintShape(p, roundedPath(card, 12), Palette::slate50(), Palette::slate100(), 1);

    const QFont badgeFont = widgetFont(13, QFont::Black);
    const QFont titleFont = widgetFont(11, QFont::Bold);
    const QFont subtitleFont = widgetFont(9, QFont::Medium);
    const double inner = card.width() - 16;
    const QFontMetricsF subtitleMetrics(subtitleFont);
    const QRectF subtitleBounds =
        subtitleMetrics.boundingRect(QRectF(0, 0, inner, 1000), Qt::AlignHCenter | Qt::TextWordWrap, subtitle_);
    const double subtitleHeight = std::min(subtitleBounds.height(), 2 * subtitleMetrics.lineSpacing());
    const double titleHeight = QFontMetricsF(titleFont).height();
    const double total = 38 + 6 + titleHeight + 6 + subtitleHeight;
    double y = card.center().y() - total / 2;

    const QRectF badge(card.center().x() - 19, y, 38, 38);
    p.fillPath(roundedPath(badge, 10), Palette::slate100());
    p.setFont(badgeFont);
    p.setPen(Palette::slate800());
    p.drawText(badge, Qt::AlignCenter, label_);
    y += 38 + 6;
    p.setFont(titleFont);
    p.setPen(Palette::slate900());
    p.drawText(QRectF(card.left() + 8, y, inner, titleHeight), Qt::AlignHCenter | Qt::AlignTop,
               QFontMetricsF(titleFont).elidedText(title_, Qt::ElideRight, inner));
    y += titleHeight + 6;
    p.setFont(subtitleFont);
    p.setPen(Palette::slate500());
    p.save();
    // At most two lines; the rest is cut off with the card's fixed height.
    p.setClipRect(QRectF(card.left() + 8, y, inner, subtitleHeight));
    p.drawText(QRectF(card.left() + 8, y, inner, subtitleHeight + subtitleMetrics.lineSpacing()),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, subtitle_);
    p.restore();
}

QList<PromptBuilderFileTypeGrid::FileType> PromptBuilderFileTypeGrid::fileTypes() {
    return {
        {u"PDF"_s, walkthroughText("PDF", "PDF"), walkthroughText("Reports, papers", "报告、论文")},
        {u"DOC"_s, walkthroughText("Documents", "文档"), walkthroughText("Docs, notes", "文档、笔记")},
        {u"TXT"_s, walkthroughText("Text", "文本"), walkthroughText("Plain text", "纯文本")},
        {u"</>"_s, walkthroughText("Code", "代码"), walkthroughText("Source files", "源代码文件")},
        {u"IMG"_s, walkthroughText("Images", "图片"), walkthroughText("Screens, visuals", "截图、视觉素材")},
        {u"DIR"_s, walkthroughText("Folders", "文件夹"), walkthroughText("Projects, groups", "项目、分组")},
    };
}

PromptBuilderFileTypeGrid::PromptBuilderFileTypeGrid(QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(12);
    constexpr int columns = 3;
    int cell = 0;
    for (const FileType& type : fileTypes()) {
        auto* tile = new PromptBuilderFileTile(type.label, type.title, type.subtitle, this);
        tiles_.append(tile);
        grid->addWidget(tile, cell / columns, cell % columns);
        ++cell;
    }
    for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
}

} // namespace ostrel
