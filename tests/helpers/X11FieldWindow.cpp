// A window with one text field on the X display it is started on. Prints "ready <window id>" once
// shown and "text <percent-encoded text>" after every change, so a test can read what reached it.
// With "--password" the window also holds a password field below it (its text is never printed).
// With "--panel" it also holds a panel of 20 labels, which "churn" below replaces.
// With "--no-pid" its window names no _NET_WM_PID, as Tk's and plain Xlib programs' do not.
// Lines on its standard input act as another program's clipboard use, or change the window:
//   copy <format>=<data> ...  owns the clipboard with those formats ("copied" when done)
//   clipboard                 prints "clipboard <format>=<data> ..." of whoever owns it now
//   targets                   prints "targets <format> ..." of whoever owns it now (their list
//                             only, none of their data)
//   churn <n>                 replaces the window's panel of labels with <n> new ones, as a
//                             terminal's or a browser's tree changes ("churned" when done)
// Formats and data are percent-encoded.
// With "--editor <width>x<height>" the window is an editor's instead: one text area of that size
// in a 16 px font, without wrapping, whose text the test sets:
//   show <text>               shows the (percent-encoded) text, the caret at its end ("shown")

#include "StandardInputLines.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextStream>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

QString encode(const QByteArray& bytes) { return QString::fromLatin1(bytes.toPercentEncoding()); }

QVBoxLayout* panelLayout = nullptr;
QWidget* panel = nullptr;
int churns = 0;

// The old panel and its labels are deleted, the new one shown.
void churn(int count) {
    delete panel;
    panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    ++churns;
    for (int i = 0; i < count; ++i) layout->addWidget(new QLabel(QStringLiteral("line %1.%2").arg(churns).arg(i)));
    panelLayout->addWidget(panel);
    panel->show();
}

void handle(const QByteArray& line, QTextStream& out) {
    const QList<QByteArray> words = line.trimmed().split(' ');
    QClipboard* clipboard = QApplication::clipboard();
    if (words.value(0) == "copy") {
        auto* mime = new QMimeData;
        for (qsizetype i = 1; i < words.size(); ++i) {
            const QList<QByteArray> pair = words[i].split('=');
            mime->setData(QString::fromLatin1(QByteArray::fromPercentEncoding(pair.value(0))),
                          QByteArray::fromPercentEncoding(pair.value(1)));
        }
        clipboard->setMimeData(mime);
        out << "copied" << Qt::endl;
    } else if (words.value(0) == "clipboard") {
        out << "clipboard";
        if (const QMimeData* mime = clipboard->mimeData())
            for (const QString& format : mime->formats())
                out << ' ' << encode(format.toLatin1()) << '=' << encode(mime->data(format));
        out << Qt::endl;
    } else if (words.value(0) == "targets") {
        out << "targets";
        if (const QMimeData* mime = clipboard->mimeData())
            for (const QString& format : mime->formats()) out << ' ' << encode(format.toLatin1());
        out << Qt::endl;
    } else if (words.value(0) == "churn" && panelLayout) {
        churn(words.value(1).toInt());
        QApplication::processEvents();
        out << "churned" << Qt::endl;
    }
}

// Qt names the process when it makes the window; taken off again before the window is mapped.
void dropProcessProperty(QWidget& window) {
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return;
    xcb_connection_t* c = x11->connection();
    const char name[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom) return;
    xcb_delete_property(c, xcb_window_t(window.winId()), atom->atom);
    std::free(atom);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The editor's window: its text area, and the lines that set its text.
int runEditor(QApplication& app, const QString& size) {
    QPlainTextEdit editor;
    editor.setWindowTitle(QStringLiteral("Ostrel test editor"));
    editor.setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font = editor.font();
    font.setPixelSize(16);
    editor.setFont(font);
    editor.resize(size.section(u'x', 0, 0).toInt(), size.section(u'x', 1, 1).toInt());
    QTextStream out(stdout);
    readStandardInputLines(&app, [&](const QByteArray& line) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.value(0) != "show") return;
        editor.setPlainText(QString::fromUtf8(QByteArray::fromPercentEncoding(words.value(1))));
        editor.moveCursor(QTextCursor::End);
        QApplication::processEvents();
        out << "shown" << Qt::endl;
    });
    editor.show();
    editor.activateWindow();
    editor.setFocus();
    out << "ready " << editor.winId() << Qt::endl;
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ostrel-field-window"));
    if (const qsizetype editor = QApplication::arguments().indexOf(QStringLiteral("--editor")); editor > 0)
        return runEditor(app, QApplication::arguments().value(editor + 1));
    const bool withPassword = QApplication::arguments().contains(QStringLiteral("--password"));
    const bool withPanel = QApplication::arguments().contains(QStringLiteral("--panel"));
    QWidget window;
    QLineEdit field;
    QLineEdit password;
    QWidget* top = &field;
    if (withPassword || withPanel) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&field);
        top = &window;
        if (withPanel) {
            panelLayout = layout;
            churn(20);
        }
    }
    if (withPassword) {
        window.layout()->addWidget(&password);
        field.setAccessibleName(QStringLiteral("field"));
        password.setAccessibleName(QStringLiteral("password"));
        password.setEchoMode(QLineEdit::Password);
    }
    top->setWindowTitle(QStringLiteral("Ostrel test field"));
    top->resize(420, withPassword || withPanel ? 120 : 60);
    QTextStream out(stdout);
    QObject::connect(&field, &QLineEdit::textChanged, [&](const QString& text) {
        out << "text " << QString::fromLatin1(QUrl::toPercentEncoding(text)) << Qt::endl;
    });
    readStandardInputLines(&app, [&](const QByteArray& line) { handle(line, out); });
    if (QApplication::arguments().contains(QStringLiteral("--no-pid"))) dropProcessProperty(*top);
    top->show();
    top->activateWindow();
    field.setFocus();
    out << "ready " << top->winId() << Qt::endl;
    return app.exec();
}
