#include "ui/pages/AboutSupportPage.h"

#include "foundation/Loc.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"
#include "runtime/Bundle.h"
#include "runtime/Task.h"
#include "ui/parts/SymbolTable.h"
#include "ui/settings/SettingsRows.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

constexpr unsigned accent = 0x2D5BFF;
constexpr unsigned dark = 0x1E293B;
constexpr unsigned muted = 0x94A3B8;

QLabel* supportLabel(double points, QFont::Weight weight, unsigned colour, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(widgetFont(points, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, WidgetColor::rgb(colour));
    l->setPalette(pal);
    return l;
}

// A plain button of an optional leading symbol and a text in one colour. While `busy` it shows a
// small spinner in front of the text.
class SupportButton final : public QAbstractButton {
public:
    SupportButton(QString symbol, double symbolPoints, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)), symbolPoints_(symbolPoints) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setBusy(bool busy) {
        busy_ = busy;
        updateGeometry();
        update();
    }
    bool isBusy() const { return busy_; }
    QSize sizeHint() const override {
        const QFontMetricsF m(widgetFont(12, QFont::DemiBold));
        return {int(std::ceil(lead() + m.horizontalAdvance(text()))) + 2, int(std::ceil(m.height())) + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = WidgetColor::rgb(busy_ ? muted : accent);
        if (busy_) {
            // A quarter arc: the small indeterminate spinner, still in an offscreen render.
            p.setPen(QPen(WidgetColor::rgb(muted), 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawArc(QRectF(1, (height() - 12) / 2.0, 12, 12), 90 * 16, 270 * 16);
        } else if (!symbol_.isEmpty()) {
            SymbolTable::paint(p, symbol_, symbolPoints_, QRectF(0, 0, symbolPoints_, height()), colour);
        }
        p.setFont(widgetFont(12, QFont::DemiBold));
        p.setPen(colour);
        p.drawText(QRectF(lead(), 0, width() - lead(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    double lead() const { return busy_ ? 14 + 6 : symbol_.isEmpty() ? 0 : symbolPoints_ + 4; }
    QString symbol_;
    double symbolPoints_;
    bool busy_ = false;
};

QAbstractButton* addButton(QMessageBox* box, const QString& key, QMessageBox::ButtonRole role) {
    QAbstractButton* b = box->addButton(Loc::shared().t(key), role);
    b->setProperty("textKey", key);
    return b;
}

// The zip's file-system path, never a "file:" address.
QString zipPath(const QString& zip) { return zip.startsWith(u"file:"_s) ? QUrl(zip).toLocalFile() : zip; }

} // namespace

// ---- AboutSupportLink ----

AboutSupportLink::AboutSupportLink(const QString& title, const QString& url, Workspace& workspace, QWidget* parent)
    : QAbstractButton(parent), url_(url), workspace_(workspace) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, &AboutSupportLink::openLink);
}

void AboutSupportLink::setTitle(const QString& title) {
    setText(title);
    updateGeometry();
}

QSize AboutSupportLink::sizeHint() const {
    const QFontMetricsF m(widgetFont(12, QFont::Normal));
    return {int(std::ceil(m.horizontalAdvance(text()))) + 2, int(std::ceil(m.height())) + 2};
}

void AboutSupportLink::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QFont font = widgetFont(12, QFont::Normal);
    font.setUnderline(isHovered_);
    p.setFont(font);
    p.setPen(WidgetColor::rgb(isHovered_ ? accent : muted));
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void AboutSupportLink::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    isHovered_ = true;
    update();
}

void AboutSupportLink::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    isHovered_ = false;
    update();
}

void AboutSupportLink::openLink() {
    const QUrl url(url_, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only a web address with a host: anything else opens nothing.
    if (!url.isValid() || (scheme != u"http"_s && scheme != u"https"_s) || url.host().isEmpty()) return;
    workspace_.openURL(url);
}

// ---- The support rows ----

QString AboutSupportPane::makerPage(const QString& path) const {
    const QString site = deps_.websiteURL.value_or(
        Bundle::main().infoValue(u"OstrelWebsiteURL"_s).value_or(QVariant()).toString().trimmed());
    if (site.isEmpty()) return {};
    QUrl base(site, QUrl::StrictMode);
    if (!base.isValid()) return {};
    QString prefix = base.path();
    while (prefix.endsWith(u'/')) prefix.chop(1);
    base.setPath(prefix + path);
    base.setQuery(QString());
    base.setFragment(QString());
    return base.toString();
}

void AboutSupportPane::buildSupportRows(QVBoxLayout* rows, QWidget* card) {
    const auto textRow = [&](QLabel** title, QLabel** text, QAbstractButton* button) {
        rows->addWidget(new SectionDivider(card));
        auto* row = new QWidget(card);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(20, 16, 20, 16);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        *title = supportLabel(13, QFont::DemiBold, dark, row);
        *text = supportLabel(12, QFont::Normal, muted, row);
        texts->addWidget(*title);
        texts->addWidget(*text);
        line->addLayout(texts, 1);
        button->setParent(row);
        line->addWidget(button);
        rows->addWidget(row);
    };

    reportBugButton_ = new SupportButton(u"arrow.up.right"_s, 10, nullptr);
    connect(reportBugButton_, &QAbstractButton::clicked, this, &AboutSupportPane::openFeedbackForm);
    textRow(&reportBugTitle_, &reportBugText_, reportBugButton_);

    uploadButton_ = new SupportButton({}, 0, nullptr);
    connect(uploadButton_, &QAbstractButton::clicked, this, &AboutSupportPane::requestDiagnosticUpload);
    textRow(&uploadTitle_, &uploadText_, uploadButton_);

    rows->addWidget(new SectionDivider(card));
    auto* footer = new QWidget(card);
    auto* line = new QHBoxLayout(footer);
    line->setContentsMargins(20, 16, 20, 16);
    line->setSpacing(0);
    line->addWidget(new SymbolView(u"link"_s, 13, WidgetColor::rgb(muted), QSize(14, 14), footer));
    line->addStretch(1);
    websiteLink_ = new AboutSupportLink({}, makerPage(u"/"_s), *deps_.workspace, footer);
    line->addWidget(websiteLink_);
    auto* dot = new QLabel(u" \u00B7 "_s, footer);
    QPalette pal = dot->palette();
    pal.setColor(QPalette::WindowText, WidgetColor::rgb(muted));
    dot->setPalette(pal);
    line->addWidget(dot);
    privacyLink_ = new AboutSupportLink({}, makerPage(u"/privacy"_s), *deps_.workspace, footer);
    line->addWidget(privacyLink_);
    rows->addWidget(footer);
}

bool AboutSupportPane::diagShowConfirm() const { return !diagConfirm_.isNull(); }
QMessageBox* AboutSupportPane::diagConfirmation() const { return diagConfirm_.data(); }
QMessageBox* AboutSupportPane::diagOutcomeAlert() const { return diagAlert_.data(); }

void AboutSupportPane::refreshSupport() {
    const Loc& loc = Loc::shared();
    reportBugTitle_->setText(loc.t(u"support.reportBug"_s));
    reportBugText_->setText(loc.t(u"support.reportBugDesc"_s));
    reportBugButton_->setText(loc.t(u"support.openForm"_s));
    reportBugButton_->updateGeometry();
    uploadTitle_->setText(loc.t(u"support.uploadLogs"_s));
    uploadText_->setText(loc.t(u"support.uploadLogsDesc"_s));
    auto* upload = static_cast<SupportButton*>(uploadButton_);
    upload->setBusy(diagWorking_);
    upload->setText(diagWorking_ ? diagWorkingText_ : loc.t(u"support.upload"_s));
    upload->setEnabled(!diagWorking_);
    upload->updateGeometry();
    websiteLink_->setTitle(loc.t(u"about.website"_s));
    privacyLink_->setTitle(loc.t(u"about.privacy"_s));
    if (diagAlert_) {
        diagAlert_->setWindowTitle(diagOutcomeTitle());
        diagAlert_->setText(diagOutcomeTitle());
        diagAlert_->setInformativeText(diagOutcomeMessage());
        for (QAbstractButton* b : diagAlert_->buttons()) b->setText(loc.t(b->property("textKey").toString()));
    }
}

void AboutSupportPane::openFeedbackForm() {
    const QString page = makerPage(u"/feedback"_s);
    if (!page.isEmpty()) deps_.workspace->openURL(QUrl(page));
}

void AboutSupportPane::requestDiagnosticUpload() {
    if (diagWorking_ || diagConfirm_) return;
    const Loc& loc = Loc::shared();
    auto* box = new QMessageBox(QMessageBox::Question, loc.t(u"support.diagConfirmTitle"_s),
                                loc.t(u"support.diagConfirmTitle"_s), QMessageBox::NoButton, this);
    box->setObjectName(u"about.diagConfirm"_s);
    box->setInformativeText(loc.t(u"support.diagConfirmMessage"_s));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QAbstractButton* agree = addButton(box, u"support.diagConfirmAgree"_s, QMessageBox::AcceptRole);
    addButton(box, u"support.cancel"_s, QMessageBox::RejectRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, agree](QAbstractButton* pressed) {
        diagConfirm_.clear();
        if (pressed == agree) startDiagnosticUpload();
    });
    diagConfirm_ = box;
    box->open();
}

void AboutSupportPane::startDiagnosticUpload() {
    if (diagWorking_) return;
    diagWorking_ = true;
    diagWorkingText_ = Loc::shared().t(u"support.diagPackaging"_s);
    refreshSupport();
    QPointer<AboutSupportPane> self(this);
    spawn([self, upload = deps_.uploadDiagnosticBundle]() -> QCoro::Task<void> {
        std::function<void()> onUploadStarted = [self] {
            if (!self) return;
            self->diagWorkingText_ = Loc::shared().t(u"support.diagUploading"_s);
            self->refreshSupport();
        };
        auto uploading = upload(std::move(onUploadStarted));
        DiagnosticUploadResult result = co_await std::move(uploading);
        if (self) self->finishDiagnosticUpload(std::move(result));
    });
}

void AboutSupportPane::finishDiagnosticUpload(DiagnosticUploadResult result) {
    diagWorking_ = false;
    if (result.kind == DiagnosticUploadResult::Kind::savedLocally)
        deps_.workspace->revealInFileViewer({zipPath(result.zipURL)});
    diagOutcome_ = std::move(result);
    refreshSupport();
    presentDiagOutcome();
}

QString AboutSupportPane::diagOutcomeTitle() const {
    if (!diagOutcome_) return {};
    const Loc& loc = Loc::shared();
    switch (diagOutcome_->kind) {
    case DiagnosticUploadResult::Kind::uploaded:
        return loc.t(u"support.diagSuccessTitle"_s);
    case DiagnosticUploadResult::Kind::savedLocally:
        return loc.t(diagOutcome_->reason == DiagnosticUploadResult::SavedLocallyReason::tooLarge
                         ? u"support.diagSavedTooLargeTitle"_s
                         : u"support.diagSavedFailTitle"_s);
    case DiagnosticUploadResult::Kind::failed:
        break;
    }
    return loc.t(u"support.diagFailedTitle"_s);
}

QString AboutSupportPane::diagOutcomeMessage() const {
    if (!diagOutcome_) return {};
    const Loc& loc = Loc::shared();
    switch (diagOutcome_->kind) {
    case DiagnosticUploadResult::Kind::uploaded:
        // Plain replacement: the id never acts as a format.
        return loc.t(u"support.diagSuccessMessage"_s).replace(u"%@"_s, diagOutcome_->diagnosticID);
    case DiagnosticUploadResult::Kind::savedLocally:
        return loc.t(diagOutcome_->reason == DiagnosticUploadResult::SavedLocallyReason::tooLarge
                         ? u"support.diagSavedTooLargeMessage"_s
                         : u"support.diagSavedFailMessage"_s);
    case DiagnosticUploadResult::Kind::failed:
        break;
    }
    return diagOutcome_->message; // the builder's own words, not looked up
}

QStringList AboutSupportPane::diagOutcomeActions() const {
    if (!diagOutcome_) return {};
    switch (diagOutcome_->kind) {
    case DiagnosticUploadResult::Kind::uploaded:
        return {u"support.diagCopyID"_s, u"support.diagOpenFeedback"_s, u"support.ok"_s};
    case DiagnosticUploadResult::Kind::savedLocally:
        return {u"support.diagCopyPath"_s, u"support.ok"_s};
    case DiagnosticUploadResult::Kind::failed:
        break;
    }
    return {u"support.ok"_s};
}

void AboutSupportPane::presentDiagOutcome() {
    // An alert still open from before goes quietly: its close must not clear the new outcome.
    if (QPointer<QMessageBox> previous = diagAlert_) {
        diagAlert_.clear();
        previous->close();
    }
    if (!diagOutcome_) return;
    const auto icon =
        diagOutcome_->kind == DiagnosticUploadResult::Kind::uploaded ? QMessageBox::Information : QMessageBox::Warning;
    auto* box = new QMessageBox(icon, diagOutcomeTitle(), diagOutcomeTitle(), QMessageBox::NoButton, this);
    box->setObjectName(u"about.diagOutcome"_s);
    box->setInformativeText(diagOutcomeMessage());
    box->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString& key : diagOutcomeActions())
        addButton(box, key, key == u"support.ok"_s ? QMessageBox::RejectRole : QMessageBox::ActionRole);
    connect(box, &QMessageBox::buttonClicked, this,
            [this](QAbstractButton* pressed) { performDiagOutcomeAction(pressed->property("textKey").toString()); });
    // Escape or the window's close button: the alert is dismissed all the same.
    connect(box, &QDialog::finished, this, [this, box] {
        if (diagAlert_ == box) dismissDiagOutcome();
    });
    diagAlert_ = box;
    box->open();
}

void AboutSupportPane::performDiagOutcomeAction(const QString& key) {
    if (!diagOutcome_) return;
    const DiagnosticUploadResult outcome = *diagOutcome_;
    if (key == u"support.diagCopyID"_s) {
        deps_.pasteboard->clearContents();
        deps_.pasteboard->setString(outcome.diagnosticID);
    } else if (key == u"support.diagCopyPath"_s) {
        deps_.pasteboard->clearContents();
        deps_.pasteboard->setString(zipPath(outcome.zipURL));
    } else if (key == u"support.diagOpenFeedback"_s) {
        openFeedbackForm();
    }
    dismissDiagOutcome();
}

void AboutSupportPane::dismissDiagOutcome() {
    diagOutcome_.reset();
    if (QPointer<QMessageBox> alert = diagAlert_) {
        diagAlert_.clear();
        alert->close();
    }
}

} // namespace ostrel
