#pragma once
// The process environment as the application reads it (OSTREL_* switches, HOME, CODEX_HOME, ...).
// Production reads the live process environment; tests install an instance built from a map.

#include <QHash>
#include <QString>
#include <optional>

namespace ostrel {

class Environment {
public:
    // Reads the live process environment on every call.
    Environment();
    // A fixed set of variables; nothing else is visible (tests).
    explicit Environment(QHash<QString, QString> variables);

    // The instance in the service registry (the live environment unless a test installed one).
    static Environment& shared();

    // The variable's value; nullopt when it is not set (an empty value is present).
    std::optional<QString> value(const QString& name) const;
    // The value, or `fallback` when unset or empty.
    QString value(const QString& name, const QString& fallback) const;

    // Continuous-integration runs set OSTREL_CI=1: crash reporting and one-time alerts stay off.
    bool isCI() const;

private:
    std::optional<QHash<QString, QString>> fixed_;
};

} // namespace ostrel
