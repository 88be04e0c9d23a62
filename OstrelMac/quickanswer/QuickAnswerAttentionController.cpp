#include "quickanswer/QuickAnswerAttentionController.h"

#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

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

bool QuickAnswerAttentionController::prepareDeixisCapture(const QString&, const QDateTime&) {
    return deixisCaptureAvailable_;
}

} // namespace ostrel
