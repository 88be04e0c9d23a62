// The memory notices and the hint toast.

#include "Gallery.h"

#include "foundation/Loc.h"
#include "runtime/UserDefaults.h"
#include "ui/widgets/WidgetWindowManager.h"

namespace ostrel::gallery {
namespace {

const GalleryScenes noticeScenes{
    {"notice.memory-awareness", "Memory is on: the awareness card",
     [](Stage& stage) {
         stage.widgets().showMemoryAwarenessNotice();
         stage.advance(0.3);
         return Shot{stage.widgets().memoryNoticeWindow()};
     }},
    {"notice.memory-updated", "A memory was updated: the pill that opens it",
     [](Stage& stage) {
         UserDefaults::standard().setBool(QStringLiteral("settings.memoryLink.updatedNoticeEnabled"), true);
         stage.widgets().showMemoryUpdatedNotice(QStringLiteral("6F1C2B3A-0D4E-4F5A-9B8C-7D6E5F4A3B2C"));
         stage.advance(0.3);
         return Shot{stage.widgets().memoryNoticeWindow()};
     }},
    {"notice.hint-toast", "A hint toast",
     [](Stage& stage) {
         stage.widgets().showHint(Loc::shared().t(QStringLiteral("hint.micError")), 3.0);
         stage.advance(0.3);
         const auto toasts = stage.widgets().hintToasts();
         return Shot{toasts.isEmpty() ? nullptr : toasts.last()};
     }},
    {"notice.hint-toast-long", "A hint toast with a long text",
     [](Stage& stage) {
         stage.widgets().showHint(Loc::shared().t(QStringLiteral("hint.retryOtherAccount")), 4.0);
         stage.advance(0.3);
         const auto toasts = stage.widgets().hintToasts();
         return Shot{toasts.isEmpty() ? nullptr : toasts.last()};
     }},
};

} // namespace
} // namespace ostrel::gallery
