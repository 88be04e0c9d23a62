#pragma once
// The answer-provider runtime's error. The provider controls explain it themselves, so the
// user-facing error model gives it no mapping.

#include "runtime/Error.h"

#include <QString>

namespace ostrel {

class QuickAnswerProviderRuntimeError : public Error {
public:
    enum class Kind { providerDisabled };

    static QuickAnswerProviderRuntimeError providerDisabled(QString provider) {
        return QuickAnswerProviderRuntimeError(Kind::providerDisabled, std::move(provider));
    }

    Kind kind() const { return kind_; }
    const QString& provider() const { return provider_; } // the provider's identifier

private:
    QuickAnswerProviderRuntimeError(Kind kind, QString provider)
        : Error(QStringLiteral("Quick Answer provider disabled: ") + provider), kind_(kind),
          provider_(std::move(provider)) {}

    Kind kind_;
    QString provider_;
};

} // namespace ostrel
