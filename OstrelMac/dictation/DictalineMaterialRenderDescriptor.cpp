#include "dictation/DictalineMaterialRenderDescriptor.h"

#include "runtime/Text.h"

namespace ostrel {

std::optional<DictalineMaterialRenderDescriptor>
DictalineMaterialRenderDescriptor::from(const DictalineMaterialEventResponse& response,
                                        const QString& fallbackMaterialID) {
    const QString candidate = response.materialID.value_or(fallbackMaterialID);
    if (trimmedWhitespaceAndNewlines(candidate).isEmpty()) return std::nullopt;
    DictalineMaterialRenderDescriptor d;
    d.materialID = candidate;
    if (response.materialType) d.materialType = fromString<DictalineMaterialEventType>(*response.materialType);
    d.semantic = response.semantic;
    d.summary = response.summary;
    d.vocabulary = response.vocabulary.value_or(QList<QString>{});
    d.tags = response.tags.value_or(QList<QString>{});
    return d;
}

} // namespace ostrel
