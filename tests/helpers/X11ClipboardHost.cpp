// This program's pasteboard on the X display it is started on, driven by lines on its standard
// input, as a delivery uses it:
//   save             takes every item and type of the clipboard ("saved <type>,<type>...")
//   promise <text>   owns the clipboard with the text promised ("promised"); when another
//                    program asks for it, prints "receipt <type>"
//   restore          gives the saved items back ("restored")
// Texts and types are percent-encoded.

#include "StandardInputLines.h"

#include "platform/linux/QtPasteboard.h"

#include <QGuiApplication>
#include <QTextStream>
#include <QUrl>

using namespace ostrel;

namespace {

QString encode(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QtPasteboard pasteboard;
    QTextStream out(stdout);
    QList<QList<std::pair<QString, QByteArray>>> saved;

    auto handle = [&](const QByteArray& line) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.value(0) == "save") {
            saved.clear();
            QStringList names;
            const auto items = pasteboard.itemTypes().value_or(QList<QStringList>{});
            for (int i = 0; i < items.size(); ++i) {
                QList<std::pair<QString, QByteArray>> entry;
                for (const QString& type : items[i]) {
                    entry.append({type, pasteboard.data(i, type).value_or(QByteArray())});
                    names << encode(type);
                }
                saved.append(entry);
            }
            out << "saved " << names.join(QLatin1Char(',')) << Qt::endl;
        } else if (words.value(0) == "promise") {
            const QByteArray text = QByteArray::fromPercentEncoding(words.value(1));
            PasteboardItem item;
            item.setDataProvider({PasteboardType::string}, [&out, text](const QString& type) {
                out << "receipt " << encode(type) << Qt::endl;
                return std::optional<QByteArray>(text);
            });
            item.setData(PasteboardType::concealed, {});
            pasteboard.clearContents();
            pasteboard.writeItems({item});
            out << "promised" << Qt::endl;
        } else if (words.value(0) == "restore") {
            QList<PasteboardItem> items;
            for (const auto& entry : saved) {
                PasteboardItem item;
                for (const auto& [type, data] : entry) item.setData(type, data);
                items.append(item);
            }
            pasteboard.clearContents();
            if (!items.isEmpty()) pasteboard.writeItems(items);
            out << "restored" << Qt::endl;
        }
    };
    readStandardInputLines(&app, [&](const QByteArray& line) { handle(line); });
    out << "ready" << Qt::endl;
    return app.exec();
}
