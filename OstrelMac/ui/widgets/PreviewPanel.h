#pragma once
// The floating window of the preview surfaces (a screenshot, a captured text): a resizable,
// movable panel above normal windows that stays while the application is inactive, opens
// without taking the focus from the application in front, and takes the keyboard once it is
// made key. Escape and the standard cancel command end it through `onCancel`.

#include "platform/WindowServer.h"
#include "ui/widgets/WidgetPanel.h"

#include <functional>
#include <optional>

namespace ostrel {

class PreviewPanel : public WidgetPanel {
    Q_OBJECT
public:
    // The level the previews float at: above normal windows, below the status widgets.
    static constexpr int floatingLevel = 3;

    // A panel hosting `rootView` at content size `size`, not shown yet.
    PreviewPanel(QWidget* rootView, QSize size, QSize minSize = {});

    std::function<void()> onCancel;
    // The standard cancel command: calls `onCancel` when set.
    void cancelOperation();

    // The visible frame the previews size and centre themselves on: the main screen's, else the
    // first screen's; none without screens.
    static std::optional<CGRect> previewVisibleFrame();
    // Centres the panel on `visible` (when there is one), orders it front and makes it key.
    void present(const std::optional<CGRect>& visible);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace ostrel
