#include "ui/island/NotchIslandState.h"
#include "ui/island/NotchIslandViewParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

int digitCount(int n) {
    int digits = 1;
    for (n = std::max(n, 0); n >= 10; n /= 10) ++digits;
    return digits;
}

// Width the expansion asks of the island before the screen caps it.
double expansionMinimumWidth(const NotchIslandExpansion& expansion) {
    if (std::holds_alternative<NotchIslandAttachmentsPanel>(expansion)) return 460;
    if (std::holds_alternative<NotchIslandDestinationPanel>(expansion)) return 980;
    if (std::holds_alternative<NotchIslandRetainedResultPanel>(expansion)) return 460;
    return 0;
}

} // namespace

double NotchIslandLayout::destinationControlWidth(const NotchIslandDestinationControl& control) {
    const bool automatic = control.label.kind == QuickAnswerDestinationLabel::Kind::automatic;
    const bool frozen = control.mode == NotchIslandDestinationControl::Mode::frozen;
    double width = automatic ? 132 : 184;
    if (frozen)
        width -= 18;
    else if (control.shortcutLabel)
        width += 30;
    // A conversation's own title is cut to fit; the control's fixed words are not, in any
    // language or font: it grows to hold them beside its mark, shortcut badge and chevron.
    if (control.label.kind == QuickAnswerDestinationLabel::Kind::existing) return width;
    double need = 12 + QFontMetricsF(widgetFont(11.5, QFont::Medium)).horizontalAdvance(destinationButtonText(control));
    if (!automatic) need += 18;
    if (!frozen) {
        need += 12;
        if (control.shortcutLabel)
            need += QFontMetricsF(widgetFont(10, QFont::Medium)).horizontalAdvance(*control.shortcutLabel) + 12;
    }
    return std::max(width, std::ceil(need));
}

double NotchIslandLayout::attachmentBadgeWidth(int count) { return 8.0 * digitCount(std::min(count, 999)) + 26; }

double NotchIslandLayout::contentWidth(const NotchIslandState& state) {
    QList<double> widths;
    if (const auto* recording = std::get_if<NotchIslandRecordingRow>(&state.row)) {
        if (recording->validationHint && !recording->validationHint->isEmpty()) {
            widths << hintWidth;
        } else {
            widths << waveformWidth;
            if (recording->countdownSeconds)
                widths << countdownWidth;
            else if (recording->attachmentCount >= 1)
                widths << attachmentBadgeWidth(recording->attachmentCount);
        }
        if (recording->destination) {
            if (recording->attachmentCount >= 1) widths << 1;
            widths << destinationControlWidth(*recording->destination);
        }
    } else if (const auto* processing = std::get_if<NotchIslandProcessingRow>(&state.row)) {
        widths << statusWidth;
        if (processing->destination) widths << 1 << destinationControlWidth(*processing->destination);
    } else {
        widths << statusWidth;
    }
    if (state.showsCloseControl) widths << closeControlWidth;
    double sum = 0;
    for (double w : widths) sum += w;
    return sum + elementSpacing * double(std::max<qsizetype>(widths.size() - 1, 0)) + 2 * horizontalPadding;
}

int NotchIslandLayout::destinationColumns(double width) {
    const int columns = int(std::trunc((std::max(width - 32, 0.0) + 8) / 288));
    return std::clamp(columns, 1, 3);
}

double NotchIslandLayout::expansionHeight(const NotchIslandExpansion& expansion, double width) {
    if (const auto* attachments = std::get_if<NotchIslandAttachmentsPanel>(&expansion)) {
        const int rows = int((attachments->items.size() + 1) / 2);
        const double header = attachments->pageCount > 1 ? 94 : 60;
        const double grid = rows == 0 ? 56 : rows * 44.0 + (rows - 1) * 8.0;
        return std::min(header + grid, 460.0);
    }
    if (const auto* destination = std::get_if<NotchIslandDestinationPanel>(&expansion)) {
        double base = destination->newConversationProviders.isEmpty() ? 192 : 194;
        if (destination->page.totalCount > 0) base += 34;
        if (destination->confirmHint) base += 24;
        const int entries = int(destination->page.entries.size());
        const int columns = destinationColumns(width);
        const int rows = (entries + columns - 1) / columns;
        const double grid = entries == 0 ? 56 : rows * 76.0 + (rows - 1) * 8.0;
        return std::min(base + 14 + grid, 720.0);
    }
    if (const auto* retained = std::get_if<NotchIslandRetainedResultPanel>(&expansion)) {
        const int lines = std::max(retained->lineCount, 1);
        double height = lines * 20.0 + 46;
        if (retained->materialSummary) height += 22;
        return std::min(height + 40 + 14, 460.0);
    }
    return 0;
}

int NotchIslandLayout::fittingCount(double available, double itemSize, double spacing) {
    if (itemSize > available) return 0;
    const double divisor = itemSize + spacing;
    if (divisor <= 0) return 0;
    return std::max(0, int(std::floor((available + spacing) / divisor)));
}

int NotchIslandLayout::retainedLineCapacity(bool hasMaterialSummary, double height) {
    const double rest = height - (hasMaterialSummary ? 122 : 100);
    if (rest < 20) return 1;
    return std::clamp(int(std::floor(rest / 20)), 1, 6);
}

// Global coordinates run y down: the island hangs from the screen's top edge (minY), and the
// room below ends at the lower of the frame's and the visible frame's bottoms.
NotchIslandLayout NotchIslandLayout::make(const NotchIslandState& state, const NotchIslandScreenMetrics& metrics) {
    const CGRect& f = metrics.frame;
    const CGRect& v = metrics.visibleFrame;
    const double desired =
        std::min(std::max(contentWidth(state), expansionMinimumWidth(state.expansion)), f.width() - 20);
    double expansion = expansionHeight(state.expansion, desired);
    const double cap = std::holds_alternative<NotchIslandDestinationPanel>(state.expansion) ? 720 : 460;

    NotchIslandLayout layout;
    if (metrics.safeAreaTop > 0) {
        layout.hasNotch = true;
        layout.topInset = metrics.safeAreaTop;
        layout.notchWidth = 210;
        if (metrics.auxiliaryTopLeftWidth && metrics.auxiliaryTopRightWidth) {
            const double gap = f.width() - *metrics.auxiliaryTopLeftWidth - *metrics.auxiliaryTopRightWidth;
            if (gap > 1) layout.notchWidth = gap;
        }
    }
    const double chrome = layout.hasNotch ? layout.topInset + rowHeight + railBand : 42;
    const double bottom = v.isEmpty() ? f.maxY() : std::min(f.maxY(), v.maxY());
    const double room = bottom - f.minY() - chrome - 16;

    expansion = std::max(expansion, 0.0);
    expansion = room >= 0 ? std::min({expansion, room, cap}) : 0;

    const double width =
        std::min(std::max({layout.notchWidth, desired, minimumWidth}), std::max(f.width() - 20, minimumWidth));
    const double height = expansion + layout.topInset + rowHeight + railBand;
    double x = std::min(f.midX() - width / 2, f.maxX() - width);
    x = std::max(x, f.minX());
    const double y = f.minY();
    layout.frame = CGRect(x, y, width, height);
    return layout;
}

} // namespace ostrel
