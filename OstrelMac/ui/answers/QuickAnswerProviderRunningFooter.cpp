#include "ui/answers/QuickAnswerProviderRunningFooter.h"

#include "foundation/Loc.h"
#include "quickanswer/QAStreamViewModel.h"
#include "ui/answers/QAWidgetActionButton.h"

#include <QHBoxLayout>
#include <QPainter>

namespace ostrel {

QuickAnswerProviderRunningFooter::QuickAnswerProviderRunningFooter(std::shared_ptr<QAStreamViewModel> streamVM,
                                                                   std::function<void()> onDownloadAudio,
                                                                   QWidget* parent)
    : QWidget(parent), streamVM_(std::move(streamVM)) {
    setObjectName(QStringLiteral("providerRunningFooter"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 12, 18, 12);
    row->setSpacing(8);
    if (onDownloadAudio) {
        download_ = new QAWidgetActionButton(
            QStringLiteral("arrow.down.circle"), Loc::shared().t(QStringLiteral("widget.downloadAudio")),
            QAWidgetActionButton::Role::normal, std::nullopt, std::move(onDownloadAudio), this);
        download_->setObjectName(QStringLiteral("downloadAudio"));
        row->addWidget(download_);
    }
    row->addStretch(1);
    std::weak_ptr<QAStreamViewModel> weak = streamVM_;
    stop_ = new QAWidgetActionButton(
        QStringLiteral("stop.fill"), QString(), QAWidgetActionButton::Role::normal, std::nullopt,
        [weak] {
            if (auto model = weak.lock()) model->stop();
        },
        this);
    stop_->setObjectName(stopAccessibleName);
    stop_->setAccessibleName(stopAccessibleName);
    row->addWidget(stop_);
    if (streamVM_) connect(streamVM_.get(), &ObservableObject::changed, this, [this] { refresh(); });
    Loc::shared().language.subscribe(this, [this](const QString&) { refresh(); });
    refresh();
}

void QuickAnswerProviderRunningFooter::refresh() {
    const Loc& loc = Loc::shared();
    const auto& progress = streamVM_ ? streamVM_->providerProgress.get() : std::nullopt;
    const bool cancelling = progress && !progress->outcome && progress->phase == QuickAnswerProgressPhase::cancelling;
    stop_->setIconAndLabel(
        QStringLiteral("stop.fill"),
        loc.t(cancelling ? QStringLiteral("qa.progress.phase.cancelling") : QStringLiteral("qa.progress.stop")));
    stop_->setEnabled(streamVM_ && streamVM_->canStop());
    if (download_)
        download_->setIconAndLabel(QStringLiteral("arrow.down.circle"), loc.t(QStringLiteral("widget.downloadAudio")));
}

void QuickAnswerProviderRunningFooter::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor(255, 255, 255, 184));
}

} // namespace ostrel
