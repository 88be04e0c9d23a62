// The Cursor agent's ACP output on any bytes, read the way the bridge reads each line: a
// "session/update" notification to the progress reader, a result's models to the model list,
// and the status command's output. None of them fails; a model list has trimmed, non-empty and
// unique ids.
#include "FuzzInput.h"
#include "providers/CursorAgentSupport.h"
#include "providers/ProviderProgressDecoders.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::view(data, size).toByteArray();
    (void)readCursorStatusOutput(bytes);
    for (const QByteArray& line : bytes.split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject()) continue;
        const QJsonObject message = doc.object();
        const QJsonObject params = message.value(QStringLiteral("params")).toObject();
        (void)cursorProgressEvents(params.value(QStringLiteral("update")).toObject());
        (void)cursorProgressEvents(params);
        const QJsonObject result = message.value(QStringLiteral("result")).toObject();
        QSet<QString> ids;
        for (const QuickAnswerModelOption& option : parseCursorModelList(result)) {
            fuzz::check(!option.id.isEmpty() && option.id == option.id.trimmed(), "an untrimmed model id");
            fuzz::check(!ids.contains(option.id), "a model id twice");
            ids.insert(option.id);
        }
    }
    return 0;
}
