// A window with one text field on the X display it is started on. Prints "ready <window id>" once
// shown and "text <percent-encoded text>" after every change, so a test can read what reached it.

#include <QApplication>
#include <QLineEdit>
#include <QTextStream>
#include <QUrl>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ostrel-field-window"));
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("Ostrel test field"));
    field.resize(420, 60);
    QTextStream out(stdout);
    QObject::connect(&field, &QLineEdit::textChanged, [&](const QString& text) {
        out << "text " << QString::fromLatin1(QUrl::toPercentEncoding(text)) << Qt::endl;
    });
    field.show();
    field.activateWindow();
    field.setFocus();
    out << "ready " << field.winId() << Qt::endl;
    return app.exec();
}
