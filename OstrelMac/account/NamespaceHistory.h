#pragma once
// The per-namespace history store as the account layer holds it. The account library sits
// below the history library, so contexts and the coordinator see the store through this base;
// history/HistoryStore derives from it and installs its maker (NamespaceHistoryFactory) in the
// service registry at start-up. changed() announces every change of the store's state.

#include "account/Namespace.h"
#include "account/SandboxedFileAccess.h"
#include "runtime/ObservableObject.h"

#include <functional>
#include <memory>

namespace ostrel {

class NamespaceHistory : public ObservableObject {
    Q_OBJECT
public:
    using ObservableObject::ObservableObject;
    ~NamespaceHistory() override = default;

    // Reads the namespace's "index.json" again (after something else wrote it).
    virtual void loadIndex() = 0;

    // The store for a namespace that has a folder, made by the installed factory; `fileAccess`
    // may be null (the store then obtains the namespace's own). Never fails: without a factory
    // (a program that does not link the history library) the store is an empty one that only
    // opens the namespace's "history" folder.
    static std::shared_ptr<NamespaceHistory> make(const Namespace& ns, std::shared_ptr<SandboxedFileAccess> fileAccess);
};

// Installed in the ServiceRegistry by the history library (and by tests).
struct NamespaceHistoryFactory {
    std::function<std::shared_ptr<NamespaceHistory>(const Namespace&, std::shared_ptr<SandboxedFileAccess>)> make;
};

} // namespace ostrel
