#include "support/platform/PrivateXServer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

namespace ostrel::test {

std::unique_ptr<PrivateXServer> PrivateXServer::start() {
    std::unique_ptr<PrivateXServer> x(new PrivateXServer);
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        x->failure_ = QStringLiteral("no Xvfb here (the xvfb package is not installed)");
        return x;
    }
    x->server_ = std::make_unique<QProcess>();
    x->server_->start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
    if (!x->server_->waitForStarted(5000)) {
        x->failure_ = QStringLiteral("Xvfb did not start: ") + x->server_->errorString();
        return x;
    }
    QElapsedTimer waited;
    waited.start();
    while (!x->server_->canReadLine() && waited.elapsed() < 10000 && x->server_->state() == QProcess::Running)
        x->server_->waitForReadyRead(100);
    const QString number = QString::fromLatin1(x->server_->readLine()).trimmed();
    if (number.isEmpty())
        x->failure_ =
            QStringLiteral("Xvfb named no display: ") + QString::fromLocal8Bit(x->server_->readAllStandardError());
    else
        x->display_ = QLatin1Char(':') + number;
    return x;
}

PrivateXServer::~PrivateXServer() {
    if (!server_ || server_->state() == QProcess::NotRunning) return;
    server_->terminate();
    if (!server_->waitForFinished(3000)) {
        server_->kill();
        server_->waitForFinished(3000);
    }
}

} // namespace ostrel::test
