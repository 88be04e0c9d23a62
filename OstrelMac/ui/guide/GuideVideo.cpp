#include "ui/guide/GuideVideo.h"

#include "runtime/Bundle.h"
#include "ui/MainWindowStyle.h"
#include "ui/Palette.h"
#include "ui/SymbolTable.h"
#include "ui/WidgetStyle.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

using mainwindow::label;

PromptBuilderVideoStage::PromptBuilderVideoStage(QString videoName, double aspectRatio, QWidget* parent)
    : QWidget(parent), videoName_(std::move(videoName)), aspectRatio_(aspectRatio > 0 ? aspectRatio : 16.0 / 9.0) {
    // A name that climbs out of the resources finds nothing.
    path_ = Bundle::main().resourcePath(u"videos/"_s + videoName_).value_or(QString());
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumWidth(240);
}

int PromptBuilderVideoStage::heightForWidth(int width) const { return qRound(width / aspectRatio_); }

QSize PromptBuilderVideoStage::sizeHint() const { return {640, heightForWidth(640)}; }

void PromptBuilderVideoStage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF stage(0, 0, width(), qMin<double>(height(), heightForWidth(width())));
    QPainterPath shape;
    shape.addRoundedRect(stage.adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    if (showsPlaceholder()) {
        p.fillPath(shape, Palette::slate100());
        p.setPen(QPen(Palette::slate200(), 1));
        p.drawPath(shape);
        const QRectF mark(stage.center().x() - 24, stage.center().y() - 40, 48, 48);
        SymbolTable::paint(p, u"play.rectangle.fill"_s, 36, mark, Palette::slate400());
        p.setFont(widgetFont(13, QFont::Medium));
        p.setPen(Palette::slate500());
        p.drawText(QRectF(stage.left(), mark.bottom() + 8, stage.width(), 24), Qt::AlignHCenter | Qt::AlignTop,
                   u"Video coming soon"_s);
        return;
    }
    p.fillPath(shape, Palette::slate900());
    SymbolTable::paint(p, u"play.circle.fill"_s, 48, QRectF(stage.center() - QPointF(32, 32), QSizeF(64, 64)),
                       QColor(255, 255, 255, 220));
}

PromptBuilderInfoCard::PromptBuilderInfoCard(const QString& title, const QString& detail, QWidget* content,
                                             QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);
    title_ = label(title, 17, QFont::Bold, Palette::slate900(), this);
    title_->setWordWrap(true);
    detail_ = label(detail, 13, QFont::Normal, Palette::slate500(), this);
    detail_->setWordWrap(true);
    column->addWidget(title_);
    column->addWidget(detail_);
    if (content) {
        content->setParent(this);
        column->addWidget(content);
    }
    column->addStretch(1);
}

QString PromptBuilderInfoCard::title() const { return title_->text(); }
QString PromptBuilderInfoCard::detail() const { return detail_->text(); }

void PromptBuilderInfoCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    p.fillPath(shape, Qt::white);
    p.setPen(QPen(Palette::slate100(), 1));
    p.drawPath(shape);
}

PromptBuilderHotkeyPanel::PromptBuilderHotkeyPanel(const QString& hotkey, const QString& startLine,
                                                   const QString& finishLine, QWidget* parent)
    : QWidget(parent), hotkey_(hotkey), startLine_(startLine), finishLine_(finishLine) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(10);
    QLabel* key = label(hotkey, 20, QFont::Bold, Palette::accentBlue(), this);
    key->setAlignment(Qt::AlignCenter);
    key->setMinimumHeight(56);
    key->setStyleSheet(u"background: rgba(45, 91, 255, 0.08); border-radius: 12px;"_s);
    column->addWidget(key);
    for (const QString& line : {startLine, finishLine}) {
        QLabel* text = label(line, 13, QFont::Medium, Palette::slate700(), this);
        text->setWordWrap(true);
        column->addWidget(text);
    }
}

} // namespace ostrel
