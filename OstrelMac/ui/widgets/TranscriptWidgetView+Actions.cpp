// The transcript widget's action bar: download the recording, retry, copy the transcript or
// the draft, with the copied look that a copy shows for 2 s.

#include "ui/widgets/TranscriptWidgetView.h"

#include "foundation/CrashReporter.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "runtime/Task.h"
#include "ui/parts/Palette.h"
#include "ui/parts/PillButton.h"
#include "ui/parts/SavePanel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>

namespace ostrel {

namespace {

enum class PillTone { slate, tinted, copied, filled };

PillButton::Look pillLook(PillTone tone, QFont::Weight textWeight = QFont::Medium) {
    PillButton::Look look;
    look.textWeight = textWeight;
    switch (tone) {
    case PillTone::slate:
        look.foreground = Palette::slate600();
        look.background = Qt::white;
        look.border = Palette::slate200();
        break;
    case PillTone::tinted:
        look.foreground = Palette::accentBlue();
        look.background = Palette::accentBlue(0.08);
        look.border = Palette::accentBlue(0.3);
        break;
    case PillTone::copied:
        look.foreground = Palette::accentGreen();
        look.background = Qt::white;
        look.border = Palette::slate200();
        break;
    case PillTone::filled:
        look.foreground = Qt::white;
        look.background = Palette::accentBlue();
        look.border = Palette::accentBlue(0.5);
        break;
    }
    return look;
}

// The bar's strip of translucent white.
class ActionBar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(255, 255, 255, 153)); }
};

} // namespace

QWidget* TranscriptWidgetView::makeActionBar() {
    const Loc& loc = Loc::shared();
    auto* bar = new ActionBar;
    bar->setObjectName(QStringLiteral("actionBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(12);
    const auto add = [&](QHBoxLayout* group, const QString& name, const QString& symbol, const QString& textKey,
                         const PillButton::Look& look, std::function<void()> action) {
        auto* button = new PillButton(symbol, loc.t(textKey), look, bar);
        button->setObjectName(name);
        connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
        group->addWidget(button);
    };

    checkRecording();
    const bool recording = isRecordingAvailable();
    auto* left = new QHBoxLayout;
    left->setSpacing(8);
    if (recording)
        add(left, QStringLiteral("downloadAudio"), QStringLiteral("arrow.down.circle"),
            QStringLiteral("widget.downloadAudio"), pillLook(PillTone::slate), [this] { downloadRecording(); });
    row->addLayout(left);
    row->addStretch(1);
    row->addSpacing(16);

    auto* right = new QHBoxLayout;
    right->setSpacing(8);
    if (content_.onRetry && recording)
        add(right, QStringLiteral("retry"), QStringLiteral("arrow.clockwise"), QStringLiteral("widget.retranscribe"),
            pillLook(PillTone::tinted), [this] { retry(); });
    const bool textCopied = copiedTarget_ == CopyTarget::transcript;
    add(right, QStringLiteral("copyText"), textCopied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
        textCopied ? QStringLiteral("widget.copied") : QStringLiteral("widget.copyText"),
        pillLook(textCopied ? PillTone::copied : PillTone::tinted), [this] { copyText(); });
    if (const std::optional<QString> draft = draftText()) {
        const bool draftCopied = copiedTarget_ == CopyTarget::draft;
        const QString text = *draft;
        add(right, QStringLiteral("copyDraft"),
            draftCopied ? QStringLiteral("checkmark") : QStringLiteral("square.on.square"),
            draftCopied ? QStringLiteral("widget.copied") : QStringLiteral("widget.copyDraft"),
            pillLook(draftCopied ? PillTone::copied : PillTone::filled, QFont::DemiBold),
            [this, text] { copy(text, CopyTarget::draft); });
    }
    row->addLayout(right);
    return bar;
}

void TranscriptWidgetView::checkRecording() {
    const std::optional<QString> path = recordingPath();
    if (!path || path == checkedRecording_) return;
    checkedRecording_ = path;
    checkedRecordingMissing_ = false;
    // A path means the store has the item, and the item a recording's bare name.
    const HistoryItem* item = storedItem();
    spawn([self = QPointer<TranscriptWidgetView>(this), held = QPointer<HistoryStore>(historyStore()), id = item->id,
           name = *item->audioFilePath, path = *path]() -> QCoro::Task<void> {
        if (!held) co_return;
        auto check = held->hasItemFile(id, name);
        const bool there = co_await std::move(check);
        if (!self || self->checkedRecording_ != path || there) co_return;
        self->checkedRecordingMissing_ = true;
        self->rebuildActionBar();
    });
}

void TranscriptWidgetView::downloadRecording() {
    assertMainThread();
    if (content_.itemId) saveStoredRecording(historyStore(), *content_.itemId);
}

void TranscriptWidgetView::saveStoredRecording(HistoryStore* store, const QUuid& itemID, QWidget* sheetParent) {
    if (!store) return;
    const QList<HistoryItem>& items = store->items.get();
    const auto it =
        std::find_if(items.begin(), items.end(), [&](const HistoryItem& item) { return item.id == itemID; });
    if (it == items.end() || !it->audioFilePath) return;
    spawn([held = QPointer<HistoryStore>(store), itemID, name = *it->audioFilePath,
           parent = QPointer<QWidget>(sheetParent), asSheet = sheetParent != nullptr]() -> QCoro::Task<void> {
        if (!held) co_return;
        auto read = held->readItemFile(itemID, name, HistoryStore::kMaxRecordingBytes);
        const RegularFileReader::Result recording = co_await std::move(read);
        if (!recording.ok() || (asSheet && !parent)) co_return;
        SavePanelRequest request;
        request.suggestedName = exportFileName(QStringLiteral("recording"), QStringLiteral("wav"));
        request.allowedExtensions = {QStringLiteral("wav")};
        request.sheetParent = parent;
        // The dialog keeps its own copy of the bytes: closing the widget does not cancel it.
        SavePanel::shared().run(request, [bytes = recording.bytes](std::optional<QString> chosen) {
            if (chosen) writeUserChosenFile(*chosen, bytes);
        });
    });
}

void TranscriptWidgetView::retry() {
    CrashReporter::shared().trackFeatureEvent(QStringLiteral("transcript"), QStringLiteral("retry"));
    if (content_.onRetry) content_.onRetry();
}

void TranscriptWidgetView::copyText() {
    CrashReporter::shared().trackFeatureEvent(QStringLiteral("transcript"), QStringLiteral("copy"),
                                              QStringLiteral("transcript"));
    copy(displayTranscript(), CopyTarget::transcript);
}

void TranscriptWidgetView::copyDraft() {
    if (const std::optional<QString> draft = draftText()) copy(*draft, CopyTarget::draft);
}

void TranscriptWidgetView::copy(const QString& text, CopyTarget target) {
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    pasteboard.clearContents();
    pasteboard.setString(text);
    copiedTarget_ = target;
    rebuildActionBar();
    // Only this copy's own look is cleared: a later copy to the other button keeps its look.
    QPointer<TranscriptWidgetView> self(this);
    Clock::shared().after(Clock::fromSeconds(2.0), this, [self, target] {
        if (!self || self->copiedTarget_ != target) return;
        self->copiedTarget_.reset();
        self->rebuildActionBar();
    });
}

} // namespace ostrel
