#include "ui/island/NotchIslandViews.h"

#include "foundation/Loc.h"
#include "runtime/Executor.h"
#include "ui/island/NotchIslandPalette.h"
#include "ui/island/NotchIslandViewParts.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WaveWidgetView.h"
#include "ui/widgets/WidgetStyle.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

using Palette = NotchIslandPalette;

QFont islandFont(double points, QFont::Weight weight = QFont::Normal, bool mono = false) {
    return widgetFont(points, weight, mono);
}

void text(QPainter& p, const QRectF& box, const QString& s, const QFont& f, const QColor& c,
          Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, Qt::TextElideMode elide = Qt::ElideRight) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(box, int(align), QFontMetricsF(f).elidedText(s, elide, box.width()));
}

void capsule(QPainter& p, const QRectF& box, const QColor& fillColor) {
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
}

void card(QPainter& p, const QRectF& box, double radius, const QColor& fillColor, const QColor& stroke) {
    p.setPen(QPen(stroke, 1));
    p.setBrush(fillColor);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// The provider's mark: a rounded tile with the provider's initial.
void brandMark(QPainter& p, const QRectF& box, QuickAnswerProviderID provider, double radius) {
    static const QColor colors[] = {QColor(45, 91, 255), QColor(16, 163, 127), QColor(217, 119, 87),
                                    QColor(120, 120, 120)};
    p.setPen(Qt::NoPen);
    p.setBrush(colors[int(provider) % 4]);
    p.drawRoundedRect(box, radius, radius);
    const QString name = displayName(provider);
    text(p, box, name.left(1).toUpper(), islandFont(box.height() * 0.6, QFont::Bold), Qt::white, Qt::AlignCenter,
         Qt::ElideNone);
}

NotchIslandControl* control(QWidget* parent, const QRectF& box, NotchIslandControl::Paint paint,
                            std::function<void()> onClick = {}) {
    auto* c = new NotchIslandControl(parent, std::move(paint), std::move(onClick));
    c->setGeometry(box.toAlignedRect());
    c->show();
    return c;
}

} // namespace

// ---- NotchIslandControl ----

NotchIslandControl::NotchIslandControl(QWidget* parent, Paint paint, std::function<void()> click)
    : QWidget(parent), onClick(std::move(click)), paint_(std::move(paint)) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

void NotchIslandControl::setInteractive(bool interactive) {
    interactive_ = interactive;
    setAttribute(Qt::WA_TransparentForMouseEvents, !interactive);
}

void NotchIslandControl::setHelp(const QString& help) {
    setToolTip(help);
    setAccessibleName(help);
}

void NotchIslandControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (paint_) paint_(p, QRectF(rect()), hovered_ && interactive_);
}

void NotchIslandControl::mousePressEvent(QMouseEvent* event) {
    pressed_ = interactive_ && event->button() == Qt::LeftButton;
    event->accept();
}

void NotchIslandControl::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // The handler may rebuild the island and delete this control.
    if (click && onClick) {
        auto handler = onClick;
        handler();
    }
}

void NotchIslandControl::enterEvent(QEnterEvent*) {
    if (!interactive_) return;
    hovered_ = true;
    update();
    if (onEnter) {
        auto handler = onEnter;
        handler();
    }
}

void NotchIslandControl::leaveEvent(QEvent*) {
    if (!interactive_ || !hovered_) return;
    hovered_ = false;
    update();
    if (onLeave) {
        auto handler = onLeave;
        handler();
    }
}

// ---- NotchIslandRail ----

NotchIslandRail::NotchIslandRail(QWidget* parent, double progress, bool isIndeterminate, bool isOverEstimate,
                                 QColor color)
    : QWidget(parent), progress_(progress), isIndeterminate_(isIndeterminate), isOverEstimate_(isOverEstimate),
      color_(std::move(color)), fill_(
                                    this, [this] { update(); }, railFillWidth(progress, 1)),
      phaseStart_(Clock::shared().uptime()), ticker_(this, [this] { update(); }) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    updateTicker();
}

void NotchIslandRail::setValues(double progress, bool isIndeterminate, bool isOverEstimate, QColor color) {
    if (progress != progress_) fill_.animateTo(railFillWidth(progress, 1), AnimationCurve::easeOut(0.22));
    if (isOverEstimate != isOverEstimate_ || isIndeterminate != isIndeterminate_)
        phaseStart_ = Clock::shared().uptime();
    progress_ = progress;
    isIndeterminate_ = isIndeterminate;
    isOverEstimate_ = isOverEstimate;
    color_ = std::move(color);
    updateTicker();
    update();
}

bool NotchIslandRail::isAnimating() const { return ticker_.isRunning() || fill_.isRunning(); }

void NotchIslandRail::updateTicker() {
    // Sliding and pulsing repeat for ever; a plain fill runs no frames once it has eased.
    if (isIndeterminate_ || isOverEstimate_)
        ticker_.start();
    else
        ticker_.stop();
}

double NotchIslandRail::fillWidth() const { return width() * std::clamp(fill_.value(), 0.0, 1.0); }

double NotchIslandRail::fillOpacity() const {
    if (!isOverEstimate_) return 1;
    return 1 - 0.42 * AnimationCurve::easeInOut(1).at(repeatingFraction(phaseStart_, 0.9, true));
}

double NotchIslandRail::segmentOffset() const {
    if (!isIndeterminate_) return 0;
    return railSegmentTravel(width()) * AnimationCurve::easeInOut(1).at(repeatingFraction(phaseStart_, 1.1, true));
}

void NotchIslandRail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, (height() - 2) / 2.0, width(), 2);
    capsule(p, r, Palette::track());
    if (isIndeterminate_) {
        capsule(p, QRectF(r.left() + segmentOffset(), r.top(), railSegmentWidth(r.width()), 2), color_);
    } else if (const double w = fillWidth(); w > 0) {
        p.setOpacity(fillOpacity());
        capsule(p, QRectF(r.left(), r.top(), w, 2), color_);
    }
}

// ---- NotchIslandView ----

NotchIslandView::NotchIslandView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void NotchIslandView::send(const NotchIslandAction& action) {
    if (onAction) {
        auto handler = onAction;
        handler(action);
    }
}

void NotchIslandView::setContent(const NotchIslandState& state, const NotchIslandLayout& layout) {
    if (state_ && sameDrawnState(*state_, state) && layout_ == layout) return;
    state_ = state;
    layout_ = layout;
    rebuild();
}

void NotchIslandView::setWaveformLevels(const QList<float>& levels) {
    levels_ = levels;
    if (bars_) bars_->setLevels(levels);
}

void NotchIslandView::rebuild() {
    ++buildCount_;
    for (const auto& item : rowItems_)
        if (item) item->deleteLater();
    rowItems_.clear();
    hasRail_ = false;
    const double width = layout_->frame.width();
    resize(qRound(width), qRound(layout_->frame.height()));
    buildRow(width);
    // The rail lives on while the rows keep one, so its easing and sliding carry on.
    if (!hasRail_ && rail_) {
        rail_->deleteLater();
        rail_ = nullptr;
    }
    buildExpansion(width);
    update();
}

void NotchIslandView::buildRow(double width) {
    const NotchIslandState& s = *state_;
    const double top = layout_->topInset;
    const double rowMid = top + NotchIslandLayout::rowHeight / 2;
    // The row is only as wide as its content and sits centred.
    const double content = NotchIslandLayout::contentWidth(s) - 2 * NotchIslandLayout::horizontalPadding;
    double x = std::round((width - content) / 2);
    auto place = [&](double w, double h) {
        const QRectF box(x, rowMid - h / 2, w, h);
        x += w + NotchIslandLayout::elementSpacing;
        return box;
    };
    auto keep = [&](QWidget* w) {
        rowItems_ << w;
        return w;
    };
    const NotchIslandAccent accent = s.accent;

    auto destinationButton = [&](const NotchIslandDestinationControl& c) {
        const double w = NotchIslandLayout::destinationControlWidth(c);
        const bool frozen = c.mode == NotchIslandDestinationControl::Mode::frozen;
        const bool automatic = c.label.kind == QuickAnswerDestinationLabel::Kind::automatic;
        auto* button = control(
            this, place(w, 20),
            [c, frozen, automatic, accent](QPainter& p, const QRectF& r, bool) {
                const QColor fg = automatic ? Palette::primaryText() : softTint(accent);
                if (!frozen) capsule(p, r, automatic ? Palette::control() : fill(accent));
                double left = r.left() + 6;
                double right = r.right() - 6;
                if (!automatic) {
                    brandMark(p, QRectF(left, r.center().y() - 7, 14, 14), c.label.provider, 3);
                    left += 18;
                }
                if (!frozen) {
                    if (c.shortcutLabel) {
                        const QFont badgeFont = islandFont(10, QFont::Medium);
                        const double bw = QFontMetricsF(badgeFont).horizontalAdvance(*c.shortcutLabel) + 8;
                        const QRectF badge(right - bw, r.center().y() - 8, bw, 16);
                        p.setPen(Qt::NoPen);
                        p.setBrush(Palette::controlHover());
                        p.drawRoundedRect(badge, 4, 4);
                        text(p, badge, *c.shortcutLabel, badgeFont, Palette::secondaryText(), Qt::AlignCenter);
                        right = badge.left() - 4;
                    }
                    SymbolTable::paint(p, c.isMenuOpen ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
                                       8, QRectF(right - 8, r.top(), 8, r.height()), Palette::tertiaryText());
                    right -= 12;
                }
                text(p, QRectF(left, r.top(), std::max(0.0, right - left), r.height()), destinationButtonText(c),
                     islandFont(11.5, QFont::Medium), fg, Qt::AlignCenter);
            },
            [this] { send(NotchIslandAction::of(NotchIslandAction::Kind::toggleDestinationMenu)); });
        button->setInteractive(!frozen);
        button->setHelp(c.accessibilityDetail);
        button->setAccessibleDescription(QStringLiteral("destination"));
        keep(button);
    };
    auto divider = [&] {
        keep(control(this, place(1, 16), [](QPainter& p, const QRectF& r, bool) {
            p.fillRect(r, Palette::hairline());
        }))->setAttribute(Qt::WA_TransparentForMouseEvents);
    };
    auto railBand = [&](double progress, bool indeterminate, bool overEstimate, const QColor& color) {
        hasRail_ = true;
        if (rail_)
            rail_->setValues(progress, indeterminate, overEstimate, color);
        else
            rail_ = new NotchIslandRail(this, progress, indeterminate, overEstimate, color);
        rail_->setGeometry(12, qRound(top + NotchIslandLayout::rowHeight), qRound(width - 24),
                           int(NotchIslandLayout::railBand));
        rail_->show();
    };

    if (const auto* row = std::get_if<NotchIslandRecordingRow>(&s.row)) {
        if (row->validationHint && !row->validationHint->isEmpty()) {
            const QString hint = *row->validationHint;
            auto* label =
                control(this, place(NotchIslandLayout::hintWidth, 20), [hint](QPainter& p, const QRectF& r, bool) {
                    text(p, r, hint, islandFont(11, QFont::Medium), Palette::danger());
                });
            label->setInteractive(false);
            label->setHelp(hint);
            keep(label);
        } else {
            const QRectF box = place(NotchIslandLayout::waveformWidth, 20);
            bars_ = new WaveBarsView(tint(accent), 13, 16, 2, this);
            bars_->setGeometry(box.toAlignedRect());
            bars_->setLevels(levels_);
            bars_->show();
            keep(bars_);
            if (row->countdownSeconds) {
                const int seconds = *row->countdownSeconds;
                auto* countdown = control(this, place(NotchIslandLayout::countdownWidth, 20),
                                          [seconds](QPainter& p, const QRectF& r, bool) {
                                              text(p, r, countdownText(seconds), islandFont(11, QFont::DemiBold, true),
                                                   Palette::danger(), Qt::AlignCenter, Qt::ElideNone);
                                          });
                countdown->setInteractive(false);
                QString spoken = Loc::shared().t(QStringLiteral("island.secondsRemaining"));
                countdown->setAccessibleName(spoken.replace(QStringLiteral("%d"), QString::number(seconds)));
                keep(countdown);
            } else if (row->attachmentCount >= 1) {
                const int count = row->attachmentCount;
                auto* badge = control(
                    this, place(NotchIslandLayout::attachmentBadgeWidth(count), 20),
                    [count, accent](QPainter& p, const QRectF& r, bool) {
                        capsule(p, r, fill(accent));
                        const QFont f = islandFont(11, QFont::DemiBold, true);
                        const QString digits = QString::number(count);
                        const double w = 10 + 3 + QFontMetricsF(f).horizontalAdvance(digits);
                        const double left = r.center().x() - w / 2;
                        SymbolTable::paint(p, QStringLiteral("paperclip"), 10, QRectF(left, r.top(), 10, r.height()),
                                           softTint(accent));
                        text(p, QRectF(left + 13, r.top(), w - 13, r.height()), digits, f, softTint(accent),
                             Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideNone);
                    },
                    [this] { send(NotchIslandAction::of(NotchIslandAction::Kind::toggleAttachments)); });
                QString help = Loc::shared().t(QStringLiteral("island.attachmentsCount"));
                badge->setHelp(help.replace(QStringLiteral("%d"), QString::number(count)));
                keep(badge);
            }
        }
        if (row->destination) {
            if (row->attachmentCount >= 1) divider();
            destinationButton(*row->destination);
        }
    } else if (const auto* row = std::get_if<NotchIslandProcessingRow>(&s.row)) {
        const NotchIslandProcessingRow r = *row;
        auto* main =
            control(this, place(NotchIslandLayout::statusWidth, 20), [r, accent](QPainter& p, const QRectF& b, bool) {
                const QRectF icon(b.left(), b.center().y() - 8, 16, 16);
                if (r.appIcon) {
                    QPainterPath clip;
                    clip.addRoundedRect(icon, 4, 4);
                    p.save();
                    p.setClipPath(clip);
                    p.setRenderHint(QPainter::SmoothPixmapTransform);
                    r.appIcon->paint(&p, icon.toAlignedRect());
                    p.restore();
                } else {
                    SymbolTable::paint(p, QStringLiteral("app.dashed"), 11, icon, softTint(accent));
                }
                text(p, QRectF(b.left() + 22, b.top(), b.width() - 22, b.height()), r.shortLabel,
                     islandFont(12, QFont::Medium), Palette::primaryText());
            });
        main->setInteractive(false);
        main->setHelp(r.accessibilityLabel);
        keep(main);
        if (r.destination) {
            divider();
            destinationButton(*r.destination);
        }
        railBand(r.progress, r.isIndeterminate, r.isOverEstimate, tint(accent));
    } else if (const auto* row = std::get_if<NotchIslandTerminalRow>(&s.row)) {
        const NotchIslandTerminalRow r = *row;
        auto* main =
            control(this, place(NotchIslandLayout::statusWidth, 20), [r, accent](QPainter& p, const QRectF& b, bool) {
                const QColor c = terminalColor(r.style, accent);
                SymbolTable::paint(p, r.systemImage, 13, QRectF(b.left(), b.center().y() - 8, 16, 16), c);
                text(p, QRectF(b.left() + 22, b.top(), b.width() - 22, b.height()), r.text,
                     islandFont(12, QFont::Medium), c);
            });
        main->setInteractive(false);
        main->setHelp(r.accessibilityLabel);
        keep(main);
        if (r.showsRail)
            railBand(r.progress, false, false,
                     r.style == NotchIslandTerminalRow::Style::success ? Palette::success() : tint(accent));
    }

    if (s.showsCloseControl) {
        auto* close = control(
            this, place(NotchIslandLayout::closeControlWidth, 20),
            [](QPainter& p, const QRectF& r, bool) {
                const QFont f = islandFont(11, QFont::Medium);
                const double w = QFontMetricsF(f).horizontalAdvance(QStringLiteral("Esc")) + 3 + 9;
                const double left = r.center().x() - w / 2;
                text(p, QRectF(left, r.top(), w - 12, r.height()), QStringLiteral("Esc"), f, Palette::tertiaryText(),
                     Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideNone);
                SymbolTable::paint(p, QStringLiteral("xmark"), 9, QRectF(left + w - 9, r.top(), 9, r.height()),
                                   Palette::tertiaryText());
            },
            [this] { send(NotchIslandAction::of(NotchIslandAction::Kind::closeOrCancel)); });
        close->setHelp(Loc::shared().t(QStringLiteral("island.escHelp")));
        close->setAccessibleDescription(QStringLiteral("close"));
        keep(close);
    }
}

void NotchIslandView::buildExpansion(double width) {
    const NotchIslandState& s = *state_;
    const QRect area(0, qRound(layout_->topInset + NotchIslandLayout::rowHeight + NotchIslandLayout::railBand + 1),
                     qRound(width), qRound(expansionAreaHeight(*layout_)));
    auto handler = [this](const NotchIslandAction& a) { send(a); };

    if (const auto* destination = std::get_if<NotchIslandDestinationPanel>(&s.expansion)) {
        // The open menu keeps its view (and the search field's typing) across refreshes.
        auto* view = qobject_cast<NotchIslandDestinationPanelView*>(expansion_.data());
        if (!view) {
            if (expansion_) expansion_->deleteLater();
            view = new NotchIslandDestinationPanelView(this, s.accent, handler);
            expansion_ = view;
        }
        view->setGeometry(area);
        view->setPanel(*destination, NotchIslandLayout::destinationColumns(width));
        view->show();
        return;
    }
    if (expansion_) expansion_->deleteLater();
    expansion_ = nullptr;
    QWidget* view = nullptr;
    if (const auto* attachments = std::get_if<NotchIslandAttachmentsPanel>(&s.expansion))
        view = new NotchIslandAttachmentsView(this, s.accent, *attachments, handler);
    else if (const auto* retained = std::get_if<NotchIslandRetainedResultPanel>(&s.expansion))
        view = new NotchIslandRetainedResultView(this, s.accent, *retained, handler);
    if (!view) return;
    view->setGeometry(area);
    view->show();
    expansion_ = view;
}

void NotchIslandView::paintEvent(QPaintEvent*) {
    if (!state_ || !layout_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(0, 0, layout_->frame.width(), layout_->frame.height());
    p.setClipPath(notchIslandShapePath(frame, 18));
    p.fillRect(frame, Palette::background());
    if (state_->hasExpansion())
        p.fillRect(
            QRectF(0, layout_->topInset + NotchIslandLayout::rowHeight + NotchIslandLayout::railBand, frame.width(), 1),
            Palette::hairline());
}

// ---- NotchIslandPaginationBar ----

NotchIslandPaginationBar::NotchIslandPaginationBar(QWidget* parent, double width, const QString& rangeLabel,
                                                   int pageIndex, int pageCount, std::function<void(int)> onPage)
    : QWidget(parent) {
    const PaginationButtons enabled = paginationButtons(pageIndex, pageCount);
    const QString counter = paginationCounter(pageIndex, pageCount);
    const QFont counterFont = islandFont(10.5, QFont::Normal, true);
    const double counterWidth = QFontMetricsF(counterFont).horizontalAdvance(counter) + 2;
    const double w = width;
    resize(qRound(w), 24);
    const double controls = 22 + 8 + counterWidth + 8 + 22;
    double x = w - controls;
    auto* label =
        control(this, QRectF(0, 0, std::max(0.0, x - 8), 24), [rangeLabel](QPainter& p, const QRectF& r, bool) {
            text(p, r, rangeLabel, islandFont(10.5), Palette::tertiaryText());
        });
    label->setInteractive(false);
    auto button = [&](const QString& symbol, bool on, int target, const QString& key) {
        auto* b = control(
            this, QRectF(x, 2, 22, 20),
            [symbol, on](QPainter& p, const QRectF& r, bool) {
                QColor c = on ? Palette::secondaryText() : Palette::tertiaryText();
                if (!on) c.setAlphaF(0.4);
                SymbolTable::paint(p, symbol, 10, r, c);
            },
            [onPage, target] {
                if (onPage) onPage(target);
            });
        b->setInteractive(on);
        b->setAccessibleName(Loc::shared().t(key));
        x += 22 + 8;
        return b;
    };
    previous_ = button(QStringLiteral("chevron.left"), enabled.previousEnabled, pageIndex - 1,
                       QStringLiteral("island.previousPage"));
    auto* count =
        control(this, QRectF(x, 0, counterWidth, 24), [counter, counterFont](QPainter& p, const QRectF& r, bool) {
            text(p, r, counter, counterFont, Palette::tertiaryText(), Qt::AlignCenter, Qt::ElideNone);
        });
    count->setInteractive(false);
    x += counterWidth + 8;
    next_ =
        button(QStringLiteral("chevron.right"), enabled.nextEnabled, pageIndex + 1, QStringLiteral("island.nextPage"));
}

// ---- NotchIslandAttachmentsView ----

NotchIslandAttachmentsView::NotchIslandAttachmentsView(QWidget* parent, NotchIslandAccent accent,
                                                       const NotchIslandAttachmentsPanel& panel,
                                                       NotchIslandActionHandler onAction)
    : QWidget(parent) {
    const double w = parent ? parent->width() : 460;
    const double inner = w - 32;
    auto* title = control(this, QRectF(16, 12, inner - 28, 24), [t = panel.title](QPainter& p, const QRectF& r, bool) {
        text(p, r, t, islandFont(12.5, QFont::DemiBold), Palette::primaryText());
    });
    title->setInteractive(false);
    auto* close = control(
        this, QRectF(16 + inner - 20, 14, 20, 20),
        [](QPainter& p, const QRectF& r, bool) {
            SymbolTable::paint(p, QStringLiteral("xmark"), 10, r, Palette::tertiaryText());
        },
        [onAction] { onAction(NotchIslandAction::of(NotchIslandAction::Kind::toggleAttachments)); });
    close->setAccessibleName(Loc::shared().t(QStringLiteral("island.closeAttachments")));
    close->setAccessibleDescription(QStringLiteral("close"));

    double y = 12 + 24 + 10;
    if (panel.items.isEmpty()) {
        auto* empty = control(this, QRectF(16, y, inner, 56), [](QPainter& p, const QRectF& r, bool) {
            text(p, r, Loc::shared().t(QStringLiteral("island.noAttachments")), islandFont(11.5),
                 Palette::tertiaryText(), Qt::AlignCenter);
        });
        empty->setInteractive(false);
        y += 56;
    } else {
        const double tileWidth = (inner - 8) / 2;
        for (int i = 0; i < panel.items.size(); ++i) {
            const NotchIslandAttachmentItem item = panel.items.at(i);
            const QRectF box(16 + (i % 2) * (tileWidth + 8), y + (i / 2) * 52, tileWidth, 44);
            auto* tile = control(this, box, [item, accent](QPainter& p, const QRectF& r, bool) {
                card(p, r, 9, Palette::surface(), Palette::hairline());
                SymbolTable::paint(p, item.systemImage, 13, QRectF(r.left() + 10, r.center().y() - 9, 18, 18),
                                   softTint(accent));
                const QRectF texts(r.left() + 36, r.top(), r.width() - 46, r.height());
                if (item.subtitle) {
                    text(p, QRectF(texts.left(), r.top() + 6, texts.width(), 16), item.title,
                         islandFont(11.5, QFont::Medium), Palette::primaryText());
                    text(p, QRectF(texts.left(), r.top() + 23, texts.width(), 14), *item.subtitle, islandFont(10.5),
                         Palette::tertiaryText());
                } else {
                    text(p, texts, item.title, islandFont(11.5, QFont::Medium), Palette::primaryText());
                }
            });
            tile->setInteractive(false);
            tile->setToolTip(item.subtitle ? item.title + QStringLiteral(" · ") + *item.subtitle : item.title);
        }
        const int rows = int((panel.items.size() + 1) / 2);
        y += rows * 44 + (rows - 1) * 8;
    }
    if (panel.pageCount >= 2) {
        auto* bar =
            new NotchIslandPaginationBar(this, inner, panel.rangeLabel, panel.pageIndex, panel.pageCount,
                                         [onAction](int n) { onAction(NotchIslandAction::attachmentsPage(n)); });
        bar->setGeometry(16, qRound(y + 10), qRound(inner), 24);
    }
}

// ---- NotchIslandRetainedResultView ----

NotchIslandRetainedResultView::NotchIslandRetainedResultView(QWidget* parent, NotchIslandAccent accent,
                                                             const NotchIslandRetainedResultPanel& panel,
                                                             NotchIslandActionHandler onAction)
    : QWidget(parent) {
    const double w = parent ? parent->width() : 460;
    const double inner = w - 32;
    auto* title = control(this, QRectF(16, 12, inner, 24), [t = panel.title](QPainter& p, const QRectF& r, bool) {
        text(p, r, t, islandFont(12.5, QFont::DemiBold), Palette::primaryText());
    });
    title->setInteractive(false);
    double y = 12 + 24 + 10;
    const int lines = std::clamp(panel.lineCount, 1, 6);
    // Selectable, so the user can copy a part of it.
    auto* result = new QLabel(this);
    result->setObjectName(QStringLiteral("retainedText"));
    result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    result->setWordWrap(true);
    result->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    result->setFont(islandFont(12.5));
    result->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Palette::primaryText().name()));
    const QFontMetricsF metrics(result->font());
    // At most `lines` lines, the last one cut with an ellipsis.
    QString shown;
    {
        QTextLayout textLayout(panel.text, result->font());
        textLayout.beginLayout();
        int n = 0;
        while (true) {
            QTextLine line = textLayout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(inner);
            if (++n == lines) {
                shown += metrics.elidedText(panel.text.mid(line.textStart()).simplified(), Qt::ElideRight, inner);
                break;
            }
            shown += panel.text.mid(line.textStart(), line.textLength());
        }
        textLayout.endLayout();
    }
    result->setText(shown);
    result->setGeometry(16, qRound(y), qRound(inner), lines * 20);
    y += lines * 20;
    if (panel.materialSummary) {
        auto* summary = control(this, QRectF(16, y + 6, inner, 16),
                                [s = *panel.materialSummary](QPainter& p, const QRectF& r, bool) {
                                    text(p, r, s, islandFont(10.5), Palette::tertiaryText());
                                });
        summary->setInteractive(false);
        y += 22;
    }
    y += 10;
    struct Button {
        QString symbol;
        QString key;
        bool highlighted;
        NotchIslandAction action;
    };
    QList<Button> buttons{{QStringLiteral("doc.on.doc"), QStringLiteral("island.retained.copy"), false,
                           NotchIslandAction::copyRetainedResult(panel.exportDraft)}};
    switch (retainedDeliveryButton(panel)) {
    case RetainedDeliveryButton::deliverHere:
        buttons << Button{QStringLiteral("text.cursor"), QStringLiteral("island.retained.deliverHere"), true,
                          NotchIslandAction::deliverRetainedToCurrentInput(*panel.actionToken)};
        break;
    case RetainedDeliveryButton::redeliver:
        buttons << Button{QStringLiteral("arrow.uturn.forward"), QStringLiteral("island.retained.redeliver"), true,
                          NotchIslandAction::redeliverRetainedResult(*panel.actionToken)};
        break;
    case RetainedDeliveryButton::none:
        break;
    }
    double right = 16 + inner;
    for (auto it = buttons.crbegin(); it != buttons.crend(); ++it) {
        const Button b = *it;
        const QString label = Loc::shared().t(b.key);
        const QFont f = islandFont(11.5, QFont::Medium);
        const double bw = 11 + 11 + 5 + QFontMetricsF(f).horizontalAdvance(label) + 11;
        right -= bw;
        auto* c = control(
            this, QRectF(right, y + 2, bw, 26),
            [b, label, f, accent](QPainter& p, const QRectF& r, bool) {
                const QColor fg = b.highlighted ? softTint(accent) : Palette::primaryText();
                card(p, r, 8, b.highlighted ? fill(accent) : Palette::control(), Palette::hairline());
                SymbolTable::paint(p, b.symbol, 11, QRectF(r.left() + 11, r.top(), 11, r.height()), fg);
                text(p, QRectF(r.left() + 27, r.top(), r.width() - 38, r.height()), label, f, fg,
                     Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideNone);
            },
            [onAction, action = b.action] { onAction(action); });
        c->setAccessibleName(label);
        c->setAccessibleDescription(b.key);
        right -= 8;
    }
}

// ---- NotchIslandDestinationPanelView ----

NotchIslandDestinationPanelView::NotchIslandDestinationPanelView(QWidget* parent, NotchIslandAccent accent,
                                                                 NotchIslandActionHandler onAction)
    : QWidget(parent), accent_(accent), onAction_(std::move(onAction)) {
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("destinationSearch"));
    search_->setFrame(false);
    search_->setFont(islandFont(11));
    search_->setStyleSheet(
        QStringLiteral("QLineEdit { color: %1; background: transparent; }").arg(Palette::primaryText().name()));
    // Only the user's edits search: filling the field when the menu opens sends nothing.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& q) {
        if (onAction_) onAction_(NotchIslandAction::destinationSearch(q));
    });
    body_ = new QWidget(this);
}

void NotchIslandDestinationPanelView::setPanel(const NotchIslandDestinationPanel& panel, int columns) {
    const bool firstShow = !panel_.has_value();
    if (panel_ && *panel_ == panel) return;
    // A highlighted row that is no longer listed lets go of the highlight, once, after this build.
    if (highlightedRow_ && panel.highlighted == highlightedRow_) {
        const bool listed = std::any_of(panel.page.entries.begin(), panel.page.entries.end(),
                                        [&](const auto& e) { return rowDestination(e) == *highlightedRow_; });
        if (!listed)
            Executor::main()->post([self = QPointer<NotchIslandDestinationPanelView>(this)] {
                if (self && self->onAction_) self->onAction_(NotchIslandAction::highlightDestination(std::nullopt));
            });
    }
    panel_ = panel;
    if (firstShow) search_->setText(panel.query);
    search_->setPlaceholderText(Loc::shared().t(QStringLiteral("island.searchPlaceholder")));

    delete body_;
    body_ = new QWidget(this);
    body_->setGeometry(rect());
    const double w = width();
    const double inner = w - 32;
    const NotchIslandAccent accent = accent_;
    auto send = [handler = onAction_](const NotchIslandAction& a) {
        if (handler) handler(a);
    };
    auto label = [&](const QRectF& box, const QString& s, const QFont& f, const QColor& c,
                     Qt::Alignment a = Qt::AlignLeft | Qt::AlignVCenter) {
        control(body_, box, [s, f, c, a](QPainter& p, const QRectF& r, bool) {
            text(p, r, s, f, c, a);
        })->setInteractive(false);
    };
    auto hoverable = [&](NotchIslandControl* c, const QuickAnswerDestination& d) {
        c->onEnter = [send, d] { send(NotchIslandAction::highlightDestination(d)); };
        c->onLeave = [send] { send(NotchIslandAction::highlightDestination(std::nullopt)); };
    };
    const Loc& loc = Loc::shared();

    // Header.
    double y = 12;
    const QFont titleFont = islandFont(12.5, QFont::DemiBold);
    const QString title = loc.t(QStringLiteral("island.destinationTitle"));
    const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title) + 4;
    label(QRectF(16, y, titleWidth, 24), title, titleFont, Palette::primaryText());
    if (panel.directoryStatus)
        label(QRectF(16 + titleWidth + 8, y, std::max(0.0, inner - titleWidth - 36), 24), *panel.directoryStatus,
              islandFont(10), Palette::tertiaryText());
    auto* close = control(
        body_, QRectF(16 + inner - 20, y + 2, 20, 20),
        [](QPainter& p, const QRectF& r, bool) {
            SymbolTable::paint(p, QStringLiteral("xmark"), 10, r, Palette::tertiaryText());
        },
        [send] { send(NotchIslandAction::of(NotchIslandAction::Kind::toggleDestinationMenu)); });
    close->setAccessibleName(loc.t(QStringLiteral("island.destinationCancel")));
    close->setAccessibleDescription(QStringLiteral("close"));
    y += 24 + 10;

    // Automatic.
    const bool autoCommitted = panel.committed.kind == QuickAnswerDestination::Kind::automatic;
    const bool autoHighlighted =
        panel.highlighted && panel.highlighted->kind == QuickAnswerDestination::Kind::automatic;
    auto* automatic = control(
        body_, QRectF(16, y, inner, 34),
        [autoCommitted, autoHighlighted, accent](QPainter& p, const QRectF& r, bool) {
            card(p, r, 9, autoCommitted || autoHighlighted ? fill(accent) : Palette::surface(),
                 autoHighlighted ? softTint(accent) : Palette::hairline());
            SymbolTable::paint(p, QStringLiteral("sparkles"), 12, QRectF(r.left() + 10, r.center().y() - 8, 16, 16),
                               softTint(accent));
            text(p, QRectF(r.left() + 34, r.top(), r.width() - 64, r.height()),
                 Loc::shared().t(QStringLiteral("island.destinationAutomatic")), islandFont(12, QFont::Medium),
                 Palette::primaryText());
            if (autoCommitted)
                SymbolTable::paint(p, QStringLiteral("checkmark"), 10, QRectF(r.right() - 22, r.top(), 12, r.height()),
                                   softTint(accent));
        },
        [send] { send(NotchIslandAction::commitDestination(QuickAnswerDestination::automatic())); });
    automatic->setAccessibleName(loc.t(QStringLiteral("island.destinationAutomatic")));
    automatic->setAccessibleDescription(QStringLiteral("automatic"));
    hoverable(automatic, QuickAnswerDestination::automatic());
    y += 34;

    // New conversation.
    label(QRectF(16, y, inner, 18), loc.t(QStringLiteral("island.newConversation")), islandFont(11, QFont::Medium),
          Palette::secondaryText());
    y += 18 + 4;
    if (panel.newConversationProviders.isEmpty()) {
        label(QRectF(16, y, inner, 34), loc.t(QStringLiteral("island.noConnectedProviders")), islandFont(11),
              Palette::tertiaryText());
        y += 34;
    } else {
        const int n = int(panel.newConversationProviders.size());
        const double tileWidth = (inner - 8 * (n - 1)) / n;
        for (int i = 0; i < n; ++i) {
            const QuickAnswerProviderID provider = panel.newConversationProviders.at(i);
            const QuickAnswerDestination d = QuickAnswerDestination::newConversation(provider);
            const bool committed = panel.committed == d;
            const bool highlighted = panel.highlighted == d;
            auto* tile = control(
                body_, QRectF(16 + i * (tileWidth + 8), y, tileWidth, 36),
                [provider, committed, highlighted, accent](QPainter& p, const QRectF& r, bool) {
                    const bool active = committed || highlighted;
                    card(p, r, 9, active ? fill(accent) : Palette::surface(),
                         highlighted ? softTint(accent) : Palette::hairline());
                    const QFont f = islandFont(11.5, QFont::Medium);
                    const QString name = displayName(provider);
                    const double w =
                        std::min(16 + 6 + QFontMetricsF(f).horizontalAdvance(name) + 6 + 9, r.width() - 20);
                    const double left = r.center().x() - w / 2;
                    brandMark(p, QRectF(left, r.center().y() - 8, 16, 16), provider, 4);
                    text(p, QRectF(left + 22, r.top(), std::max(0.0, w - 37), r.height()), name, f,
                         active ? softTint(accent) : Palette::primaryText());
                    SymbolTable::paint(p, QStringLiteral("plus"), 9, QRectF(left + w - 9, r.top(), 9, r.height()),
                                       Palette::tertiaryText());
                },
                [send, d] { send(NotchIslandAction::commitDestination(d)); });
            tile->setHelp(providerTileTooltip(panel, provider));
            tile->setAccessibleDescription(QStringLiteral("provider"));
            hoverable(tile, d);
        }
        y += 36;
    }
    y += 12;

    // Conversations: title, switch, search.
    const QFont sectionFont = islandFont(11, QFont::Medium);
    const QString sectionTitle = destinationSectionTitle(panel);
    const double sectionWidth = QFontMetricsF(sectionFont).horizontalAdvance(sectionTitle) + 4;
    label(QRectF(16, y, sectionWidth, 26), sectionTitle, sectionFont, Palette::secondaryText());
    const double searchWidth = std::min(220.0, inner / 3);
    const QString switchTitle = loc.t(panel.showsOtherSessions ? QStringLiteral("qa.delivery.onlyReceivable")
                                                               : QStringLiteral("qa.delivery.moreSessions"));
    const QFont switchFont = islandFont(10.5);
    const double switchWidth = QFontMetricsF(switchFont).horizontalAdvance(switchTitle) + 4;
    auto* sessions = control(
        body_, QRectF(16 + inner - searchWidth - 8 - switchWidth, y, switchWidth, 26),
        [switchTitle, switchFont](QPainter& p, const QRectF& r, bool) {
            text(p, r, switchTitle, switchFont, Palette::secondaryText(), Qt::AlignCenter, Qt::ElideNone);
        },
        [send] { send(NotchIslandAction::of(NotchIslandAction::Kind::toggleOtherSessions)); });
    sessions->setAccessibleName(switchTitle);
    const QRectF searchBox(16 + inner - searchWidth, y + 2, searchWidth, 22);
    control(body_, searchBox, [](QPainter& p, const QRectF& r, bool) {
        card(p, r, 7, Palette::surface(), Palette::hairline());
        SymbolTable::paint(p, QStringLiteral("magnifyingglass"), 10, QRectF(r.left() + 7, r.top(), 10, r.height()),
                           Palette::tertiaryText());
    })->setInteractive(false);
    search_->setGeometry(searchBox.adjusted(22, 1, -6, -1).toAlignedRect());
    y += 26 + 6;

    // Grid, footer and hint; the grid scrolls in the room left.
    const double footer = panel.page.totalCount >= 1 ? 4 + 24 : 0;
    const double hint = panel.confirmHint ? 6 + 18 : 0;
    const double gridHeight = std::max(0.0, height() - 14 - hint - footer - y);
    if (panel.page.entries.isEmpty()) {
        label(QRectF(16, y, inner, std::max(56.0, std::min(gridHeight, 56.0))),
              loc.t(QStringLiteral("island.noConversations")), islandFont(11.5), Palette::tertiaryText(),
              Qt::AlignCenter);
    } else {
        auto* scroll = new QScrollArea(body_);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setStyleSheet(QStringLiteral("background: transparent;"));
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setGeometry(16, qRound(y), qRound(inner), qRound(gridHeight));
        const int cols = std::max(columns, 1);
        const int rows = int((panel.page.entries.size() + cols - 1) / cols);
        auto* grid = new QWidget;
        grid->setAttribute(Qt::WA_TranslucentBackground);
        const double cellWidth = (inner - 8 * (cols - 1)) / cols;
        grid->resize(qRound(inner), rows * 76 + (rows - 1) * 8);
        std::optional<QuickAnswerDestination> highlightedRow;
        for (int i = 0; i < panel.page.entries.size(); ++i) {
            const QuickAnswerDestinationEntry entry = panel.page.entries.at(i);
            const QuickAnswerDestination d = rowDestination(entry);
            const DestinationStatus status = destinationStatus(entry.availability, accent);
            const bool committed = panel.committed == d;
            const bool highlighted = panel.highlighted == d;
            if (highlighted) highlightedRow = d;
            const bool source = showsSourceButton(entry);
            const QRectF cell((i % cols) * (cellWidth + 8), (i / cols) * 84, cellWidth, 76);
            const QRectF cardBox = source ? cell.adjusted(0, 0, -28, 0) : cell;
            auto* row = control(
                grid, cardBox,
                [entry, status, committed, highlighted, accent](QPainter& p, const QRectF& r, bool) {
                    card(p, r, 10, committed || highlighted ? fill(accent) : Palette::surface(),
                         highlighted ? softTint(accent) : Palette::hairline());
                    brandMark(p, QRectF(r.left() + 10, r.center().y() - 9, 18, 18), entry.providerID, 4);
                    const double left = r.left() + 37;
                    const double w = r.width() - 47;
                    const QFont titleFont = islandFont(12, QFont::Medium);
                    p.setFont(titleFont);
                    p.setPen(Palette::primaryText());
                    const double lineHeight = QFontMetricsF(titleFont).height();
                    QRectF titleBox(left, r.top() + 8, w, lineHeight * 2);
                    QTextOption option;
                    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                    const QString shownTitle =
                        QFontMetricsF(titleFont).horizontalAdvance(entry.title) > w * 2
                            ? QFontMetricsF(titleFont).elidedText(entry.title, Qt::ElideRight, w * 1.9)
                            : entry.title;
                    p.drawText(titleBox, shownTitle, option);
                    const double metaTop = r.top() + 8 + lineHeight * 2 + 2;
                    const QFont meta = islandFont(10.5);
                    const QString when = relativeActivityText(entry.lastActivity, QDateTime::currentDateTimeUtc());
                    text(p, QRectF(left, metaTop, w, 14), Loc::shared().t(status.textKey), meta, status.color);
                    text(p, QRectF(left, metaTop, w, 14), when, meta, Palette::tertiaryText(),
                         Qt::AlignRight | Qt::AlignVCenter, Qt::ElideNone);
                    if (entry.workspacePath)
                        text(p, QRectF(left, metaTop + 16, w, 13), *entry.workspacePath, islandFont(10),
                             Palette::tertiaryText(), Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideMiddle);
                },
                status.isSelectable
                    ? std::function<void()>([send, d] { send(NotchIslandAction::commitDestination(d)); })
                    : std::function<void()>());
            row->setHelp(destinationRowDescription(entry));
            row->setAccessibleDescription(QStringLiteral("conversation"));
            row->setInteractive(status.isSelectable);
            if (status.isSelectable) hoverable(row, d);
            if (source) {
                auto* open = control(
                    grid, QRectF(cell.right() - 25, cell.top(), 25, 76),
                    [](QPainter& p, const QRectF& r, bool) {
                        SymbolTable::paint(p, QStringLiteral("arrow.up.right.square"), 13, r, Palette::secondaryText());
                    },
                    [send, id = entry.conversationGroupID] { send(NotchIslandAction::openDestinationSource(id)); });
                QString help = Loc::shared().t(QStringLiteral("island.openSource"));
                open->setHelp(help.replace(QStringLiteral("%@"), displayName(entry.providerID)));
                open->setAccessibleDescription(QStringLiteral("source"));
            }
        }
        highlightedRow_ = highlightedRow;
        scroll->setWidget(grid);
    }
    y += std::max(gridHeight, panel.page.entries.isEmpty() ? 56.0 : 0.0);
    if (panel.page.totalCount >= 1) {
        label(QRectF(16, y + 4, inner / 2, 24), destinationFooterCount(panel), islandFont(10.5),
              Palette::tertiaryText());
        if (panel.hasMoreSessions) {
            const QString more = loc.t(QStringLiteral("qa.delivery.moreRecent"));
            auto* button = control(
                body_, QRectF(16 + inner - 100, y + 4, 100, 24),
                [more](QPainter& p, const QRectF& r, bool) {
                    text(p, r, more, islandFont(10.5), Palette::primaryText(), Qt::AlignRight | Qt::AlignVCenter);
                },
                [send] { send(NotchIslandAction::of(NotchIslandAction::Kind::showMoreSessions)); });
            button->setAccessibleName(more);
        }
        y += 28;
    }
    if (panel.confirmHint)
        label(QRectF(16, y + 6, inner, 18), *panel.confirmHint, islandFont(10.5), Palette::tertiaryText());
    body_->show();
    search_->raise();
}

} // namespace ostrel
