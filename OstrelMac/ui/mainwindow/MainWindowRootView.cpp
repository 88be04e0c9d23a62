#include "ui/mainwindow/MainWindowRootView.h"

#include "ui/mainwindow/MainWindowStyle.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "account/SandboxedFileAccess.h"
#include "account/SupabaseManager.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Clock.h"
#include "runtime/QuitRequest.h"
#include "runtime/UserDefaults.h"
#include "ui/mainwindow/MainWindowView.h"
#include "ui/mainwindow/PageSelection.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractButton>
#include <QDir>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

using mainwindow::fill;
using mainwindow::label;

// The white card both shells centre on the page background, with its soft shadow.
class ShellCard final : public QWidget {
public:
    explicit ShellCard(QWidget* parent) : QWidget(parent) {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, 20));
        shadow->setBlurRadius(32);
        shadow->setOffset(0, 8);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(roundedPath(rect(), 18), Qt::white);
    }
};

// An indeterminate spinner, turned by the shared clock.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(37, 37); // the large control size, scaled by 1.15
        timer_ = Clock::shared().every(std::chrono::milliseconds(50), this, [this] {
            phase_ = (phase_ + 1) % 12;
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        const double r = width() / 2.0;
        for (int i = 0; i < 12; ++i) {
            QColor c = Palette::slate500();
            c.setAlphaF(float(0.15 + 0.85 * ((12 + i - phase_) % 12) / 11.0));
            p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
            p.rotate(30);
        }
    }

private:
    int phase_ = 0;
    TimerHandle timer_;
};

class TextButton final : public QAbstractButton {
public:
    TextButton(const QString& text, bool filled, QWidget* parent) : QAbstractButton(parent), filled_(filled) {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        const QFontMetricsF m(font());
        setFixedSize(sizeHint());
    }
    QFont font() const { return widgetFont(13, filled_ ? QFont::DemiBold : QFont::Medium); }
    QSize sizeHint() const override {
        const QFontMetricsF m(font());
        const QSizeF pad = filled_ ? QSizeF(18, 10) : QSizeF(0, 4);
        return {int(std::ceil(m.horizontalAdvance(text()) + 2 * pad.width())),
                int(std::ceil(m.height() + 2 * pad.height()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (filled_) p.fillPath(roundedPath(rect(), 10), Palette::accentBlue());
        p.setFont(font());
        p.setPen(filled_ ? QColor(Qt::white) : Palette::accentBlue());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool filled_;
};

QWidget* centred(QWidget* shell, QWidget* card, int margin) {
    auto* outer = new QVBoxLayout(shell);
    outer->setContentsMargins(margin, margin, margin, margin);
    outer->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(card);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    return card;
}

} // namespace

BootstrappingShellView::BootstrappingShellView(QWidget* parent) : QWidget(parent) {
    fill(this, Palette::pageBackground());
    auto* card = new ShellCard(this);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(32, 28, 32, 28);
    stack->setSpacing(14);
    stack->addWidget(new Spinner(card), 0, Qt::AlignHCenter);
    stack->addWidget(label(u"Restoring your session…"_s, 18, QFont::DemiBold, Palette::slate900(), card), 0,
                     Qt::AlignHCenter);
    stack->addWidget(label(u"Ostrel is preparing your local context on this computer."_s, 13, QFont::Normal,
                           Palette::slate500(), card),
                     0, Qt::AlignHCenter);
    centred(this, card, 0);
}

QString InternalErrorShellView::title(InternalErrorReason reason) {
    switch (reason) {
    case InternalErrorReason::diskFull:
        return u"Local storage is full"_s;
    case InternalErrorReason::migrationFailure:
        return u"Ostrel could not finish preparing local data"_s;
    case InternalErrorReason::dirtyTeardown:
    case InternalErrorReason::teardownTimeout:
        break;
    }
    return u"Ostrel hit a local storage error"_s;
}

QString InternalErrorShellView::message(InternalErrorReason reason) {
    switch (reason) {
    case InternalErrorReason::diskFull:
        return u"Free up disk space, then relaunch Ostrel."_s;
    case InternalErrorReason::migrationFailure:
        return u"Restart Ostrel. If the problem keeps happening, keep your old history folder and contact support."_s;
    case InternalErrorReason::dirtyTeardown:
    case InternalErrorReason::teardownTimeout:
        break;
    }
    return u"Restart Ostrel. If you keep seeing this screen, check file permissions and available disk space."_s;
}

InternalErrorShellView::InternalErrorShellView(InternalErrorReason reason, QWidget* parent)
    : QWidget(parent), reason_(reason) {
    fill(this, Palette::pageBackground());
    auto* card = new ShellCard(this);
    card->setMaximumWidth(520 + 2 * 28);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(28, 28, 28, 28);
    stack->setSpacing(16);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* symbol = new QLabel(card);
    SymbolTable::whenRead(symbol, [symbol] {
        symbol->setPixmap(
            QPixmap::fromImage(SymbolTable::image(u"exclamationmark.triangle.fill"_s, 40, Palette::slate900())
                                   .scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    });
    titleRow->addWidget(symbol);
    QLabel* heading = label(title(reason), 20, QFont::Bold, Palette::slate900(), card);
    heading->setWordWrap(true);
    titleRow->addWidget(heading, 1);
    stack->addLayout(titleRow);
    QLabel* text = label(message(reason), 14, QFont::Normal, Palette::slate500(), card);
    text->setWordWrap(true);
    stack->addWidget(text);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    diagnostics_ = new TextButton(u"Open Diagnostics"_s, false, card);
    relaunch_ = new TextButton(u"Relaunch Ostrel"_s, true, card);
    buttons->addWidget(diagnostics_, 0, Qt::AlignVCenter);
    buttons->addWidget(relaunch_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    stack->addLayout(buttons);
    connect(diagnostics_, &QAbstractButton::clicked, this, [] { openDiagnostics(); });
    connect(relaunch_, &QAbstractButton::clicked, this, [] { relaunch(); });
    centred(this, card, 32);
}

void InternalErrorShellView::openDiagnostics() {
    // Not created here; a missing folder simply does not open.
    const QString folder = QDir(applicationSupportRoot()).filePath(u"diagnostics"_s);
    Platform::shared().workspace().openURL(QUrl::fromLocalFile(folder));
}

void InternalErrorShellView::relaunch() {
    // The new program waits for this one to be gone before it takes over.
    Platform::shared().workspace().relaunchThisApplication();
    QuitRequest::request();
}

MainWindowRootView::MainWindowRootView(SidebarPage selectedPage, SidebarView::Sources sources, QWidget* parent)
    : QWidget(parent), selection_(std::make_unique<PageSelection>(selectedPage)), sources_(sources) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    observers_ << center.addObserver(SupabaseManager::didSignOutNotification, this,
                                     [this](const Notification&) { selection_->page.set(SidebarPage::account); });
    observers_ << center.addObserver(SupabaseManager::didRestoreSessionNotification, this, [this](const Notification&) {
        UserDefaults& d = sources_.defaults ? *sources_.defaults : UserDefaults::standard();
        if (d.boolForKey(MainWindowView::onboardingCompletedKey) && selection_->page.get() == SidebarPage::account)
            selection_->page.set(SidebarPage::dashboard);
    });
    coordinator().currentContext.subscribe(this, [this](const auto&) { follow(); });
    follow();
}

MainWindowRootView::~MainWindowRootView() {
    for (NotificationToken& token : observers_) token.remove();
    delete view_;
    view_ = nullptr;
}

NamespaceCoordinator& MainWindowRootView::coordinator() const {
    return sources_.coordinator ? *sources_.coordinator : NamespaceCoordinator::shared();
}

SidebarPage MainWindowRootView::selectedPage() const { return selection_->page.get(); }

MainWindowView* MainWindowRootView::mainView() const {
    return content_ == Content::main ? static_cast<MainWindowView*>(view_) : nullptr;
}

void MainWindowRootView::follow() {
    const std::shared_ptr<ActiveContext> context = coordinator().currentContext.get();
    const QString identity = context ? context->renderIdentity() : BootstrappingContext::renderIdentityText;
    Content content = Content::main;
    std::optional<InternalErrorReason> reason;
    if (!context || dynamic_cast<const BootstrappingContext*>(context.get())) {
        content = Content::bootstrapping;
    } else if (const auto* failed = dynamic_cast<const InternalErrorContext*>(context.get())) {
        content = Content::internalError;
        reason = failed->reason();
    }
    if (view_ && identity == identity_ && content == content_) return;
    if (auto* main = mainView()) main->retire();
    identity_ = identity;
    content_ = content;
    if (view_) {
        // Everything below starts afresh for the new identity.
        view_->hide();
        view_->deleteLater();
    }
    switch (content) {
    case Content::bootstrapping:
        view_ = new BootstrappingShellView(this);
        break;
    case Content::internalError:
        view_ = new InternalErrorShellView(*reason, this);
        break;
    case Content::main:
        view_ = new MainWindowView(*selection_, sources_, this);
        break;
    }
    layout()->addWidget(view_);
    view_->show();
}

} // namespace ostrel
