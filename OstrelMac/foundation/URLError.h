#pragma once
// A URL-loading failure: the transport error of a network reply, with no HTTP reply to read.
// Qt reports every aborted reply as cancelled, including those the client aborted because its
// own deadline passed; such replies are tagged before the abort so they read as time-outs.
// Qt's own transfer time-out (QNetworkRequest::setTransferTimeout) is reported as cancelled
// too, so client deadlines go through armDeadline() instead.

#include "runtime/Clock.h"
#include "runtime/Error.h"

#include <QNetworkReply>
#include <QString>

namespace ostrel {

class URLError : public Error {
public:
    explicit URLError(QNetworkReply::NetworkError code, QString detail = {});

    QNetworkReply::NetworkError code() const { return code_; }
    bool isCancelled() const { return code_ == QNetworkReply::OperationCanceledError; }
    bool isTimedOut() const { return code_ == QNetworkReply::TimeoutError; }

    // The failure of a finished reply; OperationCanceledError on a reply marked timed out
    // becomes TimeoutError.
    static URLError fromReply(const QNetworkReply& reply);

    // Aborts the reply as timed out when it has not finished within `timeout`. Cancel the
    // handle when the deadline no longer applies (the timer also dies with the reply).
    static TimerHandle armDeadline(QNetworkReply* reply, Clock::Duration timeout, Clock& clock = Clock::shared());

    // Call right before aborting a reply whose deadline has passed.
    static void markTimedOut(QNetworkReply& reply);
    static bool wasMarkedTimedOut(const QNetworkReply& reply);

private:
    QNetworkReply::NetworkError code_;
};

} // namespace ostrel
