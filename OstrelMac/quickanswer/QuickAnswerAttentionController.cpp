#include "quickanswer/QuickAnswerAttentionController.h"

#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/MainActor.h"

#include "runtime/ServiceRegistry.h"
#include <QFile>

namespace ostrel {

QuickAnswerAttentionController::QuickAnswerAttentionController(QObject* parent) : QAConversationIDReading(parent) {}

QuickAnswerAttentionController& QuickAnswerAttentionController::shared() {
    assertMainThread();
    return ServiceRegistry::instance().resolve<QuickAnswerAttentionController>();
}

void QuickAnswerAttentionController::setQAConversationID(QString conversationID) {
    assertMainThread();
    if (conversationID == qaConversationID_) return;
    qaConversationID_ = std::move(conversationID);
    emit changed();
}

void QuickAnswerAttentionController::beginDictalineCapture(const QString& turnID) {
    assertMainThread();
    dictalineCaptureTurnID_ = turnID;
}

void QuickAnswerAttentionController::endDictalineCapture(const QString& turnID) {
    assertMainThread();
    if (dictalineCaptureTurnID_ == turnID) dictalineCaptureTurnID_.reset();
}

QCoro::Task<void> QuickAnswerAttentionController::awaitDictalineSeal(QString) { co_return; }

QCoro::Task<QAContext> QuickAnswerAttentionController::collectQuickAnswerContext(QStringList screenshotPaths) {
    assertMainThread();
    QAContext context;
    const Platform& platform = Platform::shared();
    if (const auto front =
            platform.windowServer().frontmostWindowInfo(platform.workspace(), platform.accessibility())) {
        if (!front->appName.isEmpty()) context.processName = front->appName;
        if (!front->bundleIdentifier.isEmpty()) context.bundleID = front->bundleIdentifier;
        context.windowTitle = front->window.title;
    }
    for (const QString& path : screenshotPaths) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) context.roiImages << QString::fromLatin1(file.readAll().toBase64());
    }
    co_return context;
}

bool QuickAnswerAttentionController::prepareDeixisCapture(const QString&, const QDateTime&) {
    return deixisCaptureAvailable_;
}

} // namespace ostrel
