// What the transcript widget shows and copies, derived from its inputs: the display transcript
// (markers and echoed selections removed), the draft, the materials' items and the recording.

#include "ui/widgets/TranscriptWidgetView.h"

#include "account/NamespaceCoordinator.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "runtime/AppPaths.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <QFileInfo>
#include <QUrl>
#include <algorithm>

namespace ostrel {

using Kind = SerializedDLMaterial::Kind;

QList<TranscriptWidgetView::SelectedTextItem>
TranscriptWidgetView::selectedTextItems(const QList<SerializedDLMaterial>& materials) {
    QList<SelectedTextItem> out;
    for (const SerializedDLMaterial& m : materials)
        if (m.kind == Kind::selectedText && m.text) out.append({*m.text, m.source});
    return out;
}

QList<TranscriptWidgetView::FileItem> TranscriptWidgetView::fileItems(const QList<SerializedDLMaterial>& materials,
                                                                      const Loc& loc) {
    QList<FileItem> out;
    for (const SerializedDLMaterial& m : materials) {
        if (m.kind != Kind::fileReference) continue;
        const QString path = trimmedWhitespaceAndNewlines(m.filePath);
        if (path.isEmpty()) continue;
        QString name = QUrl::fromLocalFile(path).fileName();
        if (name.isEmpty()) name = loc.t(QStringLiteral("widget.file"));
        out.append({path, name});
    }
    return out;
}

int TranscriptWidgetView::imageMaterialCount(const QList<SerializedDLMaterial>& materials) {
    return int(std::count_if(materials.begin(), materials.end(), [](const SerializedDLMaterial& m) {
        return m.kind == Kind::screenshot || m.kind == Kind::imageFile;
    }));
}

QString TranscriptWidgetView::removingCapturedImagesMarker(const QString& text, int count) {
    if (count < 1) return text;
    const QString n = QString::number(count);
    const QString chinese =
        count == 1 ? QStringLiteral("[已捕获 1 张图片]") : QStringLiteral("[已捕获 ") + n + QStringLiteral(" 张图片]");
    const QString english = count == 1 ? QStringLiteral("[Captured 1 image]")
                                       : QStringLiteral("[Captured ") + n + QStringLiteral(" images]");
    for (const QString& marker : {chinese, english}) {
        if (text == marker) return QString();
        const QString ending = QStringLiteral("\n\n") + marker;
        if (text.endsWith(ending)) return text.chopped(ending.size());
    }
    return text;
}

QString TranscriptWidgetView::removingEchoedSelections(const QString& text, const QList<SelectedTextItem>& items) {
    QStringList selections;
    for (const SelectedTextItem& item : items) {
        const QString trimmed = trimmedWhitespaceAndNewlines(item.text);
        if (!trimmed.isEmpty()) selections << trimmed;
    }
    // Longest first: a two-line selection goes whole before its last line could match alone.
    std::stable_sort(selections.begin(), selections.end(),
                     [](const QString& a, const QString& b) { return graphemeCount(a) > graphemeCount(b); });
    static const QStringList separators = {QStringLiteral("\n\n"), QStringLiteral("\n"), QStringLiteral("\r\n\r\n"),
                                           QStringLiteral("\r\n")};
    QString current = text;
    for (;;) {
        const QString trimmed = trimmedWhitespaceAndNewlines(current);
        bool matched = false;
        for (const QString& selection : std::as_const(selections)) {
            for (const QString& separator : separators) {
                const QString ending = separator + selection;
                if (trimmed.endsWith(ending)) {
                    current = trimmed.chopped(ending.size());
                    matched = true;
                    break;
                }
            }
            if (matched) break;
        }
        if (!matched) return current;
    }
}

QString TranscriptWidgetView::displayTranscript(const QString& original, const QList<SerializedDLMaterial>& materials) {
    QString text = original;
    if (const int images = imageMaterialCount(materials); images >= 1)
        text = removingCapturedImagesMarker(text, images);
    const QList<SelectedTextItem> selections = selectedTextItems(materials);
    if (!selections.isEmpty()) text = removingEchoedSelections(text, selections);
    return trimmedWhitespaceAndNewlines(text);
}

std::optional<QString> TranscriptWidgetView::composedDraft(const QString& displayTranscript,
                                                           const QList<SerializedDLMaterial>& materials,
                                                           const Loc& loc) {
    QStringList parts;
    QStringList texts;
    for (const SelectedTextItem& item : selectedTextItems(materials)) {
        const QString trimmed = trimmedWhitespaceAndNewlines(item.text);
        if (!trimmed.isEmpty()) texts << trimmed;
    }
    if (const QString joined = texts.join(QStringLiteral("\n\n")); !joined.isEmpty()) parts << joined;
    QStringList names;
    for (const FileItem& file : fileItems(materials, loc)) names << file.name;
    if (const QString joined = names.join(QLatin1Char('\n')); !joined.isEmpty()) parts << joined;
    if (parts.isEmpty()) return std::nullopt;
    const QString joined = parts.join(QStringLiteral("\n\n"));
    if (displayTranscript.isEmpty()) return joined;
    return displayTranscript + QStringLiteral("\n\n") + joined;
}

std::optional<QString> TranscriptWidgetView::draftText(const std::optional<QString>& fullDraftText,
                                                       const std::optional<QString>& composedDraft,
                                                       const QString& displayTranscript) {
    for (const std::optional<QString>& candidate : {fullDraftText, composedDraft}) {
        if (!candidate) continue;
        const QString cleaned = trimmedWhitespaceAndNewlines(draftCleanup(*candidate));
        if (!cleaned.isEmpty() && cleaned != displayTranscript) return cleaned;
    }
    return std::nullopt;
}

QString TranscriptWidgetView::draftCleanup(const QString& text) {
    for (const QString& marker : {QStringLiteral("\n\n[Image]\n"), QStringLiteral("\n\n[Images]\n")}) {
        const qsizetype at = text.lastIndexOf(marker);
        if (at < 0) continue;
        const QStringList pieces = text.mid(at + marker.size()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const bool allPaths = std::all_of(pieces.begin(), pieces.end(),
                                          [](const QString& piece) { return piece.startsWith(QLatin1Char('/')); });
        if (!pieces.isEmpty() && allPaths) return text.left(at);
    }
    if (text == QStringLiteral("[Image]") || text == QStringLiteral("[Images]")) return QString();
    return text;
}

std::optional<QString> TranscriptWidgetView::containedRecordingPath(const QString& folder,
                                                                    const std::optional<QString>& name) {
    // The stored name is outside input: a path of its own or ".." must not reach another file.
    if (!name || name->isEmpty() || folder.isEmpty()) return std::nullopt;
    const std::optional<QString> path = AppPaths::joinBare(folder, *name);
    if (!path || !AppPaths::isInside(folder, *path)) return std::nullopt;
    return path;
}

// ---- This widget's values ----

QList<TranscriptWidgetView::SelectedTextItem> TranscriptWidgetView::visibleSelectedTextItems() const {
    QList<SelectedTextItem> items = selectedTextItems();
    if (!showsAllSelectedTexts_ && items.size() > 2) items.resize(2);
    return items;
}

QList<TranscriptWidgetView::FileItem> TranscriptWidgetView::fileItems() const {
    return fileItems(content_.materials, Loc::shared());
}

std::optional<QString> TranscriptWidgetView::draftText() const {
    const QString display = displayTranscript();
    return draftText(content_.fullDraftText, composedDraft(display, content_.materials, Loc::shared()), display);
}

NamespaceCoordinator* TranscriptWidgetView::coordinator() const {
    if (content_.coordinator) return content_.coordinator;
    // Only the application's own: a widget never starts a namespace of its own.
    return ServiceRegistry::instance().get<NamespaceCoordinator>();
}

HistoryStore* TranscriptWidgetView::historyStore() const {
    NamespaceCoordinator* namespaces = coordinator();
    if (!namespaces) return nullptr;
    const auto& context = namespaces->currentContext.get();
    if (!context) return nullptr;
    return dynamic_cast<HistoryStore*>(context->history().get());
}

const HistoryItem* TranscriptWidgetView::storedItem() const {
    if (!content_.itemId) return nullptr;
    const HistoryStore* store = historyStore();
    if (!store) return nullptr;
    const QList<HistoryItem>& items = store->items.get();
    const auto it =
        std::find_if(items.begin(), items.end(), [&](const HistoryItem& item) { return item.id == *content_.itemId; });
    return it == items.end() ? nullptr : &*it;
}

std::optional<QString> TranscriptWidgetView::recordingPath() const {
    const HistoryItem* item = storedItem();
    if (!item) return std::nullopt;
    return containedRecordingPath(historyStore()->itemFolder(item->id), item->audioFilePath);
}

bool TranscriptWidgetView::isRecordingAvailable() const {
    const std::optional<QString> path = recordingPath();
    // A fresh turn's recording may still be on its way to the disk: the record names it from the
    // start and drops it if its write fails.
    return path && !(checkedRecordingMissing_ && checkedRecording_ == path);
}

} // namespace ostrel
