#include "account/NamespaceHistory.h"

#include "runtime/AppPaths.h"
#include "runtime/ServiceRegistry.h"

#include <QDir>

namespace ostrel {

namespace {

// Keeps the folder layout the real store expects and holds nothing.
class EmptyNamespaceHistory final : public NamespaceHistory {
public:
    EmptyNamespaceHistory(const Namespace& ns, std::shared_ptr<SandboxedFileAccess> fileAccess) {
        if (!fileAccess) fileAccess = SandboxedFileAccess::forNamespace(ns);
        try {
            fileAccess->ensureDirectory(QStringLiteral("history"));
        } catch (const Error&) {
            AppPaths::ensureDirectory(fileAccess->rootDirectory() + QStringLiteral("/history"), 0700);
        }
    }
    void loadIndex() override {}
};

} // namespace

std::shared_ptr<NamespaceHistory> NamespaceHistory::make(const Namespace& ns,
                                                         std::shared_ptr<SandboxedFileAccess> fileAccess) {
    if (auto* factory = ServiceRegistry::instance().get<NamespaceHistoryFactory>(); factory && factory->make)
        return factory->make(ns, std::move(fileAccess));
    return std::make_shared<EmptyNamespaceHistory>(ns, std::move(fileAccess));
}

} // namespace ostrel
