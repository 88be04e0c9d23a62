#include "ui/mainwindow/SidebarView.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "account/NamespaceProfileStore.h"
#include "account/SupabaseManager.h"
#include "foundation/Loc.h"
#include "runtime/Bundle.h"
#include "runtime/Task.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "ui/mainwindow/PageSelection.h"
#include "ui/mainwindow/SidebarRows.h"
#include "ui/parts/BuildBadges.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractButton>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QJsonValue>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// Text trimmed of spaces and tabs only.
bool blankOfSpacesAndTabs(const QString& text) {
    for (QChar c : text)
        if (c != u' ' && c != u'\t') return false;
    return true;
}

class AppIconView final : public QWidget {
public:
    explicit AppIconView(QWidget* parent) : QWidget(parent) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = roundedPath(rect(), 8);
        p.setClipPath(shape);
        const QIcon icon = QGuiApplication::windowIcon();
        if (!icon.isNull()) {
            icon.paint(&p, rect());
            return;
        }
        // No icon of its own in this build: the accent square with the waveform.
        p.fillPath(shape, Palette::accentBlue());
        SymbolTable::paint(p, u"waveform"_s, 20, rect(), Qt::white);
    }
};

class AvatarButton final : public QAbstractButton {
public:
    AvatarButton(std::function<QImage()> image, std::function<QString()> initial, QWidget* parent)
        : QAbstractButton(parent), image_(std::move(image)), initial_(std::move(initial)) {
        setFixedSize(36, 36);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect()));
        p.setClipPath(circle);
        // Read each time it is drawn, so a replaced picture shows at once.
        const QImage image = image_();
        if (!image.isNull()) {
            // Fill the circle, keeping the picture's proportions.
            const QSizeF scaled = QSizeF(image.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled),
                        image);
            return;
        }
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, Palette::accentBlue());
        gradient.setColorAt(1, QColor(96, 165, 250));
        p.fillPath(circle, gradient);
        p.setFont(widgetFont(13, QFont::Bold));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, initial_());
    }

private:
    std::function<QImage()> image_;
    std::function<QString()> initial_;
};

class NameButton final : public QAbstractButton {
public:
    explicit NameButton(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        return {int(QFontMetricsF(widgetFont(13, QFont::DemiBold)).horizontalAdvance(text())) + 2, 20};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(widgetFont(13, QFont::DemiBold));
        p.setPen(Palette::slate800());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(p.font()).elidedText(text(), Qt::ElideRight, width()));
    }
};

class MenuButton final : public QAbstractButton {
public:
    explicit MenuButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(28, 28);
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(u"ellipsis"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        SymbolTable::paint(p, u"ellipsis"_s, 14, rect(), Palette::slate400());
    }
};

class SignInButton final : public QAbstractButton {
public:
    explicit SignInButton(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(40);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(roundedPath(rect(), 8), Palette::accentBlue(0.08));
        const QFont font = widgetFont(13, QFont::DemiBold);
        constexpr double symbol = 16, spacing = 8;
        const double textWidth = QFontMetricsF(font).horizontalAdvance(text());
        const double x = (width() - (symbol + spacing + textWidth)) / 2;
        SymbolTable::paint(p, u"person.crop.circle.badge.plus"_s, symbol, QRectF(x, 0, symbol, height()),
                           Palette::accentBlue());
        p.setFont(font);
        p.setPen(Palette::accentBlue());
        p.drawText(QRectF(x + symbol + spacing, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

QIcon menuIcon(const QString& symbol) { return SymbolTable::icon(symbol, 32, Palette::slate600()); }

} // namespace

QList<SidebarPage> SidebarView::primaryNav() {
    return {SidebarPage::dashboard, SidebarPage::history, SidebarPage::memory, SidebarPage::dictionary};
}
QList<SidebarPage> SidebarView::secondaryNav() {
    return {SidebarPage::account, SidebarPage::settings, SidebarPage::about, SidebarPage::gettingStarted};
}

QString SidebarView::displayName(const ActiveContext* context, const std::optional<AuthUser>& user) {
    if (context && context->profile()) {
        const QString name = context->profile()->displayName();
        if (!name.isEmpty()) return name;
    }
    if (!user) return {};
    for (const QString& key : {u"full_name"_s, u"name"_s}) {
        const QJsonValue value = user->userMetadata.value(key);
        if (value.isString() && !blankOfSpacesAndTabs(value.toString())) return value.toString();
    }
    if (user->email) {
        const QString first = user->email->split(u'@').value(0);
        if (!first.isEmpty()) return first;
    }
    return {};
}

QString SidebarView::initial(const QString& displayName) {
    if (displayName.isEmpty()) return u"?"_s;
    return graphemePrefix(displayName, 1).toUpper();
}

QImage SidebarView::avatarImage(const ActiveContext* context) {
    if (!context || !context->profile()) return {};
    // What was read last; the file is read again off the GUI thread, so a changed picture shows
    // at the next drawing.
    const std::shared_ptr<NamespaceProfileStore>& profile = context->profile();
    profile->reloadAvatar();
    return profile->avatarImage.get();
}

SidebarView::SidebarView(PageSelection& selection, Sources sources, QWidget* parent)
    : QWidget(parent), selection_(selection), sources_(sources) {
    setFixedWidth(columnWidth);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);
    addGroup(column, primaryNav());
    addSeparator(column);
    addGroup(column, secondaryNav());
    addSeparator(column);

    auto* help = new QVBoxLayout;
    help->setContentsMargins(12, 0, 12, 0);
    help->setSpacing(2);
    UserDefaults& defaults = sources_.defaults ? *sources_.defaults : UserDefaults::standard();
    for (const HelpLink& link : helpLinks()) {
        // A link without a usable web address is left out.
        const std::optional<QUrl> address = helpLinkAddress(link, defaults);
        if (!address) continue;
        auto* row = new ExternalLinkRow(link.icon, Loc::shared().t(link.labelKey), *address, this);
        row->setProperty("labelKey", link.labelKey);
        help->addWidget(row);
        links_ << row;
    }
    column->addLayout(help);
    column->addStretch(1);
    buildAccountArea(column);

    selection_.page.subscribe(this, [this](SidebarPage page) {
        for (SidebarRow* row : rows_) row->setSelected(row->page() == page);
    });
    Loc::shared().language.subscribe(this, [this](const QString&) { refresh(); });
    connect(&supabase(), &ObservableObject::changed, this, [this] { refresh(); });
    connect(&coordinator(), &ObservableObject::changed, this, [this] {
        followContext();
        refresh();
    });
    followContext();
    refresh();
}

SidebarView::~SidebarView() = default;

SupabaseManager& SidebarView::supabase() const {
    return sources_.supabase ? *sources_.supabase : SupabaseManager::shared();
}
NamespaceCoordinator& SidebarView::coordinator() const {
    return sources_.coordinator ? *sources_.coordinator : NamespaceCoordinator::shared();
}

void SidebarView::buildHeader(QVBoxLayout* column) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 52, 20, 16);
    header->setSpacing(10);
    header->addWidget(new AppIconView(this), 0, Qt::AlignVCenter);
    auto* identity = new QVBoxLayout;
    identity->setSpacing(3);
    identity->setContentsMargins(0, 0, 0, 0);
    if (sidebarShowsBetaMark(Bundle::main())) {
        betaMark_ = new SidebarBetaMark(this);
        identity->addWidget(betaMark_, 0, Qt::AlignLeft);
    }
    // The bundle's own name: the in-app language does not change it.
    auto* name = new QLabel(Bundle::main().infoValue(u"CFBundleName"_s).value_or(u"Ostrel"_s).toString(), this);
    QFont font = widgetFont(15, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    name->setFont(font);
    QPalette pal = name->palette();
    pal.setColor(QPalette::WindowText, Palette::slate900());
    name->setPalette(pal);
    identity->addWidget(name);
    header->addLayout(identity);
    header->addStretch(1);
    column->addLayout(header);
}

void SidebarView::addGroup(QVBoxLayout* column, const QList<SidebarPage>& pages) {
    auto* group = new QVBoxLayout;
    group->setContentsMargins(12, 0, 12, 0);
    group->setSpacing(2);
    for (SidebarPage page : pages) {
        auto* row = new SidebarRow(
            page, selection_.page.get() == page, [this, page] { select(page); }, this);
        row->setObjectName(toString(page));
        group->addWidget(row);
        rows_ << row;
    }
    column->addLayout(group);
}

void SidebarView::addSeparator(QVBoxLayout* column) {
    auto* holder = new QHBoxLayout;
    holder->setContentsMargins(16, 8, 16, 8);
    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, Palette::slate100());
    line->setPalette(pal);
    holder->addWidget(line);
    column->addLayout(holder);
}

void SidebarView::buildAccountArea(QVBoxLayout* column) {
    accountCard_ = new QWidget(this);
    auto* card = new QHBoxLayout(accountCard_);
    card->setContentsMargins(12 + 16, 12, 12 + 16, 12 + 16);
    card->setSpacing(10);
    avatar_ = new AvatarButton([this] { return avatarImage(coordinator().currentContext.get().get()); },
                               [this] { return initial(shownName()); }, accountCard_);
    name_ = new NameButton(accountCard_);
    menuButton_ = new MenuButton(accountCard_);
    card->addWidget(avatar_);
    card->addWidget(name_, 1);
    card->addWidget(menuButton_);

    menu_ = new QMenu(this);
    menu_->addAction(menuIcon(u"person.crop.circle"_s), QString(), this, [this] { select(SidebarPage::account); })
        ->setObjectName(u"sidebar.accountSettings"_s);
    menu_->addAction(menuIcon(u"slider.horizontal.3"_s), QString(), this, [this] { select(SidebarPage::settings); })
        ->setObjectName(u"sidebar.preferences"_s);
    menu_->addSeparator();
    menu_->addAction(menuIcon(u"rectangle.portrait.and.arrow.right"_s), QString(), this, [this] { confirmSignOut(); })
        ->setObjectName(u"sidebar.signOut"_s);
    connect(menuButton_, &QAbstractButton::clicked, this,
            [this] { menu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height()))); });
    connect(avatar_, &QAbstractButton::clicked, this, [this] { select(SidebarPage::account); });
    connect(name_, &QAbstractButton::clicked, this, [this] { select(SidebarPage::account); });

    signInArea_ = new QWidget(this);
    auto* signInLayout = new QHBoxLayout(signInArea_);
    signInLayout->setContentsMargins(28, 0, 28, 16);
    signIn_ = new SignInButton(signInArea_);
    signInLayout->addWidget(signIn_);
    connect(signIn_, &QAbstractButton::clicked, this, [this] { select(SidebarPage::account); });

    column->addWidget(accountCard_);
    column->addWidget(signInArea_);
}

void SidebarView::followContext() {
    const std::shared_ptr<ActiveContext> context = coordinator().currentContext.get();
    if (context == observedContext_) return;
    QObject::disconnect(profileObservation_);
    observedContext_ = context;
    if (context && context->profile())
        profileObservation_ =
            connect(context->profile().get(), &ObservableObject::changed, this, [this] { refresh(); });
}

void SidebarView::refresh() {
    const Loc& loc = Loc::shared();
    for (SidebarRow* row : rows_) {
        row->setAccessibleName(sidebarPageTitle(row->page()));
        row->update();
    }
    for (ExternalLinkRow* row : links_) row->setLabel(loc.t(row->property("labelKey").toString()));
    const bool signedIn = supabase().isAuthenticated.get();
    accountCard_->setVisible(signedIn);
    signInArea_->setVisible(!signedIn);
    name_->setText(shownName());
    name_->updateGeometry();
    avatar_->update();
    signIn_->setText(loc.t(u"account.signIn"_s));
    for (QAction* action : menu_->actions())
        if (!action->isSeparator()) action->setText(loc.t(action->objectName()));
}

bool SidebarView::showsAccountCard() const { return supabase().isAuthenticated.get(); }

QString SidebarView::shownName() const {
    return displayName(coordinator().currentContext.get().get(), supabase().currentUser.get());
}

SidebarRow* SidebarView::row(SidebarPage page) const {
    for (SidebarRow* r : rows_)
        if (r->page() == page) return r;
    return nullptr;
}

void SidebarView::select(SidebarPage page) { selection_.page.set(page); }

void SidebarView::confirmSignOut() {
    if (signOutAlert_) return;
    const Loc& loc = Loc::shared();
    auto* box = new QMessageBox(QMessageBox::NoIcon, loc.t(u"account.signOutConfirm"_s), loc.t(u"account.signOutMsg"_s),
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAutoFillBackground(true);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, Qt::white);
    box->setPalette(pal);
    box->setStyleSheet(u"QLabel#qt_msgbox_label { font-weight: 600; min-width: 260px; }"_s);
    box->setText(loc.t(u"account.signOutConfirm"_s));
    box->setInformativeText(loc.t(u"account.signOutMsg"_s));
    QAbstractButton* cancel = box->addButton(loc.t(u"history.cancel"_s), QMessageBox::RejectRole);
    QAbstractButton* signOut = box->addButton(loc.t(u"account.signOut"_s), QMessageBox::DestructiveRole);
    box->setDefaultButton(qobject_cast<QPushButton*>(cancel));
    box->setEscapeButton(cancel);
    signOut->setObjectName(u"account.signOut"_s);
    cancel->setObjectName(u"history.cancel"_s);
    connect(box, &QMessageBox::buttonClicked, this, [this, signOut](QAbstractButton* clicked) {
        if (clicked != signOut) return;
        // Nothing waits for the sign-out: it ends the session whatever the service answers.
        const QPointer<SupabaseManager> manager(&supabase());
        spawn([manager]() -> QCoro::Task<void> {
            if (!manager) co_return;
            auto run = manager->signOut();
            co_await std::move(run);
        });
    });
    signOutAlert_ = box;
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace ostrel
