#pragma once
// An Xvfb server of the test's own. It picks a free display itself and names it, so tests running
// side by side never share one.
//
//   auto x = test::PrivateXServer::start();
//   if (!x->isRunning()) GTEST_SKIP() << x->failure().toStdString();
//   env.insert("DISPLAY", x->display());

#include <QString>

#include <memory>

class QProcess;

namespace ostrel::test {

class PrivateXServer {
public:
    static std::unique_ptr<PrivateXServer> start();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool isRunning() const { return failure_.isEmpty(); }
    QString failure() const { return failure_; }
    // ":<number>"
    QString display() const { return display_; }

private:
    PrivateXServer() = default;
    std::unique_ptr<QProcess> server_;
    QString display_;
    QString failure_;
};

} // namespace ostrel::test
