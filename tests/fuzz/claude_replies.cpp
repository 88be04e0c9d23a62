// The claude program's short answers on any bytes: the sign-in status output and the models of
// an initialize answer. Neither reader fails; a model that is read has a trimmed, non-empty id
// and is the default exactly when its id is "default".
#include "FuzzInput.h"
#include "quickanswer/ClaudeCodeSessionBridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::view(data, size).toByteArray();
    if (const auto account = ClaudeCodeSessionBridge::claudeAccount(bytes))
        fuzz::check(bytes.contains('{'), "an account without an object");
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const QJsonArray models = doc.isObject() ? doc.object().value(QStringLiteral("models")).toArray() : doc.array();
    for (const QJsonValue& element : models) {
        const auto option = ClaudeCodeSessionBridge::claudeModelOption(element);
        if (!option) continue;
        fuzz::check(!option->id.isEmpty() && option->id == option->id.trimmed(), "an untrimmed model id");
        fuzz::check(option->isDefault == (option->id == QStringLiteral("default")), "the wrong default");
        fuzz::check(option->providerID == QuickAnswerProviderID::claudeCode, "another provider");
    }
    return 0;
}
