#include "ui/prompt/PromptWidgetView.h"

#include "backend/T4Strategy.h"
#include "foundation/Loc.h"
#include "runtime/AppPaths.h"
#include "ui/mainwindow/SidebarPage.h"
#include "ui/parts/ClockAnimation.h"
#include "ui/parts/FileIcons.h"
#include "ui/parts/NativeDragWrapper.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/prompt/DividerHandle.h"
#include "ui/prompt/PromptTextView.h"
#include "ui/prompt/RichPromptEditor.h"
#include "ui/prompt/SystemFileIcon.h"
#include "ui/prompt/WindowPicker.h"
#include "ui/widgets/WidgetPanel.h"
#include "ui/widgets/WidgetStyle.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace ostrel {

namespace {

QString t(const char* key) { return Loc::shared().t(QString::fromLatin1(key)); }

QString css(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

QLabel* makeLabel(const QString& text, double points, QFont::Weight weight, const QColor& colour, QWidget* parent,
                  bool italic = false) {
    auto* l = new QLabel(text, parent);
    QFont f = widgetFont(points, weight);
    f.setItalic(italic);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

void setLabelColour(QLabel* l, const QColor& colour) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
}

QFont tracked(QFont f, double spacing) {
    f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

QIcon symbolIcon(const QString& symbol, int points, const QColor& colour) {
    return SymbolTable::icon(symbol, points * 2, colour, 2);
}

// A flat button showing a symbol or a text in one colour.
QToolButton* flatButton(QWidget* parent, const QString& objectName) {
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0px; }"
                                    "QToolButton::menu-indicator { image: none; width: 0px; }"));
    return b;
}

QToolButton* textButton(QWidget* parent, const QString& objectName, const QString& text, const QColor& colour) {
    QToolButton* b = flatButton(parent, objectName);
    b->setText(text);
    b->setFont(widgetFont(14, QFont::Bold));
    b->setFixedSize(18, 18);
    b->setStyleSheet(b->styleSheet() + QStringLiteral("QToolButton { color: %1; }").arg(css(colour)));
    return b;
}

// The materials' icon: the source type's symbol, the file's own icon, or the emoji.
QLabel* materialIcon(const PromptMaterial& material, int size, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setFixedSize(size, size);
    icon->setAlignment(Qt::AlignCenter);
    struct Kind {
        const char* type;
        const char* symbol;
        unsigned rgb;
    };
    static const Kind kinds[] = {{"url", "globe", 0x4285f4},
                                 {"window", "macwindow", 0x6366f1},
                                 {"screen_region", "crop", 0x8b5cf6},
                                 {"selection", "text.cursor", 0xec4899}};
    for (const Kind& k : kinds)
        if (material.sourceType == QLatin1String(k.type)) {
            icon->setPixmap(symbolIcon(QString::fromLatin1(k.symbol), int(size * 0.8), QColor::fromRgb(k.rgb))
                                .pixmap(int(size * 0.8), int(size * 0.8)));
            return icon;
        }
    if (material.fileURL && material.fileURL->isLocalFile()) {
        icon->setPixmap(fileIcon(material.fileURL->toLocalFile()).pixmap(size, size));
        return icon;
    }
    icon->setText(material.emoji);
    icon->setFont(widgetFont(size * 0.7, QFont::Normal));
    return icon;
}

} // namespace

// ---- the two action buttons ------------------------------------------------------------------------

class PromptActionButton : public QAbstractButton {
public:
    enum class Kind { regenerate, main };
    PromptActionButton(Kind kind, QWidget* parent)
        : QAbstractButton(parent), kind_(kind), ticker_(this, [this] { update(); }) {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(int(PromptPanelState::btnH));
    }
    void setFace(QString symbol, QString title, bool busy, bool dimmed) {
        symbol_ = std::move(symbol);
        setText(std::move(title));
        if (busy && !busy_) spinStart_ = Clock::shared().uptime();
        busy_ = busy;
        dimmed_ = dimmed;
        if (busy_)
            ticker_.start();
        else
            ticker_.stop();
        if (kind_ == Kind::main) {
            setFixedWidth(140);
        } else {
            const double w =
                12 + 12 + 4 + QFontMetricsF(widgetFont(11, QFont::DemiBold)).horizontalAdvance(text()) + 12;
            setFixedWidth(int(std::ceil(w)));
        }
        update();
    }
    bool busy() const { return busy_; }
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape = roundedPath(r, 10);
        const QColor accent = Palette::accentBlue();
        QColor fore;
        double iconSize = 12;
        QFont font;
        int spacing = 4;
        if (kind_ == Kind::main) {
            p.fillPath(shape, Palette::accentBlue(dimmed_ ? 0.6 : 1.0));
            fore = Qt::white;
            iconSize = 14;
            font = widgetFont(13, QFont::Bold);
            spacing = 6;
        } else {
            p.fillPath(shape, Qt::white);
            p.setPen(QPen(Palette::accentBlue(busy_ ? 0.3 : 0.5), 1));
            p.drawPath(shape);
            fore = busy_ ? Palette::accentBlue(0.4) : accent;
            font = widgetFont(11, QFont::DemiBold);
        }
        const double textW = QFontMetricsF(font).horizontalAdvance(text());
        const double total = iconSize + spacing + textW;
        const double x0 = (width() - total) / 2;
        const QRectF iconBox(x0, (height() - iconSize) / 2, iconSize, iconSize);
        if (busy_) {
            // Three quarters of a ring turning once every 0.8 s.
            p.save();
            p.translate(iconBox.center());
            p.rotate(360.0 * repeatingFraction(spinStart_, 0.8, false));
            p.setPen(QPen(fore, 1.5, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            const double r = iconBox.width() / 2 - 1.5;
            p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 90 * 16, 270 * 16);
            p.restore();
        } else {
            SymbolTable::paint(p, symbol_, kind_ == Kind::main ? 13 : 11, iconBox, fore);
        }
        p.setFont(font);
        p.setPen(fore);
        p.drawText(QRectF(iconBox.right() + spacing, 0, textW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    Kind kind_;
    QString symbol_;
    bool busy_ = false;
    bool dimmed_ = false;
    Clock::Duration spinStart_{};
    FrameTicker ticker_;
};

namespace {

// The face of the target menu: the target's label, then the up-down chevron.
class TargetMenuFace : public QToolButton {
public:
    explicit TargetMenuFace(QWidget* parent) : QToolButton(parent) {
        setObjectName(QStringLiteral("targetMenu"));
        setCursor(Qt::PointingHandCursor);
        setPopupMode(QToolButton::InstantPopup);
        setFont(widgetFont(12, QFont::DemiBold));
        setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    }
    QSize sizeHint() const override {
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, 180);
        return QSize(std::min(200, fontMetrics().horizontalAdvance(shown) + 4 + 8 + 6), fontMetrics().height() + 2);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width() - 14);
        const int textWidth = fontMetrics().horizontalAdvance(shown);
        p.setFont(font());
        p.setPen(Palette::slate700());
        p.drawText(QRect(0, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
        SymbolTable::paint(p, QStringLiteral("chevron.up.chevron.down"), 8,
                           QRectF(textWidth + 4, (height() - 8) / 2.0, 8, 8), Palette::slate400());
    }
};

// A widget painting a rounded rectangle behind its children.
class RoundedBox : public QWidget {
public:
    RoundedBox(QColor fill, QColor border, double radius, QWidget* parent)
        : QWidget(parent), fill_(std::move(fill)), border_(std::move(border)), radius_(radius) {}
    void setColours(QColor fill, QColor border, double borderWidth = 1) {
        fill_ = std::move(fill);
        border_ = std::move(border);
        borderWidth_ = borderWidth;
        update();
    }
    // The bar of a selected-text row, 20 points in from the leading edge.
    void setLeadingBar(bool on) { leadingBar_ = on; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (radius_ > 0 || fill_.alpha() > 0) {
            const double inset = borderWidth_ / 2;
            QPainterPath shape = roundedPath(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_);
            p.fillPath(shape, fill_);
            if (border_.isValid() && border_.alpha() > 0) {
                p.setPen(QPen(border_, borderWidth_));
                p.drawPath(shape);
            }
        }
        if (leadingBar_) p.fillRect(QRectF(20, 0, 2, height()), Palette::accentBlue(0.3));
    }

private:
    QColor fill_;
    QColor border_;
    double radius_;
    double borderWidth_ = 1;
    bool leadingBar_ = false;
};

QWidget* rule(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, Palette::slate200(0.5));
    line->setPalette(pal);
    return line;
}

QColor levelColour(TargetStatusLevel level) {
    switch (level) {
    case TargetStatusLevel::ready:
        return QColor(0x10, 0xB9, 0x81);
    case TargetStatusLevel::setupNeeded:
        return QColor::fromRgb(WidgetColor::systemOrange);
    case TargetStatusLevel::windowNeeded:
        return QColor(0xEF, 0x44, 0x44);
    case TargetStatusLevel::manual:
        return QColor(0x94, 0xA3, 0xB8);
    }
    return QColor(0x94, 0xA3, 0xB8);
}

class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
    QColor colour;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(rect());
    }
};

} // namespace

// ---- the panel ---------------------------------------------------------------------------------------

namespace {
std::function<void(const MappedUserFacingError&)>& quotaErrorPresenter() {
    static std::function<void(const MappedUserFacingError&)> presenter;
    return presenter;
}
} // namespace

void PromptWidgetView::setQuotaErrorPresenter(std::function<void(const MappedUserFacingError&)> presenter) {
    quotaErrorPresenter() = std::move(presenter);
}

bool PromptWidgetView::hasQuotaErrorPresenter() { return bool(quotaErrorPresenter()); }

PromptWidgetView::PromptWidgetView(QString promptText, QList<PromptMaterial> initialMaterials, QUuid itemId,
                                   std::function<void()> onClose, PromptPanelState::Dependencies dependencies,
                                   PromptPanelActions::Services services, QWidget* parent)
    : QWidget(parent), state_(new PromptPanelState(std::move(promptText), std::move(initialMaterials), itemId,
                                                   std::move(onClose), std::move(dependencies), this)) {
    setObjectName(QStringLiteral("promptWidget"));
    setMinimumWidth(480);
    state_->chooseFiles = [this] { return runAddFilesPanel(this); };
    if (!services.showQuotaError)
        services.showQuotaError = [](const MappedUserFacingError& mapped) {
            if (quotaErrorPresenter()) {
                quotaErrorPresenter()(mapped);
                return;
            }
            WidgetWindowManager::shared().showErrorHint(
                ErrorPresentation{mapped, ErrorSurface::t4Refine, std::nullopt, std::nullopt, std::nullopt});
        };
    actions_ = PromptPanelActions::install(state_, std::move(services));

    steps_ = new QStackedLayout(this);
    steps_->setContentsMargins(1, 1, 1, 1);
    compose_ = buildComposeStep();
    steps_->addWidget(compose_);
    resultStep_ = buildResultStep();
    steps_->addWidget(resultStep_);

    toast_ = new QLabel(this);
    toast_->setObjectName(QStringLiteral("toast"));
    toast_->setFont(widgetFont(12, QFont::Medium));
    toast_->setStyleSheet(QStringLiteral("QLabel { color: white; background: #1E293B; border-radius: 12px;"
                                         " padding: 10px 16px; }"));
    toast_->setTextFormat(Qt::PlainText);
    toast_->hide();
    // Created last, so they lie above the steps and the toast, the picker on top.
    extensionHint_ = buildExtensionHint();
    picker_ = buildWindowPicker();

    connect(state_, &PromptPanelState::changed, this, [this] { refresh(); });
    connect(&Loc::shared(), &Loc::changed, this, [this] {
        targetMenuIdentity_.clear();
        refresh();
    });
    refresh();
}

PromptWidgetView::~PromptWidgetView() = default;

std::optional<QList<QUrl>> PromptWidgetView::runAddFilesPanel(QWidget* parent) {
    // The floating panel would stay above the dialog: it goes to the normal level while the
    // dialog is up, and back afterwards.
    WidgetPanel* panel = qobject_cast<WidgetPanel*>(QApplication::activeWindow());
    if (!panel)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* candidate = qobject_cast<WidgetPanel*>(w); candidate && candidate->isVisible()) {
                panel = candidate;
                break;
            }
    const int level = panel ? panel->level() : WidgetPanel::normalLevel;
    if (panel) panel->setLevel(WidgetPanel::normalLevel);
    const QList<QUrl> chosen =
        QFileDialog::getOpenFileUrls(parent, t("widget.addContextFiles"), QUrl(), QString(), nullptr);
    if (panel) {
        panel->setLevel(level);
        panel->show();
        panel->raise();
    }
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

QWidget* PromptWidgetView::buildComposeStep() {
    auto* step = new QWidget(this);
    step->setObjectName(QStringLiteral("composeStep"));
    auto* column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(rule(step));

    editorRow_ = new QWidget(step);
    editorRowLayout_ = new QVBoxLayout(editorRow_);
    editorRowLayout_->setContentsMargins(20, 12, 20, 16);
    editorRowLayout_->setSpacing(0);
    editorRowLayout_->addWidget(buildEditorArea());
    column->addWidget(editorRow_, 1);

    // Dragging the handle down grows the editor.
    auto* handle = new DividerHandle(step);
    handle->setObjectName(QStringLiteral("dividerHandle"));
    handle->editorHeight = [this] { return state_->editorHeight(); };
    handle->setEditorHeight = [this](double height) { state_->setEditorHeight(height); };
    auto* dividerRow = new QWidget(step);
    auto* dividerLayout = new QHBoxLayout(dividerRow);
    dividerLayout->setContentsMargins(20, 0, 20, 0);
    dividerLayout->addWidget(handle);
    divider_ = dividerRow;
    column->addWidget(dividerRow);

    materialsRow_ = new QWidget(step);
    materialsRow_->setObjectName(QStringLiteral("materialsRow"));
    auto* materialsLayout = new QVBoxLayout(materialsRow_);
    materialsLayout->setContentsMargins(20, 0, 20, 16);
    materialsLayout->addWidget(buildMaterialsSection());
    column->addWidget(materialsRow_, 1);

    column->addWidget(rule(step));
    column->addWidget(buildBottomBar());
    return step;
}

QWidget* PromptWidgetView::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("composeHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(8);
    auto* icon = new QLabel(header);
    icon->setPixmap(symbolIcon(QStringLiteral("square.and.pencil"), 16, Palette::accentBlue()).pixmap(16, 16));
    row->addWidget(icon);
    auto* title = makeLabel(t("widget.promptBuilder"), 15, QFont::DemiBold, Palette::slate800(), header);
    title->setObjectName(QStringLiteral("title"));
    row->addWidget(title);
    row->addStretch(1);
    QToolButton* close = flatButton(header, QStringLiteral("close"));
    close->setIcon(symbolIcon(QStringLiteral("xmark"), 16, Palette::slate300()));
    close->setIconSize(QSize(16, 16));
    close->setFixedSize(28, 28);
    connect(close, &QToolButton::clicked, this, [this] { state_->closePanel(); });
    row->addWidget(close);
    return header;
}

QWidget* PromptWidgetView::buildEditorArea() {
    auto* area = new QWidget(this);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* frame = new RoundedBox(QColor(255, 255, 255, 77), Palette::slate200(0.8), 10, area);
    frame->setObjectName(QStringLiteral("editorFrame"));
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(6, 6, 6, 6);
    editor_ = new RichPromptEditor(frame);
    editor_->textView()->setObjectName(QStringLiteral("promptEditor"));
    frameLayout->addWidget(editor_);
    frame->setMinimumHeight(int(PromptPanelState::minEditorHeight));
    column->addWidget(frame, 1);

    editor_->onFileDrop = [this](const QList<QUrl>& urls) { state_->addFiles(urls); };
    editor_->onURLPaste = [this](const QUrl& url) { state_->addURL(url); };
    editor_->onPasteToast = [this](const QString& message) { state_->showToast(message, true); };
    connect(editor_, &RichPromptEditor::dropTargetedChanged, this, [this](bool on) { state_->setDropTargeted(on); });
    connect(editor_, &RichPromptEditor::textEdited, this, [this](const QString& text) { state_->setText(text); });

    auto* addRow = new QWidget(area);
    auto* addLayout = new QHBoxLayout(addRow);
    addLayout->setContentsMargins(0, 14, 0, 0);
    addLayout->setSpacing(8);
    auto* add = new QPushButton(addRow);
    add->setObjectName(QStringLiteral("addContext"));
    add->setCursor(Qt::PointingHandCursor);
    add->setIcon(symbolIcon(QStringLiteral("plus"), 12, Palette::slate600()));
    add->setText(t("widget.addContext"));
    add->setFont(widgetFont(12, QFont::Medium));
    add->setStyleSheet(QStringLiteral("QPushButton { color: #475569; background: %1; border: 1px solid %2;"
                                      " border-radius: 13px; padding: 6px 12px; }")
                           .arg(css(Palette::slate100(0.6)), css(Palette::slate200(0.6))));
    connect(add, &QPushButton::clicked, this, [this] { state_->openAddFilesPanel(); });
    addLayout->addWidget(add);
    dropHint_ = makeLabel(t("widget.dragDropHint"), 12, QFont::Normal, Palette::slate400(), addRow, true);
    dropHint_->setObjectName(QStringLiteral("dropHint"));
    addLayout->addWidget(dropHint_);
    addLayout->addStretch(1);
    column->addWidget(addRow);
    return area;
}

QWidget* PromptWidgetView::buildMaterialsSection() {
    auto* section = new RoundedBox(Palette::slate50(0.5), Palette::slate200(0.7), 10, this);
    section->setObjectName(QStringLiteral("materialsSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(section);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 10, 16, 10);
    auto* caption = makeLabel(t("widget.attachedMaterials"), 10, QFont::Bold, Palette::slate500(), header);
    caption->setObjectName(QStringLiteral("materialsCaption"));
    caption->setFont(tracked(caption->font(), 1));
    headerRow->addWidget(caption);
    headerRow->addStretch(1);
    materialsCount_ = makeLabel(QString(), 10, QFont::Normal, Palette::slate400(), header);
    materialsCount_->setObjectName(QStringLiteral("materialsCount"));
    headerRow->addWidget(materialsCount_);
    column->addWidget(header);
    column->addWidget(rule(section));

    auto* scroll = new QScrollArea(section);
    scroll->setObjectName(QStringLiteral("materialsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* list = new QWidget(scroll);
    materialsList_ = new QVBoxLayout(list);
    materialsList_->setContentsMargins(12, 12, 12, 12);
    materialsList_->setSpacing(6);
    materialsList_->addStretch(1);
    scroll->setWidget(list);
    scroll->setMinimumHeight(int(PromptPanelState::minMaterialsHeight));
    column->addWidget(scroll, 1);
    return section;
}

QWidget* PromptWidgetView::buildMaterialRow(int index, const PromptMaterial& material) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("materialRow"));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* card = new RoundedBox(QColor(255, 255, 255, 214), Palette::slate200(0.8), 8, row);
    card->setObjectName(QStringLiteral("materialCard"));
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(12, 10, 12, 10);
    cardRow->setSpacing(8);
    cardRow->addWidget(materialIcon(material, 18, card));
    QToolButton* name = flatButton(card, QStringLiteral("materialName"));
    name->setText(material.name);
    name->setFont(widgetFont(12, QFont::Medium));
    name->setStyleSheet(name->styleSheet() + QStringLiteral("QToolButton { color: #334155; }"));
    name->setToolTip(t("widget.clickToOpen"));
    connect(name, &QToolButton::clicked, this, [this, material] { state_->openMaterial(material); });
    cardRow->addWidget(name);
    cardRow->addStretch(1);

    QToolButton* strategy = flatButton(card, QStringLiteral("strategyMenu"));
    strategy->setText(t4strategy::displayName(material.strategy) + QStringLiteral(" ▾"));
    strategy->setFont(widgetFont(10, QFont::DemiBold));
    strategy->setStyleSheet(strategy->styleSheet() + QStringLiteral("QToolButton { color: #475569; }"));
    strategy->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(strategy);
    for (T4Strategy option : material.strategies) {
        QAction* action = menu->addAction(t4strategy::displayName(option));
        action->setCheckable(true);
        action->setChecked(option == material.strategy);
        connect(action, &QAction::triggered, this, [this, option, index] { state_->setStrategy(option, index); });
    }
    strategy->setMenu(menu);
    cardRow->addSpacing(2);
    cardRow->addWidget(strategy);

    QToolButton* insert = flatButton(card, QStringLiteral("insertReference"));
    insert->setIcon(symbolIcon(QStringLiteral("plus.square"), 12, Palette::accentBlue(0.7)));
    insert->setIconSize(QSize(12, 12));
    insert->setToolTip(t("widget.insertReference"));
    connect(insert, &QToolButton::clicked, this, [this, material] { state_->insertReference(material); });
    cardRow->addWidget(insert);

    QToolButton* remove = textButton(card, QStringLiteral("removeMaterial"), QStringLiteral("×"), Palette::slate400());
    remove->setToolTip(t("widget.removeMaterial"));
    connect(remove, &QToolButton::clicked, this, [this, material] { state_->removeMaterial(material); });
    cardRow->addWidget(remove);
    column->addWidget(card);

    if (material.selectedTextFull)
        for (int i = 0; i < material.selectedTextFull->size(); ++i)
            column->addWidget(buildSelectedTextRow(material.selectedTextFull->at(i), i, material, index));
    return row;
}

QWidget* PromptWidgetView::buildSelectedTextRow(const QString& selection, int selectionIndex,
                                                const PromptMaterial& material, int materialIndex) {
    auto* row = new RoundedBox(Qt::transparent, QColor(), 0, nullptr);
    row->setObjectName(QStringLiteral("selectedTextRow"));
    row->setLeadingBar(true);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(28, 6, 12, 6);
    layout->setSpacing(6);
    layout->addWidget(makeLabel(QStringLiteral("\u2702\uFE0F"), 11, QFont::Normal, Palette::slate500(), row));
    QToolButton* quote = flatButton(row, QStringLiteral("selectionQuote"));
    quote->setText(PromptPanelState::selectionRowQuote(selection));
    quote->setFont(widgetFont(11, QFont::Normal));
    quote->setStyleSheet(quote->styleSheet() + QStringLiteral("QToolButton { color: #64748B; }"));
    connect(quote, &QToolButton::clicked, this,
            [this, selection, material] { state_->showSelectedTextPreview(selection, material); });
    layout->addWidget(quote);
    const int lines = PromptPanelState::selectionLineCount(selection);
    auto* count = makeLabel(QStringLiteral("(~") + QString::number(lines) + QLatin1Char(' ') +
                                (lines == 1 ? t("widget.line") : t("widget.lines")) + QLatin1Char(')'),
                            10, QFont::Normal, Palette::slate400(), row);
    count->setObjectName(QStringLiteral("selectionLines"));
    layout->addWidget(count);
    layout->addStretch(1);
    QToolButton* insert =
        textButton(row, QStringLiteral("insertSelectedText"), QStringLiteral("+"), Palette::accentBlue());
    insert->setToolTip(t("widget.insertSelectedText"));
    connect(insert, &QToolButton::clicked, this,
            [this, material, selectionIndex] { state_->insertSelectedTextChip(material, selectionIndex); });
    layout->addWidget(insert);
    QToolButton* exclude =
        textButton(row, QStringLiteral("excludeSelectedText"), QStringLiteral("×"), Palette::slate400());
    exclude->setToolTip(t("widget.exclude"));
    connect(exclude, &QToolButton::clicked, this,
            [this, materialIndex, selectionIndex] { state_->excludeSelectedText(materialIndex, selectionIndex); });
    layout->addWidget(exclude);
    return row;
}

QWidget* PromptWidgetView::buildBottomBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("composeBottomBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(0);

    auto* targetColumn = new QWidget(bar);
    targetColumn->setObjectName(QStringLiteral("targetColumn"));
    targetColumn->setFixedWidth(200);
    auto* column = new QVBoxLayout(targetColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(5);
    auto* caption = makeLabel(t("widget.target"), 9, QFont::Bold, Palette::slate400(), targetColumn);
    caption->setFont(tracked(caption->font(), 1));
    statusRow->addWidget(caption);
    auto* dot = new Dot(targetColumn);
    statusDot_ = dot;
    statusRow->addWidget(dot);
    statusText_ = makeLabel(QString(), 9, QFont::Medium, Palette::slate400(), targetColumn);
    statusText_->setObjectName(QStringLiteral("targetStatus"));
    statusText_->setTextFormat(Qt::PlainText);
    statusRow->addWidget(statusText_);
    statusRow->addStretch(1);
    column->addLayout(statusRow);

    targetMenu_ = new TargetMenuFace(targetColumn);
    column->addWidget(targetMenu_, 0, Qt::AlignLeft);

    windowButton_ = flatButton(targetColumn, QStringLiteral("targetWindow"));
    windowButton_->setFont(widgetFont(9, QFont::Normal));
    windowButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    windowButton_->setIconSize(QSize(10, 10));
    connect(windowButton_, &QToolButton::clicked, this, [this] { state_->openWindowPicker(); });
    column->addWidget(windowButton_, 0, Qt::AlignLeft);
    row->addWidget(targetColumn);
    row->addSpacing(12);
    row->addStretch(1);

    regenerate_ = new PromptActionButton(PromptActionButton::Kind::regenerate, bar);
    regenerate_->setObjectName(QStringLiteral("regenerate"));
    connect(regenerate_, &QAbstractButton::clicked, this, [this] { state_->regenerate(); });
    row->addWidget(regenerate_);
    row->addSpacing(8);
    action_ = new PromptActionButton(PromptActionButton::Kind::main, bar);
    action_->setObjectName(QStringLiteral("mainAction"));
    connect(action_, &QAbstractButton::clicked, this, [this] { state_->sendPrompt(); });
    row->addWidget(action_);
    return bar;
}

void PromptWidgetView::rebuildTargetMenu() {
    const QString identity = QStringLiteral("target_") + state_->selectedTarget().label + QLatin1Char('_') +
                             (state_->isOptimize() ? QStringLiteral("true") : QStringLiteral("false"));
    if (identity == targetMenuIdentity_) return;
    targetMenuIdentity_ = identity;
    targetMenu_->setText(state_->targetMenuLabelText());
    targetMenu_->updateGeometry();
    // The old menu may be the one whose entry is running now.
    if (QMenu* old = targetMenu_->menu()) old->deleteLater();
    auto* menu = new QMenu(targetMenu_);
    menu->setObjectName(QStringLiteral("targetMenuContent"));
    // One section per group, in catalogue order.
    QStringList groups;
    const QList<PromptTarget> targets = PromptTarget::all();
    for (const PromptTarget& target : targets)
        if (!groups.contains(target.group)) groups.append(target.group);
    for (const QString& group : groups) {
        menu->addSection(group);
        for (const PromptTarget& target : targets) {
            if (target.group != group) continue;
            const bool selected = target.label == state_->selectedTarget().label;
            QAction* action = menu->addAction(
                symbolIcon(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 12,
                           selected ? Palette::accentBlue() : Palette::slate400()),
                state_->targetMenuTitle(target));
            connect(action, &QAction::triggered, this, [this, target] { state_->selectTarget(target); });
        }
    }
    targetMenu_->setMenu(menu);
}

void PromptWidgetView::rebuildMaterials() {
    if (state_->materials() == shownMaterials_ && materialsShown_) return;
    materialsShown_ = true;
    shownMaterials_ = state_->materials();
    while (materialsList_->count() > 1) {
        QLayoutItem* item = materialsList_->takeAt(0);
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (int i = 0; i < shownMaterials_.size(); ++i)
        materialsList_->insertWidget(i, buildMaterialRow(i, shownMaterials_.at(i)));
    const qsizetype n = shownMaterials_.size();
    materialsCount_->setText(QString::number(n) + QLatin1Char(' ') +
                             (n == 1 ? t("widget.reference") : t("widget.references")));
}

void PromptWidgetView::refresh() {
    const PromptPanelState& s = *state_;
    steps_->setCurrentIndex(s.step() == 1 ? 0 : 1);
    editor_->setMaterials(s.materials());
    editor_->setText(s.text());

    const bool hasMaterials = !s.materials().isEmpty();
    editorRowLayout_->setContentsMargins(20, 12, 20, hasMaterials ? 8 : 16);
    auto* compose = static_cast<QVBoxLayout*>(compose_->layout());
    compose->setStretchFactor(editorRow_, hasMaterials ? 0 : 1);
    editor_->parentWidget()->setMaximumHeight(hasMaterials ? int(s.editorHeight()) : QWIDGETSIZE_MAX);
    divider_->setVisible(hasMaterials);
    materialsRow_->setVisible(hasMaterials);
    editorRow_->setAutoFillBackground(true);
    {
        QPalette pal = editorRow_->palette();
        pal.setColor(QPalette::Window, s.isDropTargeted() ? Palette::accentBlue(0.04) : QColor(255, 255, 255, 77));
        editorRow_->setPalette(pal);
    }
    static_cast<RoundedBox*>(editor_->parentWidget())
        ->setColours(QColor(255, 255, 255, 77), s.isDropTargeted() ? Palette::accentBlue() : Palette::slate200(0.8),
                     s.isDropTargeted() ? 2 : 1);
    setLabelColour(dropHint_, s.isDropTargeted() ? Palette::accentBlue() : Palette::slate400());
    rebuildMaterials();

    const auto [level, text] = s.targetStatus();
    static_cast<Dot*>(statusDot_)->colour = levelColour(level);
    statusDot_->update();
    statusText_->setText(text);
    setLabelColour(statusText_, levelColour(level));
    rebuildTargetMenu();

    const PromptTarget& target = s.selectedTarget();
    windowButton_->setVisible(PromptPanelState::hasTargetWindow(target));
    const bool web = target.mode == TargetMode::web;
    const bool chosen = s.selectedTargetInstance().has_value();
    const QColor chipColour = chosen ? Palette::accentBlue() : Palette::slate400();
    const QString symbol = web ? (chosen ? QStringLiteral("globe.badge.chevron.backward") : QStringLiteral("globe"))
                               : (chosen ? QStringLiteral("macwindow.badge.plus") : QStringLiteral("macwindow"));
    windowButton_->setIcon(symbolIcon(symbol, 10, chipColour));
    windowButton_->setText(s.targetWindowChipText());
    windowButton_->setToolButtonStyle(chosen ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    windowButton_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; color: %1; }").arg(css(chipColour)));
    windowButton_->setToolTip(s.targetWindowChipTooltip());

    regenerate_->setFace(QStringLiteral("arrow.counterclockwise"), t("widget.regeneratePrompt"), s.isRegenerating(),
                         false);
    // Invisible until a prompt was built, but keeping its place.
    regenerate_->setEnabled(s.regenerateEnabled());
    {
        QSizePolicy keep = regenerate_->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        regenerate_->setSizePolicy(keep);
        regenerate_->setVisible(s.hasGeneratedOnce());
    }
    action_->setFace(s.actionButtonIcon(), s.actionButtonTitle(), s.isBuildLoading(),
                     s.isBuildLoading() || s.isRegenerating());
    action_->setEnabled(s.actionEnabled());

    refreshResultStep();
    refreshWindowPicker();
    toast_->setText(s.toast());
    toast_->setVisible(!s.toast().isEmpty());
    placeToast();
    syncPreviewSheet();
    // Changes after the panel is on screen are laid out now, not on a later turn.
    if (isVisible()) QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// ---- the result step -----------------------------------------------------------------------------------

QWidget* PromptWidgetView::buildResultStep() {
    auto* step = new QWidget(this);
    step->setObjectName(QStringLiteral("resultStep"));
    auto* column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(step);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 12, 20, 12);
    headerRow->setSpacing(8);
    QToolButton* back = flatButton(header, QStringLiteral("back"));
    back->setIcon(symbolIcon(QStringLiteral("arrow.left"), 16, Palette::slate400()));
    back->setIconSize(QSize(16, 16));
    connect(back, &QToolButton::clicked, this, [this] { state_->backToCompose(); });
    headerRow->addWidget(back);
    headerRow->addWidget(makeLabel(t("widget.materialsReady"), 15, QFont::DemiBold, Palette::slate800(), header));
    headerRow->addWidget(makeLabel(t("widget.step2of2"), 10, QFont::Medium, Palette::slate400(), header));
    taskBadge_ = makeLabel(QString(), 9, QFont::DemiBold, Palette::accentBlue(), header);
    taskBadge_->setObjectName(QStringLiteral("taskBadge"));
    taskBadge_->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 7px; padding: 2px 6px; }")
                                  .arg(css(Palette::accentBlue(0.1))));
    headerRow->addWidget(taskBadge_);
    headerRow->addStretch(1);
    QToolButton* close = flatButton(header, QStringLiteral("closeResult"));
    close->setIcon(symbolIcon(QStringLiteral("xmark"), 16, Palette::slate300()));
    close->setIconSize(QSize(16, 16));
    connect(close, &QToolButton::clicked, this, [this] { state_->closePanel(false); });
    headerRow->addWidget(close);
    column->addWidget(header);
    column->addWidget(rule(step));

    auto* body = new QWidget(step);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(20, 16, 20, 20);
    bodyColumn->setSpacing(10);

    buildingCard_ = new RoundedBox(Palette::accentBlue(0.05), Palette::accentBlue(0.15), 8, body);
    buildingCard_->setObjectName(QStringLiteral("buildingCard"));
    auto* buildingRow = new QHBoxLayout(buildingCard_);
    buildingRow->setContentsMargins(14, 14, 14, 14);
    buildingRow->setSpacing(10);
    buildingText_ = makeLabel(QString(), 12, QFont::Normal, Palette::slate600(), buildingCard_);
    buildingRow->addWidget(buildingText_);
    buildingRow->addStretch(1);
    QToolButton* cancel = flatButton(buildingCard_, QStringLiteral("cancelBuild"));
    cancel->setText(t("widget.cancel"));
    cancel->setFont(widgetFont(12, QFont::Medium));
    cancel->setStyleSheet(cancel->styleSheet() + QStringLiteral("QToolButton { color: #64748B; }"));
    connect(cancel, &QToolButton::clicked, this, [this] { state_->cancelBuild(); });
    buildingRow->addWidget(cancel);
    bodyColumn->addWidget(buildingCard_);

    auto banner = [&](const QString& name, QLabel** message) {
        auto* box = new RoundedBox(QColor(0x10, 0xB9, 0x81, 13), QColor(0x10, 0xB9, 0x81, 38), 8, body);
        box->setObjectName(name);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(10);
        auto* icon = new QLabel(box);
        icon->setPixmap(
            symbolIcon(QStringLiteral("checkmark.circle.fill"), 16, QColor(0x10, 0xB9, 0x81)).pixmap(16, 16));
        row->addWidget(icon);
        *message = makeLabel(QString(), 12, QFont::Normal, Palette::slate600(), box);
        (*message)->setTextFormat(Qt::RichText);
        (*message)->setWordWrap(true);
        row->addWidget(*message, 1);
        return box;
    };
    copiedView_ = banner(QStringLiteral("copiedState"), &copiedMessage_);
    bodyColumn->addWidget(copiedView_);
    builtView_ = banner(QStringLiteral("builtState"), &builtMessage_);
    bodyColumn->addWidget(builtView_);

    auto* textHeader = new QHBoxLayout;
    auto* textCaption = makeLabel(t("widget.promptText"), 10, QFont::Bold, Palette::slate500(), body);
    textCaption->setFont(tracked(textCaption->font(), 1));
    textHeader->addWidget(textCaption);
    textHeader->addStretch(1);
    togglePrompt_ = flatButton(body, QStringLiteral("togglePrompt"));
    togglePrompt_->setFont(widgetFont(11, QFont::Medium));
    togglePrompt_->setStyleSheet(togglePrompt_->styleSheet() + QStringLiteral("QToolButton { color: #2D5BFF; }"));
    connect(togglePrompt_, &QToolButton::clicked, this,
            [this] { state_->setShowFullPrompt(!state_->showFullPrompt()); });
    textHeader->addWidget(togglePrompt_);
    QToolButton* copyAgain = flatButton(body, QStringLiteral("copyAgain"));
    copyAgain->setText(t("widget.copyAgain"));
    copyAgain->setFont(widgetFont(11, QFont::Medium));
    copyAgain->setStyleSheet(copyAgain->styleSheet() + QStringLiteral("QToolButton { color: #2D5BFF; }"));
    connect(copyAgain, &QToolButton::clicked, this, [this] {
        actions_->copyPromptToClipboard();
        state_->showToast(t("widget.promptCopiedToast"), true);
    });
    textHeader->addWidget(copyAgain);
    bodyColumn->addLayout(textHeader);
    promptPreview_ = makeLabel(QString(), 12, QFont::Normal, Palette::slate500(), body);
    promptPreview_->setObjectName(QStringLiteral("promptPreview"));
    promptPreview_->setTextFormat(Qt::PlainText);
    promptPreview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    promptPreview_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    bodyColumn->addWidget(promptPreview_);
    planHeader_ = new QWidget(body);
    planHeader_->setObjectName(QStringLiteral("attachmentPlan"));
    auto* planRow = new QHBoxLayout(planHeader_);
    planRow->setContentsMargins(0, 0, 0, 0);
    planRow->setSpacing(8);
    auto* planCaption = makeLabel(t("widget.attachmentsLabel"), 10, QFont::Bold, Palette::slate500(), planHeader_);
    planCaption->setFont(tracked(planCaption->font(), 1));
    planRow->addWidget(planCaption);
    planHint_ = makeLabel(QString(), 10, QFont::Normal, Palette::slate400(), planHeader_);
    planHint_->setObjectName(QStringLiteral("planHint"));
    planHint_->setTextFormat(Qt::PlainText);
    planRow->addWidget(planHint_);
    planRow->addStretch(1);
    bodyColumn->addWidget(planHeader_);
    filesHint_ = makeLabel(QString(), 10, QFont::Normal, Palette::slate400(), body);
    filesHint_->setObjectName(QStringLiteral("filesHint"));
    bodyColumn->addWidget(filesHint_);
    auto* grid = new QWidget(body);
    cardGrid_ = new QGridLayout(grid);
    cardGrid_->setContentsMargins(0, 0, 0, 0);
    cardGrid_->setHorizontalSpacing(12);
    cardGrid_->setVerticalSpacing(12);
    for (int c = 0; c < 3; ++c) cardGrid_->setColumnStretch(c, 1);
    bodyColumn->addWidget(grid);

    // What the backend wrote into the prompt instead of attaching it.
    inlinedSection_ = new QWidget(body);
    inlinedSection_->setObjectName(QStringLiteral("inlinedSection"));
    auto* inlinedColumn = new QVBoxLayout(inlinedSection_);
    inlinedColumn->setContentsMargins(0, 0, 0, 0);
    inlinedColumn->setSpacing(6);
    auto* inlinedHeader = new QHBoxLayout;
    inlinedHeader->setSpacing(6);
    auto* insertIcon = new QLabel(inlinedSection_);
    insertIcon->setPixmap(symbolIcon(QStringLiteral("text.insert"), 10, Palette::accentBlue(0.7)).pixmap(10, 10));
    inlinedHeader->addWidget(insertIcon);
    auto* inlinedCaption =
        makeLabel(t("widget.inlinedIntoPrompt"), 10, QFont::Bold, Palette::slate500(), inlinedSection_);
    inlinedCaption->setFont(tracked(inlinedCaption->font(), 1));
    inlinedHeader->addWidget(inlinedCaption);
    inlinedCount_ = makeLabel(QString(), 10, QFont::Normal, Palette::slate400(), inlinedSection_);
    inlinedCount_->setObjectName(QStringLiteral("inlinedCount"));
    inlinedHeader->addWidget(inlinedCount_);
    inlinedHeader->addStretch(1);
    inlinedColumn->addLayout(inlinedHeader);
    inlinedRows_ = new QVBoxLayout;
    inlinedRows_->setSpacing(6);
    inlinedColumn->addLayout(inlinedRows_);
    bodyColumn->addWidget(inlinedSection_);
    bodyColumn->addStretch(1);
    column->addWidget(body, 1);
    column->addWidget(rule(step));

    auto* footer = new QWidget(step);
    footer->setObjectName(QStringLiteral("resultFooter"));
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 12, 20, 12);
    footerRow->setSpacing(10);
    footerBuilding_ = makeLabel(QString(), 12, QFont::Normal, Palette::slate500(), footer);
    footerBuilding_->setTextFormat(Qt::RichText);
    footerRow->addWidget(footerBuilding_);
    footerTarget_ = new QWidget(footer);
    auto* targetColumn = new QVBoxLayout(footerTarget_);
    targetColumn->setContentsMargins(0, 0, 0, 0);
    targetColumn->setSpacing(2);
    auto* caption = makeLabel(t("widget.target"), 9, QFont::Bold, Palette::slate400(), footerTarget_);
    caption->setFont(tracked(caption->font(), 1));
    targetColumn->addWidget(caption);
    resultTargetMenu_ = flatButton(footerTarget_, QStringLiteral("resultTargetMenu"));
    resultTargetMenu_->setFont(widgetFont(12, QFont::DemiBold));
    resultTargetMenu_->setStyleSheet(resultTargetMenu_->styleSheet() +
                                     QStringLiteral("QToolButton { color: #334155; }"));
    resultTargetMenu_->setPopupMode(QToolButton::InstantPopup);
    resultTargetMenu_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    {
        QPixmap dot(16, 16);
        dot.fill(Qt::transparent);
        QPainter p(&dot);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x10, 0xB9, 0x81));
        p.drawEllipse(QRectF(4, 4, 8, 8));
        p.end();
        resultTargetMenu_->setIcon(QIcon(dot));
    }
    targetColumn->addWidget(resultTargetMenu_, 0, Qt::AlignLeft);
    footerRow->addWidget(footerTarget_);
    footerRow->addStretch(1);

    resultButtons_ = new QWidget(footer);
    auto* buttons = new QHBoxLayout(resultButtons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    auto secondary = [&](const QString& name, const char* symbol, const char* key) {
        auto* b = new QPushButton(resultButtons_);
        b->setObjectName(name);
        b->setCursor(Qt::PointingHandCursor);
        b->setIcon(symbolIcon(QString::fromLatin1(symbol), 12, Palette::slate600()));
        b->setText(t(key));
        b->setFont(widgetFont(12, QFont::Medium));
        b->setStyleSheet(QStringLiteral("QPushButton { color: #475569; background: %1; border: 1px solid %2;"
                                        " border-radius: 8px; padding: 8px 12px; }")
                             .arg(css(Palette::slate100(0.6)), css(Palette::slate200(0.6))));
        buttons->addWidget(b);
        return b;
    };
    connect(secondary(QStringLiteral("discardResult"), "arrow.counterclockwise", "widget.regeneratePrompt"),
            &QPushButton::clicked, this, [this] { state_->discardBuildResult(); });
    connect(secondary(QStringLiteral("copyResult"), "doc.on.doc", "widget.copyPrompt"), &QPushButton::clicked, this,
            [this] {
                actions_->copyPromptToClipboard();
                state_->showToast(t("widget.promptCopied"), true);
            });
    auto* send = new QPushButton(resultButtons_);
    send->setObjectName(QStringLiteral("sendResult"));
    send->setCursor(Qt::PointingHandCursor);
    send->setIcon(symbolIcon(QStringLiteral("paperplane.fill"), 12, Qt::white));
    send->setText(t("widget.sendPrompt"));
    send->setFont(widgetFont(12, QFont::Bold));
    send->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: #2D5BFF; border: none; border-radius: 8px;"
                       " padding: 8px 16px; }"));
    connect(send, &QPushButton::clicked, this, [this] { state_->sendPrompt(); });
    buttons->addWidget(send);
    footerRow->addWidget(resultButtons_);
    column->addWidget(footer);
    return step;
}

void PromptWidgetView::refreshResultStep() {
    const PromptPanelState& s = *state_;
    const std::optional<T4BuildResult>& result = s.buildResult();
    const QString label = s.selectedTarget().label;
    if (result) {
        // "code_review" reads "Code Review".
        QStringList words = QString(result->taskType)
                                .replace(QLatin1Char('_'), QLatin1Char(' '))
                                .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (QString& w : words) w = w.left(1).toUpper() + w.mid(1).toLower();
        taskBadge_->setText(words.join(QLatin1Char(' ')));
    }
    taskBadge_->setVisible(result.has_value());
    buildingCard_->setVisible(s.isBuildLoading());
    buildingText_->setText(t("widget.buildingOptimized").replace(QStringLiteral("%@"), label));
    const bool built = !s.isBuildLoading() && result.has_value();
    const bool copied = !s.isBuildLoading() && !result;
    builtView_->setVisible(built);
    copiedView_->setVisible(copied);
    builtMessage_->setText(t("widget.promptBuiltMsg").toHtmlEscaped() + QStringLiteral("<b>") + label.toHtmlEscaped() +
                           QStringLiteral("</b>") + t("widget.thenDragMsg").toHtmlEscaped());
    copiedMessage_->setText(t("widget.promptCopiedMsg").toHtmlEscaped() + QStringLiteral("<b>") +
                            label.toHtmlEscaped() + QStringLiteral("</b>") + t("widget.thenDragMsg").toHtmlEscaped());
    const QString shown = built ? result->finalPrompt : s.text();
    const QString visible = shown.isEmpty() ? t("widget.noPromptText") : shown;
    promptPreview_->setWordWrap(s.showFullPrompt());
    promptPreview_->setText(s.showFullPrompt() ? visible
                                               : promptPreview_->fontMetrics().elidedText(
                                                     QString(visible).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                                     Qt::ElideRight, std::max(100, resultStep_->width() - 48)));
    togglePrompt_->setText(s.showFullPrompt() ? t("widget.collapse") : t("widget.showPrompt"));
    promptPreview_->setVisible(!s.isBuildLoading());

    // The attachment plan: files to drag, then what went into the prompt.
    QList<std::pair<PromptMaterial, std::optional<QString>>> cards;
    AttachmentPlanList plan;
    if (built) {
        QList<T4AttachmentPlanItem> attached, inlined;
        for (const T4AttachmentPlanItem& item : result->attachmentPlan)
            (item.inline_ ? inlined : attached).append(item);
        auto byOrder = [](const T4AttachmentPlanItem& a, const T4AttachmentPlanItem& b) { return a.order < b.order; };
        std::stable_sort(attached.begin(), attached.end(), byOrder);
        std::stable_sort(inlined.begin(), inlined.end(), byOrder);
        plan = attachmentPlanList(attached, inlined, s.materials());
        for (const auto& [material, title] : std::as_const(plan.cards)) cards.append({material, title});
        planHint_->setText(plan.hint);
        inlinedCount_->setText(t("widget.itemCount").replace(QStringLiteral("%d"), QString::number(plan.inlinedCount)));
    } else if (copied) {
        for (const PromptMaterial& m : s.materials())
            if (m.fileURL) cards.append({m, std::nullopt});
        filesHint_->setText(
            cards.isEmpty() ? t("widget.allInlined")
                            : t("widget.filesDragHint").replace(QStringLiteral("%d"), QString::number(cards.size())));
    }
    filesHint_->setVisible(copied);
    rebuildCards(s.isBuildLoading() ? decltype(cards)() : cards);
    planHeader_->setVisible(built);
    inlinedSection_->setVisible(built && plan.inlinedCount > 0);
    rebuildInlinedRows(built ? plan.inlinedRows : QList<AttachmentPlanList::InlinedRow>());

    footerBuilding_->setVisible(s.isBuildLoading());
    footerBuilding_->setText(
        (t("widget.building") + QStringLiteral(" · ") + t("widget.targetLabel") + QStringLiteral(": "))
            .toHtmlEscaped() +
        QStringLiteral("<b style=\"color:#334155\">") + label.toHtmlEscaped() + QStringLiteral("</b>"));
    footerTarget_->setVisible(!s.isBuildLoading());
    resultButtons_->setVisible(!s.isBuildLoading());
    resultTargetMenu_->setText(label);
    if (!resultTargetMenu_->menu() || resultTargetMenu_->property("identity").toString() != label) {
        resultTargetMenu_->setProperty("identity", label);
        if (QMenu* old = resultTargetMenu_->menu()) old->deleteLater();
        auto* menu = new QMenu(resultTargetMenu_);
        QStringList groups;
        const QList<PromptTarget> targets = PromptTarget::all();
        for (const PromptTarget& target : targets)
            if (!groups.contains(target.group)) groups.append(target.group);
        for (const QString& group : groups) {
            menu->addSection(group);
            for (const PromptTarget& target : targets) {
                if (target.group != group) continue;
                const bool selected = target.label == label;
                QAction* action = menu->addAction(
                    symbolIcon(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 12,
                               selected ? Palette::accentBlue() : Palette::slate400()),
                    target.label);
                connect(action, &QAction::triggered, this, [this, target] { state_->selectResultTarget(target); });
            }
        }
        resultTargetMenu_->setMenu(menu);
    }
}

// ---- attachment cards -------------------------------------------------------------------------------------

namespace {

// A 4:3 thumbnail: the material's two card colours, corner to corner, under its icon.
class CardThumbnail : public QWidget {
public:
    CardThumbnail(CardGradient gradient, QWidget* parent) : QWidget(parent), gradient_(std::move(gradient)) {}
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return w * 3 / 4; }
    QSize sizeHint() const override { return QSize(120, 90); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(rect().topLeft(), rect().bottomRight());
        fill.setColorAt(0, gradient_.first.rgb);
        fill.setColorAt(1, gradient_.second.rgb);
        p.fillPath(roundedPath(QRectF(rect()), 8), fill);
    }

private:
    CardGradient gradient_;
};

} // namespace

QWidget* PromptWidgetView::attachmentCard(const PromptMaterial& material, const std::optional<QString>& name) {
    const QString title = name.value_or(material.name);
    auto* card = new RoundedBox(QColor(255, 255, 255, 204), Palette::slate200(0.8), 10, nullptr);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* thumb = new CardThumbnail(material.cardGradient, card);
    thumb->setMinimumHeight(90);
    auto* thumbLayout = new QVBoxLayout(thumb);
    thumbLayout->addWidget(materialIcon(material, 48, thumb), 0, Qt::AlignCenter);
    column->addWidget(thumb);
    auto* label = makeLabel(title, 11, QFont::Medium, Palette::slate700(), card);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    auto* hint = makeLabel(QStringLiteral("≡ ") + t("widget.drag"), 10, QFont::Normal, Palette::slate400(), card);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    auto* wrapper = new NativeDragWrapper(material.filePath(), title, {}, card);
    wrapper->setObjectName(QStringLiteral("attachmentCard"));
    return wrapper;
}

void PromptWidgetView::rebuildCards(const QList<std::pair<PromptMaterial, std::optional<QString>>>& cards) {
    QStringList keys;
    for (const auto& [material, name] : cards)
        keys << material.id + QLatin1Char('|') + name.value_or(QString()) + QLatin1Char('|') +
                    material.filePath().value_or(QString());
    if (keys == shownCards_) return;
    shownCards_ = keys;
    while (QLayoutItem* item = cardGrid_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (int i = 0; i < cards.size(); ++i) {
        QWidget* card = attachmentCard(cards.at(i).first, cards.at(i).second);
        cardGrid_->addWidget(card, i / 3, i % 3);
        card->show();
    }
}

namespace {

// One line of text cut at the end to the width it is given.
class EndElidedLabel final : public QLabel {
public:
    EndElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(full_);
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()));
        if (shown != text()) setText(shown);
    }

private:
    QString full_;
};

} // namespace

PromptWidgetView::AttachmentPlanList PromptWidgetView::attachmentPlanList(const QList<T4AttachmentPlanItem>& attached,
                                                                          const QList<T4AttachmentPlanItem>& inlined,
                                                                          const QList<PromptMaterial>& materials) {
    // The first material of the item's resource, as the user ordered them.
    const auto materialOf = [&](const T4AttachmentPlanItem& item) -> const PromptMaterial* {
        for (const PromptMaterial& m : materials)
            if (m.id == item.resourceId) return &m;
        return nullptr;
    };
    AttachmentPlanList list;
    if (!attached.isEmpty())
        list.hint = t("widget.filesDragHint").replace(QStringLiteral("%d"), QString::number(attached.size()));
    else if (!inlined.isEmpty())
        list.hint = t("widget.allInlinedPrompt");
    else
        list.hint = t("widget.noAttachments");
    for (const T4AttachmentPlanItem& item : attached)
        if (const PromptMaterial* m = materialOf(item)) list.cards.append({*m, item.label});
    for (const T4AttachmentPlanItem& item : inlined)
        if (const PromptMaterial* m = materialOf(item))
            list.inlinedRows.append({m->emoji, item.label.isEmpty() ? m->name : item.label, m->sourceType, m->fileURL});
    list.inlinedCount = inlined.size();
    return list;
}

void PromptWidgetView::rebuildInlinedRows(const QList<AttachmentPlanList::InlinedRow>& rows) {
    if (rows == shownRows_) return;
    shownRows_ = rows;
    while (QLayoutItem* item = inlinedRows_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const AttachmentPlanList::InlinedRow& r : rows) {
        auto* row = new RoundedBox(Palette::accentBlue(0.04), Palette::accentBlue(0.1), 8, nullptr);
        row->setObjectName(QStringLiteral("inlinedRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 8, 10, 8);
        line->setSpacing(8);
        line->addWidget(new SystemFileIcon(r.fileURL, r.emoji, 16, r.sourceType, row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new EndElidedLabel(r.title, row);
        title->setObjectName(QStringLiteral("inlinedTitle"));
        title->setFont(widgetFont(12, QFont::Medium));
        setLabelColour(title, Palette::slate700());
        texts->addWidget(title);
        texts->addWidget(makeLabel(t("widget.contentEmbedded"), 10, QFont::Normal, Palette::slate400(), row));
        line->addLayout(texts, 1);
        auto* mark = new QLabel(row);
        mark->setPixmap(
            symbolIcon(QStringLiteral("checkmark.circle.fill"), 14, QColor(0x10, 0xB9, 0x81, 179)).pixmap(14, 14));
        line->addWidget(mark);
        inlinedRows_->addWidget(row);
        row->show();
    }
}

// ---- the window picker -----------------------------------------------------------------------------------

namespace {

// The dimmed backdrop of the picker: a click outside the card closes it.
class PickerBackdrop : public QWidget {
public:
    PickerBackdrop(QWidget* parent, std::function<void()> onClick) : QWidget(parent), onClick_(std::move(onClick)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(roundedPath(QRectF(rect()), 14), QColor(0, 0, 0, 77));
    }
    void mousePressEvent(QMouseEvent* event) override {
        // A press on the card that reaches the backdrop is not a click outside it.
        if (childAt(event->position().toPoint())) return;
        if (onClick_) onClick_();
    }

private:
    std::function<void()> onClick_;
};

} // namespace

QWidget* PromptWidgetView::buildWindowPicker() {
    auto* backdrop = new PickerBackdrop(this, [this] { state_->dismissWindowPicker(); });
    backdrop->setObjectName(QStringLiteral("windowPicker"));
    auto* outer = new QGridLayout(backdrop);
    outer->setRowStretch(0, 1);
    outer->setRowStretch(2, 1);
    outer->setColumnStretch(0, 1);
    outer->setColumnStretch(2, 1);
    windowPicker_ = new WindowPicker(backdrop);
    windowPicker_->onSelect = [this](const TargetInstance& instance) { state_->chooseTargetInstance(instance); };
    windowPicker_->onCancel = [this] { state_->dismissWindowPicker(); };
    windowPicker_->onRefresh = [this] { state_->openWindowPicker(); };
    WindowPicker* card = windowPicker_;
    outer->addWidget(card, 1, 1);
    backdrop->hide();
    return backdrop;
}

QWidget* PromptWidgetView::buildExtensionHint() {
    auto* backdrop = new PickerBackdrop(this, [this] { state_->setShowExtensionHint(false); });
    backdrop->setObjectName(QStringLiteral("extensionHint"));
    auto* outer = new QGridLayout(backdrop);
    outer->setRowStretch(0, 1);
    outer->setRowStretch(2, 1);
    outer->setColumnStretch(0, 1);
    outer->setColumnStretch(2, 1);
    auto* card = new RoundedBox(Qt::white, QColor(), 16, backdrop);
    card->setObjectName(QStringLiteral("extensionHintCard"));
    card->setFixedWidth(340);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);
    auto* badge = new QLabel(card);
    badge->setFixedSize(64, 64);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border-radius: 32px; }").arg(css(Palette::accentBlue(0.1))));
    badge->setPixmap(
        symbolIcon(QStringLiteral("puzzlepiece.extension.fill"), 28, Palette::accentBlue()).pixmap(28, 28));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    auto* title = makeLabel(t("widget.companionRequired"), 17, QFont::DemiBold, Palette::slate800(), card);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* description = makeLabel(t("widget.companionDesc"), 13, QFont::Normal, Palette::slate500(), card);
    description->setAlignment(Qt::AlignCenter);
    // Every line it needs: three in the designed font, four in some others.
    description->setWordWrap(true);
    column->addWidget(description);
    auto* open = new QPushButton(t("widget.openSetupGuide"), card);
    open->setObjectName(QStringLiteral("openSetupGuide"));
    open->setCursor(Qt::PointingHandCursor);
    open->setFont(widgetFont(13, QFont::DemiBold));
    open->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #2D5BFF; border: none;"
                                       " border-radius: 8px; padding: 10px 0px; }"));
    connect(open, &QPushButton::clicked, this, [this] {
        // The hint goes first, so the panel is without it when the user comes back.
        state_->setShowExtensionHint(false);
        requestMainWindowPage(SidebarPage::gettingStarted);
    });
    column->addWidget(open);
    QToolButton* dismiss = flatButton(card, QStringLiteral("dismissHint"));
    dismiss->setText(t("widget.dismiss"));
    dismiss->setFont(widgetFont(12, QFont::Medium));
    dismiss->setStyleSheet(dismiss->styleSheet() + QStringLiteral("QToolButton { color: #94A3B8; }"));
    connect(dismiss, &QToolButton::clicked, this, [this] { state_->setShowExtensionHint(false); });
    column->addWidget(dismiss, 0, Qt::AlignHCenter);
    outer->addWidget(card, 1, 1);
    backdrop->hide();
    return backdrop;
}

void PromptWidgetView::refreshWindowPicker() {
    const PromptPanelState& s = *state_;
    extensionHint_->setVisible(s.showExtensionHint());
    if (s.showExtensionHint()) extensionHint_->setGeometry(rect());
    picker_->setVisible(s.showWindowPicker());
    if (!s.showWindowPicker()) return;
    picker_->setGeometry(rect());
    const auto [emptyTitle, emptyMessage] = s.windowPickerEmptyTexts();
    windowPicker_->setContent(s.windowPickerTitle(), s.windowPickerInstances(), emptyTitle, emptyMessage);
}

void PromptWidgetView::placeToast() {
    if (!toast_->isVisible()) return;
    toast_->adjustSize();
    toast_->move((width() - toast_->width()) / 2, height() - 60 - toast_->height());
}

void PromptWidgetView::syncPreviewSheet() {
    const std::optional<QString>& content = state_->previewTextContent();
    if (!content) {
        if (previewSheet_) previewSheet_->close();
        return;
    }
    if (!previewSheet_) {
        auto* sheet = new QDialog(this);
        sheet->setObjectName(QStringLiteral("selectedTextPreview"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setFixedSize(500, 340);
        auto* column = new QVBoxLayout(sheet);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);
        auto* titleRow = new QHBoxLayout;
        titleRow->addWidget(
            makeLabel(t("widget.selectedTextPreview"), 13, QFont::DemiBold, Palette::slate700(), sheet));
        titleRow->addStretch(1);
        auto* done = new QPushButton(t("widget.done"), sheet);
        done->setObjectName(QStringLiteral("done"));
        connect(done, &QPushButton::clicked, sheet, &QDialog::reject); // Escape rejects too
        titleRow->addWidget(done);
        column->addLayout(titleRow);
        auto* body = new QTextBrowser(sheet);
        body->setObjectName(QStringLiteral("previewText"));
        body->setFont(widgetFont(12, QFont::Normal));
        body->setFrameShape(QFrame::NoFrame);
        column->addWidget(body, 1);
        // Any way of closing the sheet clears the text, so it never comes back on a redraw.
        connect(sheet, &QDialog::finished, this, [this] { state_->setPreviewTextContent(std::nullopt); });
        previewSheet_ = sheet;
        sheet->show();
    }
    if (auto* body = previewSheet_->findChild<QTextBrowser*>(QStringLiteral("previewText")))
        if (body->toPlainText() != *content) body->setPlainText(*content);
}

void PromptWidgetView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    state_->prepareOnAppear();
}

void PromptWidgetView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (picker_) picker_->setGeometry(rect());
    if (extensionHint_) extensionHint_->setGeometry(rect());
    placeToast();
}

// A white card with a faint outline: the panel itself is see-through.
void PromptWidgetView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14);
    p.fillPath(card, Qt::white);
    p.setPen(QPen(Palette::slate200(0.5), 1));
    p.drawPath(card);
}

} // namespace ostrel
