#include "gaze/AttentionRecordFunctions.h"

#include <QUrl>

namespace ostrel {

QString frameWindowLabel(const QuickAnswerFrame& frame) {
    const VisualFrameContext& c = frame.context;
    if (c.browserUrl) {
        const QUrl url(*c.browserUrl);
        if (url.isValid() && !url.host().isEmpty()) return QStringLiteral("Window: ") + url.host();
    }
    if (c.windowTitle && !c.windowTitle->isEmpty()) return QStringLiteral("Window: ") + *c.windowTitle;
    if (c.processName && !c.processName->isEmpty()) return QStringLiteral("Window: ") + *c.processName;
    return QStringLiteral("Window frame");
}

QString compactCountsText(const QMap<QString, int>& counts) {
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts << it.key() + QLatin1Char(':') + QString::number(it.value());
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

QStringList uniquedPreservingOrder(const QStringList& texts) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& t : texts)
        if (!seen.contains(t)) {
            seen.insert(t);
            out << t;
        }
    return out;
}

std::optional<QStringList> filteringIDs(const std::optional<QStringList>& ids, const QSet<QString>& excluded) {
    if (!ids || excluded.isEmpty()) return ids;
    QStringList out;
    for (const QString& id : *ids)
        if (!excluded.contains(id)) out << id;
    return out;
}

} // namespace ostrel
