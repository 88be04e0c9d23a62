#include "providers/QuickAnswerModelSelection.h"

#include "foundation/Loc.h"
#include "runtime/Error.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "runtime/json/Json.h"

namespace ostrel {

namespace {

const QString kModelID = QStringLiteral(".modelID");
const QString kModelDisplayName = QStringLiteral(".modelDisplayName");
const QString kEffort = QStringLiteral(".effort");
const QString kModelMode = QStringLiteral(".modelMode");

bool allNumeric(QStringView text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (!c.isNumber()) return false;
    return true;
}

// Each word's first letter upper case, the rest lower case.
QString capitalized(const QString& text) {
    QString out = text.toLower();
    bool atWordStart = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isSpace()) {
            atWordStart = true;
        } else if (atWordStart) {
            out[i] = c.toUpper();
            atWordStart = false;
        }
    }
    return out;
}

} // namespace

QString QuickAnswerModelOption::requestModelID() const {
    if (providerID != QuickAnswerProviderID::claudeCode) return id;
    const QString resolved = trimmedWhitespaceAndNewlines(resolvedModelID);
    if (resolved.isEmpty()) return id;
    if (resolved.contains(u'[')) return resolved;
    const qsizetype bracket = id.indexOf(u'[');
    if (bracket >= 0) return resolved + id.mid(bracket);
    return resolved;
}

QString QuickAnswerModelOption::makeDisplayName(const QString& name, const QString& id,
                                                const std::optional<QString>& resolvedModelID) {
    const QString resolved = trimmedWhitespaceAndNewlines(resolvedModelID);
    const QString base = resolved.isEmpty() ? id : resolved;
    const qsizetype bracket = base.indexOf(u'[');
    const QString head = bracket >= 0 ? base.left(bracket) : base;
    QStringList parts = head.split(u'-');
    if (graphemeCount(parts.last()) == 8 && allNumeric(parts.last())) parts.removeLast();

    bool family = parts.size() >= 3 && parts[0] == u"claude" && !parts[1].isEmpty();
    for (qsizetype i = 2; family && i < parts.size(); ++i)
        if (!allNumeric(parts[i])) family = false;
    if (family) {
        const QString familyName = capitalized(parts[1]);
        const QString pretty = familyName + u' ' + parts.mid(2).join(u'.');
        if (name == id || name == base) return pretty;
        if (name == pretty || name.startsWith(pretty + u' ')) return name;
        if (name == familyName || name.startsWith(familyName + QStringLiteral(" (")))
            return pretty + name.mid(familyName.size());
        return name + QStringLiteral(" \u00B7 ") + pretty;
    }
    if (!resolved.isEmpty() && name != base) return name + QStringLiteral(" \u00B7 ") + base;
    return name;
}

QString QuickAnswerModelSelection::answeredByText() const {
    QString text = Loc::shared().t(QStringLiteral("codex.answer.generatedBy")) + u' ' + modelDisplayName;
    if (const std::optional<QString> effortName = QuickAnswerModelCatalog::effortDisplayName(effort))
        text += QStringLiteral(" \u00B7 ") + *effortName;
    return text;
}

std::optional<QuickAnswerModelSelection> QuickAnswerModelSelection::load(QuickAnswerProviderID provider,
                                                                         const UserDefaults& defaults) {
    if (provider == QuickAnswerProviderID::ostrelBackend) return std::nullopt;
    const std::optional<QString> modelID = trimmedNonEmpty(defaults.stringForKey(settingsKey(provider, kModelID)));
    if (!modelID) return std::nullopt;
    const std::optional<QString> name =
        trimmedNonEmpty(defaults.stringForKey(settingsKey(provider, kModelDisplayName)));
    return QuickAnswerModelSelection{provider, *modelID, name.value_or(*modelID),
                                     trimmedNonEmpty(defaults.stringForKey(settingsKey(provider, kEffort)))};
}

void QuickAnswerModelSelection::save(UserDefaults& defaults) const {
    if (providerID == QuickAnswerProviderID::ostrelBackend) return;
    defaults.setString(settingsKey(providerID, kModelID), modelID);
    defaults.setString(settingsKey(providerID, kModelDisplayName), modelDisplayName);
    if (effort)
        defaults.setString(settingsKey(providerID, kEffort), *effort);
    else
        defaults.removeObject(settingsKey(providerID, kEffort));
}

QuickAnswerModelMode QuickAnswerModelModes::load(QuickAnswerProviderID provider, const UserDefaults& defaults) {
    if (provider != QuickAnswerProviderID::ostrelBackend) {
        const QString word = trimmedWhitespaceAndNewlines(defaults.stringForKey(settingsKey(provider, kModelMode)));
        if (word == u"automatic") return QuickAnswerModelMode::automatic;
        if (word == u"fixed" || word == u"follow") return QuickAnswerModelMode::manual;
        if (trimmedNonEmpty(defaults.stringForKey(settingsKey(provider, kModelID))))
            return QuickAnswerModelMode::manual;
    }
    return QuickAnswerModelMode::automatic;
}

void QuickAnswerModelModes::save(QuickAnswerModelMode mode, QuickAnswerProviderID provider, UserDefaults& defaults) {
    if (provider == QuickAnswerProviderID::ostrelBackend) return;
    defaults.setString(settingsKey(provider, kModelMode), toString(mode));
}

std::optional<QuickAnswerModelOption> QuickAnswerModelCatalog::defaultOption() const {
    for (const QuickAnswerModelOption& o : options)
        if (o.isDefault) return o;
    if (options.isEmpty()) return std::nullopt;
    return options.first();
}

std::optional<QuickAnswerModelOption> QuickAnswerModelCatalog::option(const QString& matching) const {
    for (const QuickAnswerModelOption& o : options)
        if (o.requestModelID() == matching) return o;
    for (const QuickAnswerModelOption& o : options)
        if (o.id == matching) return o;
    return std::nullopt;
}

std::optional<QuickAnswerModelSelection>
QuickAnswerModelCatalog::resolvedSelection(const std::optional<QString>& modelID,
                                           const std::optional<QString>& effort) const {
    std::optional<QuickAnswerModelOption> picked = modelID ? option(*modelID) : std::nullopt;
    if (!picked) picked = defaultOption();
    if (!picked) return std::nullopt;
    const QuickAnswerModelOption& o = *picked;
    const bool matched = modelID && (*modelID == o.id || *modelID == o.requestModelID());

    std::optional<QString> chosen;
    if (matched && effort && o.supportedEfforts.contains(*effort)) {
        chosen = effort;
    } else if (matched && !effort && o.effortIsOptional) {
        chosen = std::nullopt;
    } else if (!o.defaultEffort) {
        if (!o.effortIsOptional && !o.supportedEfforts.isEmpty()) chosen = o.supportedEfforts.first();
    } else if (o.supportedEfforts.isEmpty() || o.supportedEfforts.contains(*o.defaultEffort)) {
        chosen = o.defaultEffort;
    } else {
        chosen = o.supportedEfforts.first();
    }
    return QuickAnswerModelSelection{providerID, o.requestModelID(), o.displayName, chosen};
}

QuickAnswerModelCatalog QuickAnswerModelCatalog::usable(const QList<QuickAnswerModelOption>& options,
                                                        QuickAnswerProviderID providerID) {
    QuickAnswerModelCatalog catalog{providerID, {}};
    for (const QuickAnswerModelOption& o : options) {
        if (o.providerID != providerID || o.isHidden) continue;
        if (providerID == QuickAnswerProviderID::codex && !(o.inputModalities.contains(QStringLiteral("text")) &&
                                                            o.inputModalities.contains(QStringLiteral("image"))))
            continue;
        catalog.options.append(o);
    }
    return catalog;
}

std::optional<QString> QuickAnswerModelCatalog::effortDisplayName(const std::optional<QString>& effort) {
    const std::optional<QString> trimmed = trimmedNonEmpty(effort);
    if (!trimmed) return std::nullopt;
    const QString word = trimmed->toLower();
    const char* key = nullptr;
    if (word == u"minimal")
        key = "codex.effort.minimal";
    else if (word == u"low")
        key = "codex.effort.low";
    else if (word == u"medium")
        key = "codex.effort.medium";
    else if (word == u"high")
        key = "codex.effort.high";
    else if (word == u"xhigh")
        key = "codex.effort.xhigh";
    else if (word == u"max")
        key = "provider.effort.max";
    if (key) return Loc::shared().t(QString::fromUtf8(key));
    return capitalized(*trimmed);
}

} // namespace ostrel
