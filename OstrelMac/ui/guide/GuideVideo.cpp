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

} // namespace ostrel
