#pragma once
// Runs a command-line agent (OpenCode) once with a built prompt: checks the command is on the
// search path, starts it in its "run" mode with the model of "settings.openCodeModel", writes
// the prompt to its standard input and waits for it to exit. The 60 s time-out is armed before
// the prompt is written, the write never blocks, both outputs are read while the child runs
// and a child that closes its input early cannot end the app, so no child can hang the
// delivery. GUI thread; never throws.

#include "runtime/Clock.h"

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <optional>

namespace ostrel {

struct T4DeliveryResult {
    bool success = false;
    QString message;
    std::optional<QString> responseText; // standard output, on success when it is UTF-8
    qint64 deliveryTimeMs = 0;
};

// Where the programs come from; tests point them at stand-ins.
struct T4DeliveryOptions {
    QString whichProgram = QStringLiteral("/usr/bin/which");
    QString envProgram = QStringLiteral("/usr/bin/env");
    std::optional<QProcessEnvironment> environment{}; // nullopt: this process's
    Clock::Duration timeout = std::chrono::seconds(60);
};

class T4DeliveryManager {
public:
    static inline const QString modelKey = QStringLiteral("settings.openCodeModel");
    static inline const QString defaultModel = QStringLiteral("anthropic/claude-sonnet-4-20250514");
    static inline const QString projectAddress = QStringLiteral("https://opencode.ai");

    using Options = T4DeliveryOptions;

    static QCoro::Task<T4DeliveryResult> deliverViaCLI(QString prompt, QString targetCommand,
                                                       T4DeliveryOptions options = T4DeliveryOptions());
};

} // namespace ostrel
