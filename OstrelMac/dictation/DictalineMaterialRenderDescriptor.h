#pragma once
// The backend's analysis of one material, kept per material id (in memory only) so the turn's
// text can render the material.

#include "backend/DictalineMaterialEvent.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct DictalineMaterialRenderDescriptor {
    QString materialID;
    std::optional<DictalineMaterialEventType> materialType;
    std::optional<DictalineMaterialSemantic> semantic;
    std::optional<QString> summary;
    QList<QString> vocabulary;
    QList<QString> tags;

    friend bool operator==(const DictalineMaterialRenderDescriptor&,
                           const DictalineMaterialRenderDescriptor&) = default;

    // The response's material id, else the fallback; nullopt when that id is blank. An unknown
    // material type is left absent rather than failing the analysis.
    static std::optional<DictalineMaterialRenderDescriptor> from(const DictalineMaterialEventResponse& response,
                                                                 const QString& fallbackMaterialID);
};

} // namespace ostrel
