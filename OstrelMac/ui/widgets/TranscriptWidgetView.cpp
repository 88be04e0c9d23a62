#include "ui/widgets/TranscriptWidgetView.h"

#include "account/NamespaceCoordinator.h"
#include "foundation/CrashReporter.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "ui/parts/Palette.h"
#include "ui/parts/WrappedText.h"
#include "ui/widgets/ResultWidgetParts.h"
#include "ui/widgets/WidgetPanel.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

TranscriptWidgetView::TranscriptWidgetView(Content content, QWidget* parent)
    : QWidget(parent), content_(std::move(content)) {
    setMinimumSize(420, 260);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    rebuild();
    observeSources();
}

void TranscriptWidgetView::observeSources() {
    // A language switch re-renders every text; a new namespace or a changed history can change
    // whether the recording is there.
    Loc::shared().language.subscribe(this, [this](const QString&) { rebuild(); });
    if (NamespaceCoordinator* namespaces = coordinator()) {
        namespaces->currentContext.subscribe(this, [this](const NamespaceCoordinator::ContextPointer&) {
            observeStore();
            rebuildActionBar();
        });
    }
    observeStore();
}

void TranscriptWidgetView::observeStore() {
    HistoryStore* store = historyStore();
    if (store == storeObserved_) return;
    QObject::disconnect(storeConnection_);
    storeObserved_ = store;
    if (store)
        storeConnection_ = store->items.subscribe(this, [this](const QList<HistoryItem>&) { rebuildActionBar(); });
}

void TranscriptWidgetView::rebuild() {
    if (body_) {
        column_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
    }
    auto* body = new QWidget(this);
    body_ = body;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());

    auto* scroll = new QScrollArea(body);
    scroll->setObjectName(QStringLiteral("transcriptScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // On the card's white.
    QPalette white = scroll->viewport()->palette();
    white.setColor(QPalette::Window, Qt::white);
    scroll->viewport()->setPalette(white);
    scroll->viewport()->setAutoFillBackground(true);
    auto* scrolled = new QWidget;
    scrolled->setAutoFillBackground(false);
    scrollColumn_ = new QVBoxLayout(scrolled);
    scrollColumn_->setContentsMargins(0, 0, 0, 0);
    scrollColumn_->setSpacing(0);
    scrollColumn_->addWidget(makeTextSection());
    materialsSection_ = nullptr;
    if (!content_.materials.isEmpty()) {
        scrollColumn_->addWidget(hairline(Palette::slate200(0.5), scrolled));
        rebuildMaterials();
    }
    scrollColumn_->addStretch();
    scroll->setWidget(scrolled);
    layout->addWidget(scroll, 1);

    layout->addWidget(hairline(Palette::slate200(0.5), body));
    actionBar_ = makeActionBar();
    layout->addWidget(actionBar_);
    column_->addWidget(body);
    body->show();
}

QWidget* TranscriptWidgetView::makeHeader() {
    const Loc& loc = Loc::shared();
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(12);
    auto* check =
        new SymbolView(QStringLiteral("checkmark.circle.fill"), 18, Palette::accentBlue(), QSize(20, 20), header);
    row->addWidget(check, 0, Qt::AlignTop);
    auto* titles = new QHBoxLayout;
    titles->setSpacing(8);
    auto* title = new LineText(widgetFont(15, QFont::DemiBold), Palette::slate800(), header);
    title->setObjectName(QStringLiteral("title"));
    title->setText(loc.t(QStringLiteral("widget.transcriptReady")));
    titles->addWidget(title);
    if (!content_.materials.isEmpty()) {
        auto* badge = new CapsuleLabel(loc.t(QStringLiteral("widget.dictaline")).toUpper(), widgetFont(10, QFont::Bold),
                                       Palette::accentBlue(), Palette::accentBlue(0.08), QMargins(7, 3, 7, 3), header);
        badge->setObjectName(QStringLiteral("modeBadge"));
        titles->addWidget(badge);
    }
    row->addLayout(titles);
    row->addStretch(1);
    auto* close = new SymbolButton(QStringLiteral("xmark"), 16, Palette::slate300(), QSize(20, 20), header);
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QAbstractButton::clicked, this, [this] { closeWidget(); });
    row->addWidget(close, 0, Qt::AlignTop);
    return header;
}

QWidget* TranscriptWidgetView::makeTextSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("textSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(20, 0, 20, content_.materials.isEmpty() ? 20 : 16);
    column->setSpacing(8);
    // Dictated text is shown as spoken, never read as markup.
    auto* transcript =
        new WrappedText(displayTranscript(), widgetFont(17, QFont::Medium), Palette::slate800(), 4, 0, section);
    transcript->setObjectName(QStringLiteral("transcript"));
    column->addWidget(transcript);
    if (content_.translated) {
        auto* translated =
            new WrappedText(*content_.translated, widgetFont(14, QFont::Normal), Palette::slate400(), 4, 0, section);
        translated->setObjectName(QStringLiteral("translated"));
        column->addWidget(translated);
    }
    return section;
}

void TranscriptWidgetView::rebuildActionBar() {
    if (!body_) return;
    auto* layout = static_cast<QVBoxLayout*>(body_->layout());
    if (actionBar_) {
        // Deleted later: a click on one of its buttons may be what asked for the new bar.
        layout->removeWidget(actionBar_);
        actionBar_->hide();
        actionBar_->deleteLater();
    }
    actionBar_ = makeActionBar();
    layout->addWidget(actionBar_);
    actionBar_->show();
}

void TranscriptWidgetView::rebuildMaterials() {
    const int at = 2; // below the text section and its separator
    if (materialsSection_) {
        scrollColumn_->removeWidget(materialsSection_);
        materialsSection_->hide();
        materialsSection_->deleteLater();
    }
    materialsSection_ = makeMaterialsSection();
    scrollColumn_->insertWidget(at, materialsSection_);
    materialsSection_->show();
}

void TranscriptWidgetView::setMaterialImages(QList<QImage> images, QList<TranscriptImageAttachment> attachments) {
    content_.materialImages = std::move(images);
    content_.materialImageAttachments = std::move(attachments);
    if (materialsSection_) rebuildMaterials();
}

void TranscriptWidgetView::closeWidget() {
    CrashReporter::shared().trackFeatureEvent(QStringLiteral("transcript"), QStringLiteral("dismiss"));
    if (content_.onClose) content_.onClose();
}

void TranscriptWidgetView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintResultCard(p, QRectF(rect()), 14);
}

TranscriptWidgetView* showTranscriptWidgetWindow(WidgetWindowManager& widgets, const QString& key,
                                                 TranscriptWidgetView::Content content,
                                                 const std::optional<Screen>& screen, int level) {
    if (WidgetPanel* open = widgets.resultWindow(key)) {
        widgets.bringResultWindowToFront(open);
        return nullptr;
    }
    const bool withMaterials = !content.materials.isEmpty();
    WidgetPanel* panel =
        widgets.showResultWindow(key, WidgetPanelKind::quickAnswerResult, screen,
                                 [content](std::shared_ptr<WidgetWindowManager::WeakPanelRef> box) mutable -> QWidget* {
                                     content.onClose = [box] {
                                         if (box && box->value) box->value->close();
                                     };
                                     return new TranscriptWidgetView(content);
                                 });
    if (!panel) return nullptr;
    panel->setMinimumSize(withMaterials ? QSize(420, 340) : QSize(420, 260));
    panel->resize(withMaterials ? QSize(560, 520) : QSize(480, 320));
    panel->setLevel(level);
    return panel->findChild<TranscriptWidgetView*>();
}

} // namespace ostrel
