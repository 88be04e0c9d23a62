#pragma once
// The Quick Answer attention controller: for now the open conversation's ID, which the dictation
// session identifier provider reads, and which dictation turn owns the attention capture. Main
// thread only.

#include "backend/QAContext.h"
#include "backend/QAConversationIDReading.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

class QuickAnswerAttentionController : public QAConversationIDReading {
public:
    explicit QuickAnswerAttentionController(QObject* parent = nullptr);

    // Made on first use on the main thread; kept for the life of the process.
    static QuickAnswerAttentionController& shared();

    QString qaConversationID() const override { return qaConversationID_; }
    void setQAConversationID(QString conversationID);

    // The dictation-owned capture of a turn: begun at the turn's start, ended when its pointing
    // turn closes (ending another turn's capture changes nothing).
    void beginDictalineCapture(const QString& turnID);
    void endDictalineCapture(const QString& turnID);
    const std::optional<QString>& dictalineCaptureTurnID() const { return dictalineCaptureTurnID_; }
    // Readies pointing capture for a dictation turn starting at `startedAt`; false when it
    // cannot be captured, and the turn then goes on without pointing.
    bool prepareDeixisCapture(const QString& turnID, const QDateTime& startedAt);
    void setDeixisCaptureAvailable(bool available) { deixisCaptureAvailable_ = available; }
    // The release of the turn's dictation: false when this controller holds no capture of it,
    // so there is no seal to wait for.
    bool beginDictalineSeal(const QString& turnID) const { return dictalineCaptureTurnID_ == turnID; }
    bool claimDictalineSeal(const QString& turnID) const { return dictalineCaptureTurnID_ == turnID; }
    // Completes the claimed seal of the turn's capture.
    QCoro::Task<void> awaitDictalineSeal(QString turnID);

    // The context a Quick Answer question is asked in: the frontmost application and window, and
    // the turn's screenshots (standard Base64) as its regions of interest; unreadable files are
    // left out.
    QCoro::Task<QAContext> collectQuickAnswerContext(QStringList screenshotPaths);

private:
    QString qaConversationID_;
    std::optional<QString> dictalineCaptureTurnID_;
    bool deixisCaptureAvailable_ = true;
};

} // namespace ostrel
