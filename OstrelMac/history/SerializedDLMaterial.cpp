#include "history/SerializedDLMaterial.h"

#include "runtime/Text.h"

namespace ostrel {

QList<SerializedDLMaterial> SerializedDLMaterial::make(const QList<DLMaterial>& materials) {
    QList<SerializedDLMaterial> out;
    for (qsizetype n = 0; n < materials.size(); ++n) {
        const DLMaterial& live = materials.at(n);
        SerializedDLMaterial record;
        record.materialID = uuidUpper(live.id);
        record.capturedAt = live.capturedAt;
        record.availableAt = live.availableAt;
        switch (live.type.kind) {
        case DLMaterialType::Kind::screenshot:
            record.kind = Kind::screenshot;
            // The position counts every live material, so numbers can have gaps.
            record.filePath = QStringLiteral("screenshot_%1.png").arg(n);
            break;
        case DLMaterialType::Kind::selectedText:
            record.kind = Kind::selectedText;
            record.text = live.type.text;
            record.source = live.type.source;
            break;
        case DLMaterialType::Kind::ocrText:
            continue;
        case DLMaterialType::Kind::imageFile:
            record.kind = Kind::imageFile;
            record.filePath = live.type.filePath;
            break;
        case DLMaterialType::Kind::fileReference:
            record.kind = Kind::fileReference;
            record.filePath = live.type.filePath;
            break;
        }
        out.append(std::move(record));
    }
    return out;
}

QJsonObject SerializedDLMaterial::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"materialID", materialID)
        .put(u"capturedAt", capturedAt)
        .put(u"availableAt", availableAt)
        .put(u"kind", kind)
        .put(u"text", text)
        .put(u"source", source)
        .put(u"filePath", filePath);
    return w.take();
}

SerializedDLMaterial SerializedDLMaterial::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    SerializedDLMaterial m;
    m.materialID = r.optional<QString>(u"materialID");
    m.capturedAt = r.required<double>(u"capturedAt");
    m.availableAt = r.optional<double>(u"availableAt");
    m.kind = r.required<Kind>(u"kind");
    m.text = r.optional<QString>(u"text");
    m.source = r.optional<QString>(u"source");
    m.filePath = r.optional<QString>(u"filePath");
    return m;
}

std::optional<DLMaterial> SerializedDLMaterial::restoredMaterial() const {
    const QUuid parsed = materialID ? QUuid::fromString(*materialID) : QUuid();
    DLMaterial material{parsed.isNull() ? QUuid::createUuid() : parsed, capturedAt, availableAt, {}};
    switch (kind) {
    case Kind::selectedText:
        if (!text) return std::nullopt;
        material.type = DLMaterialType::selectedText(*text, source);
        return material;
    case Kind::fileReference: {
        const QString path = filePath ? trimmedWhitespaceAndNewlines(*filePath) : QString();
        if (path.isEmpty()) return std::nullopt;
        material.type = DLMaterialType::fileReference(path);
        return material;
    }
    case Kind::screenshot:
    case Kind::imageFile:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace ostrel
