#pragma once
// The bundle of per-namespace services the application reads while one namespace is in effect.
// The coordinator publishes exactly one at a time and tears it down before it builds the next:
//
//   BootstrappingContext   identity not known yet        no namespace   render identity "bootstrap"
//   UserContext            an account or pre-login       its namespace  (UserContext.h)
//   SignedOutContext       nobody signed in              signedOut      "signed-out-<generation>"
//   InternalErrorContext   a switch failed               none           "internal-error-<reason>-<generation>"
//
// Contexts are shared by reference (always made with std::make_shared) and never change after
// construction. They are built, read and torn down on the main thread.

#include "account/InternalErrorReason.h"
#include "account/Namespace.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class DomainProfileStore;
class NamespaceHistory;
class NamespaceProfileStore;

class ActiveContext : public std::enable_shared_from_this<ActiveContext> {
public:
    virtual ~ActiveContext();
    ActiveContext(const ActiveContext&) = delete;
    ActiveContext& operator=(const ActiveContext&) = delete;

    const std::optional<Namespace>& ns() const { return namespace_; }
    quint64 generation() const { return generation_; }
    const QString& renderIdentity() const { return renderIdentity_; }
    const std::shared_ptr<NamespaceHistory>& history() const { return history_; }
    const std::shared_ptr<NamespaceProfileStore>& profile() const { return profile_; }
    const std::shared_ptr<DomainProfileStore>& domainProfile() const { return domainProfile_; }

    // Releases what the context owns; runs on the main thread. The plain contexts own nothing
    // and return at once.
    virtual QCoro::Task<void> teardown();

protected:
    ActiveContext(std::optional<Namespace> ns, quint64 generation, QString renderIdentity)
        : namespace_(std::move(ns)), generation_(generation), renderIdentity_(std::move(renderIdentity)) {}

    std::optional<Namespace> namespace_;
    quint64 generation_;
    QString renderIdentity_;
    std::shared_ptr<NamespaceHistory> history_;
    std::shared_ptr<NamespaceProfileStore> profile_;
    std::shared_ptr<DomainProfileStore> domainProfile_;
};

class BootstrappingContext final : public ActiveContext {
public:
    static inline const QString renderIdentityText = QStringLiteral("bootstrap");
    explicit BootstrappingContext(quint64 generation) : ActiveContext(std::nullopt, generation, renderIdentityText) {}
};

class SignedOutContext final : public ActiveContext {
public:
    explicit SignedOutContext(quint64 generation)
        : ActiveContext(Namespace::signedOut(), generation,
                        QStringLiteral("signed-out-") + QString::number(generation)) {}
};

class InternalErrorContext final : public ActiveContext {
public:
    InternalErrorContext(InternalErrorReason reason, quint64 generation)
        : ActiveContext(std::nullopt, generation,
                        QStringLiteral("internal-error-") + toString(reason) + QLatin1Char('-') +
                            QString::number(generation)),
          reason_(reason) {}

    InternalErrorReason reason() const { return reason_; }

private:
    InternalErrorReason reason_;
};

} // namespace ostrel
