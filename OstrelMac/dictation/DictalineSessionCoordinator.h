#pragma once
// The materials of the current dictation session. For now only the session id and the committed
// materials; GUI thread.

#include "backend/DLMaterial.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

class DictalineSessionCoordinator {
public:
    const std::optional<QString>& sessionID() const { return sessionID_; }
    const QList<DLMaterial>& materials() const { return materials_; }
    // Materials that are not OCR text.
    int attachmentCount() const;

    // Takes the new id and forgets the old session's materials.
    void beginSession(const QString& sessionID);
    // Clears the session when `matching` is absent or names it; another id changes nothing.
    void resetSession(const std::optional<QString>& matching);
    void commitMaterial(const DLMaterial& material, const QString& sessionID);

private:
    std::optional<QString> sessionID_;
    QList<DLMaterial> materials_;
};

} // namespace ostrel
