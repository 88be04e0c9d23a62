#include "history/SerializedDLMaterial.h"

#include "runtime/Text.h"
#include "runtime/json/Json.h"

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

QJsonObject SerializedDLMaterial::toJson() const {
    QJsonObject o;
    json::putOptional(o, QStringLiteral("materialID"), materialID);
    json::put(o, QStringLiteral("capturedAt"), capturedAt);
    json::putOptional(o, QStringLiteral("availableAt"), availableAt);
    o.insert(QStringLiteral("kind"), toString(kind));
    json::putOptional(o, QStringLiteral("text"), text);
    json::putOptional(o, QStringLiteral("source"), source);
    json::putOptional(o, QStringLiteral("filePath"), filePath);
    return o;
}

SerializedDLMaterial SerializedDLMaterial::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    SerializedDLMaterial m;
    m.materialID = r.optString(u"materialID");
    m.capturedAt = r.number(u"capturedAt");
    m.availableAt = r.optNumber(u"availableAt");
    m.kind = r.enumeration<Kind>(u"kind");
    m.text = r.optString(u"text");
    m.source = r.optString(u"source");
    m.filePath = r.optString(u"filePath");
    return m;
}

QString toString(SerializedDLMaterial::Kind kind) {
    switch (kind) {
    case SerializedDLMaterial::Kind::screenshot: return QStringLiteral("screenshot");
    case SerializedDLMaterial::Kind::selectedText: return QStringLiteral("selectedText");
    case SerializedDLMaterial::Kind::imageFile: return QStringLiteral("imageFile");
    case SerializedDLMaterial::Kind::fileReference: return QStringLiteral("fileReference");
    }
    return {};
}

template <>
std::optional<SerializedDLMaterial::Kind> fromString<SerializedDLMaterial::Kind>(QStringView text) {
    for (auto kind : {SerializedDLMaterial::Kind::screenshot, SerializedDLMaterial::Kind::selectedText,
                      SerializedDLMaterial::Kind::imageFile, SerializedDLMaterial::Kind::fileReference})
        if (text == toString(kind)) return kind;
    return std::nullopt;
}

QString toString(TranscriptImageSettlement settlement) {
    switch (settlement) {
    case TranscriptImageSettlement::none: return QStringLiteral("none");
    case TranscriptImageSettlement::failed: return QStringLiteral("failed");
    case TranscriptImageSettlement::unconfirmed: return QStringLiteral("unconfirmed");
    case TranscriptImageSettlement::confirmed: return QStringLiteral("confirmed");
    }
    return {};
}

template <>
std::optional<TranscriptImageSettlement> fromString<TranscriptImageSettlement>(QStringView text) {
    for (auto s : {TranscriptImageSettlement::none, TranscriptImageSettlement::failed,
                   TranscriptImageSettlement::unconfirmed, TranscriptImageSettlement::confirmed})
        if (text == toString(s)) return s;
    return std::nullopt;
}

} // namespace ostrel
