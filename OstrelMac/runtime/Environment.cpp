#include "runtime/Environment.h"

#include "runtime/ServiceRegistry.h"

#include <QtGlobal>

namespace ostrel {

Environment::Environment() = default;

Environment::Environment(QHash<QString, QString> variables) : fixed_(std::move(variables)) {}

Environment& Environment::shared() { return ServiceRegistry::instance().resolve<Environment>(); }

std::optional<QString> Environment::value(const QString& name) const {
    if (fixed_) {
        auto it = fixed_->constFind(name);
        if (it == fixed_->constEnd()) return std::nullopt;
        return *it;
    }
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData())) return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

QString Environment::value(const QString& name, const QString& fallback) const {
    const auto v = value(name);
    return v && !v->isEmpty() ? *v : fallback;
}

bool Environment::isCI() const { return value(QStringLiteral("OSTREL_CI")) == QStringLiteral("1"); }

} // namespace ostrel
