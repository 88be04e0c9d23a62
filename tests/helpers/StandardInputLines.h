#pragma once
// The helpers' commands: each line written to the program's standard input, handed to `handle`
// on the GUI thread, until the test closes its end.

#include <QFile>
#include <QObject>
#include <QSocketNotifier>

#include <cstdio>
#include <functional>

inline void readStandardInputLines(QObject* context, std::function<void(const QByteArray&)> handle) {
    auto* in = new QFile(context);
    in->open(stdin, QIODevice::ReadOnly);
    auto* notifier = new QSocketNotifier(fileno(stdin), QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [in, notifier, handle = std::move(handle)] {
        const QByteArray line = in->readLine();
        if (line.isEmpty())
            notifier->setEnabled(false);
        else
            handle(line);
    });
}
