#include "backend/SelectedTextMaterialEvent.h"

#include "runtime/Text.h"
#include "transport/BackendCoding.h"

#include <QRegularExpression>
#include <QStringList>

namespace ostrel {

namespace {
const QString kSeparator = QStringLiteral(" \u2014 ");

std::optional<QString> nonEmpty(QString text) {
    if (text.isEmpty()) return std::nullopt;
    return text;
}
} // namespace

std::pair<std::optional<QString>, std::optional<QString>>
normalizedWindowTitle(const std::optional<QString>& windowKey) {
    if (!windowKey) return {};
    const QString trimmed = trimmedWhitespaceAndNewlines(*windowKey);
    if (trimmed.isEmpty()) return {};
    QStringList pieces = trimmed.split(kSeparator);
    std::optional<QString> first = nonEmpty(trimmedWhitespaceAndNewlines(pieces.takeFirst()));
    if (pieces.isEmpty()) return {first, std::nullopt};
    static const QRegularExpression windowCounter(QStringLiteral("\\s+#\\d+$"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    QString rest = pieces.join(kSeparator);
    rest.remove(windowCounter);
    return {first, nonEmpty(trimmedWhitespaceAndNewlines(rest))};
}

std::optional<DictalineMaterialEventRequest>
makeSelectedTextMaterialEvent(const QString& sessionID, const DLMaterial& material, const SelectionSnapshot& snapshot,
                              const std::optional<DictalineContext>& context) {
    if (material.type.kind != DLMaterialType::Kind::selectedText) return std::nullopt;

    DictalineMaterialEventRequest event;
    event.sessionID = sessionID;
    event.materialID = uuidUpper(material.id);
    event.type = snapshot.source == SelectionSource::clipboardCopy ? DictalineMaterialEventType::clipboardText
                                                                   : DictalineMaterialEventType::selectedText;
    const auto [appName, windowTitle] = normalizedWindowTitle(snapshot.windowKey);
    event.source = DictalineMaterialEventSource{appName, snapshot.bundleID, windowTitle, snapshot.windowKey,
                                                toString(snapshot.source)};
    event.capturedAt = iso8601WithFractionalSeconds(snapshot.timestamp, QStringLiteral("captured_at"));
    event.capturedAtOffsetSec = material.capturedAt;
    event.availableAtOffsetSec = material.availableAt;

    QString text = material.type.text;
    if (graphemeCount(text) > kSelectedTextEventCharacterLimit)
        text = graphemePrefix(text, kSelectedTextEventCharacterLimit);
    const auto metadata = DictalineSelectedTextPayloadMetadata::statistics(text);
    event.selectedText = DictalineSelectedTextPayload{text, metadata};
    event.payload = DictalineMaterialEventPayload{text, metadata};
    event.context = context;
    return event;
}

} // namespace ostrel
