#include "ui/answers/QAWidgetActionButton.h"

#include "ui/answers/ProviderBrandViews.h"
#include "ui/parts/Palette.h"

namespace ostrel {

PillButton::Look QAWidgetActionButton::lookFor(Role role) {
    Look look;
    const bool primary = role == Role::primary;
    look.foreground = primary ? Palette::accentBlue() : Palette::slate700();
    look.background = primary ? Palette::accentBlue(0.08) : QColor(Qt::white);
    look.border = primary ? Palette::accentBlue(0.3) : Palette::slate200();
    look.padding = QMargins(14, 7, 14, 7);
    look.symbolWeight = QFont::DemiBold;
    look.textWeight = QFont::DemiBold;
    return look;
}

QAWidgetActionButton::QAWidgetActionButton(QString icon, QString label, Role role,
                                           std::optional<QuickAnswerProviderID> providerMark,
                                           std::function<void()> action, QWidget* parent)
    : PillButton(std::move(icon), std::move(label), lookFor(role), parent), role_(role), providerMark_(providerMark) {
    if (providerMark_) {
        const QuickAnswerProviderID provider = *providerMark_;
        setMark(13, [provider](QPainter& p, const QRectF& box) { ProviderBrandMark::paint(p, box, provider, 3); });
    }
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

} // namespace ostrel
