#pragma once
// A raw client of the bridge socket for tests: connects, reads command lines, writes replies.

#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel::test {

class BridgeSocketClient {
public:
    explicit BridgeSocketClient(const QString& path);
    ~BridgeSocketClient();
    BridgeSocketClient(const BridgeSocketClient&) = delete;
    BridgeSocketClient& operator=(const BridgeSocketClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // The next line (without its line feed), waiting up to `ms`; nullopt at end or time-out.
    std::optional<QByteArray> readLine(int ms = 5000);
    // True when the server closed the connection within `ms`.
    bool seesEnd(int ms = 5000);
    void write(const QByteArray& bytes);
    void close();

private:
    int fd_ = -1;
    QByteArray buffer_;
};

// A listening socket standing in for the application's server (for the bridge program's tests).
class BridgeSocketServer {
public:
    explicit BridgeSocketServer(const QString& path);
    ~BridgeSocketServer();
    BridgeSocketServer(const BridgeSocketServer&) = delete;
    BridgeSocketServer& operator=(const BridgeSocketServer&) = delete;
    // Accepts one connection, waiting up to `ms`, and makes it the client of read/write.
    bool accept(int ms = 10000);
    std::optional<QByteArray> readLine(int ms = 5000);
    void write(const QByteArray& bytes);

private:
    int listenFD_ = -1;
    int fd_ = -1;
    QByteArray buffer_;
    QString path_;
};

} // namespace ostrel::test
