#include "backend/DictalineContext.h"

#include "runtime/Text.h"

namespace ostrel {

namespace {
std::optional<QString> trimmedCut(const std::optional<QString>& text, qsizetype limit) {
    if (!text) return std::nullopt;
    const QString trimmed = trimmedWhitespaceAndNewlines(*text);
    if (trimmed.isEmpty()) return std::nullopt;
    return graphemePrefix(trimmed, limit);
}
} // namespace

DictalineContext DictalineContext::withSceneInputs(const std::optional<QString>& screenText,
                                                   const std::optional<QString>& selected,
                                                   const QList<QString>& terms) const {
    const auto screen = trimmedCut(screenText, screenOcrTextLimit);
    const auto selection = trimmedCut(selected, selectedTextLimit);
    if (!screen && !selection && terms.isEmpty()) return *this;
    DictalineContext out = *this;
    out.screenOcrText = screen;
    out.selectedText = selection;
    out.dictionaryTerms = terms.isEmpty() ? std::nullopt : std::optional<QList<QString>>(terms);
    return out;
}

QJsonObject DictalineContext::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"appName", appName)
        .put(u"bundleID", bundleID)
        .put(u"windowTitle", windowTitle)
        .put(u"url", url)
        .put(u"vocabulary", vocabulary)
        .put(u"screenOcrText", screenOcrText)
        .put(u"selectedText", selectedText)
        .put(u"dictionaryTerms", dictionaryTerms);
    return w.take();
}

DictalineContext DictalineContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineContext c;
    c.appName = r.optional<QString>(u"appName");
    c.bundleID = r.optional<QString>(u"bundleID");
    c.windowTitle = r.optional<QString>(u"windowTitle");
    c.url = r.optional<QString>(u"url");
    c.vocabulary = r.optional<QList<QString>>(u"vocabulary");
    c.screenOcrText = r.optional<QString>(u"screenOcrText");
    c.selectedText = r.optional<QString>(u"selectedText");
    c.dictionaryTerms = r.optional<QList<QString>>(u"dictionaryTerms");
    return c;
}

QJsonObject DictalineRecentSpeechContext::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"sourceSessionID", sourceSessionID)
        .put(u"capturedAt", capturedAt)
        .put(u"ageSec", ageSec)
        .put(u"appName", appName)
        .put(u"bundleID", bundleID)
        .put(u"windowTitle", windowTitle)
        .put(u"url", url)
        .put(u"text", text)
        .put(u"rawText", rawText)
        .put(u"vocabulary", vocabulary)
        .put(u"continuityHints", continuityHints);
    return w.take();
}

DictalineRecentSpeechContext DictalineRecentSpeechContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineRecentSpeechContext c;
    c.sourceSessionID = r.required<QString>(u"sourceSessionID");
    c.capturedAt = r.optional<QString>(u"capturedAt");
    c.ageSec = r.required<double>(u"ageSec");
    c.appName = r.optional<QString>(u"appName");
    c.bundleID = r.optional<QString>(u"bundleID");
    c.windowTitle = r.optional<QString>(u"windowTitle");
    c.url = r.optional<QString>(u"url");
    c.text = r.required<QString>(u"text");
    c.rawText = r.optional<QString>(u"rawText");
    c.vocabulary = r.optional<QList<QString>>(u"vocabulary");
    c.continuityHints = r.optional<QList<QString>>(u"continuityHints");
    return c;
}

QJsonObject UserProfileSnapshot::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"profileSummary", profileSummary).put(u"keyTerms", keyTerms).put(u"primaryLanguage", primaryLanguage);
    return w.take();
}

UserProfileSnapshot UserProfileSnapshot::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    UserProfileSnapshot p;
    p.profileSummary = r.required<QString>(u"profileSummary");
    p.keyTerms = r.required<QList<QString>>(u"keyTerms");
    p.primaryLanguage = r.optional<QString>(u"primaryLanguage");
    return p;
}

} // namespace ostrel
