// A window with one text field on the X display it is started on. Prints "ready <window id>" once
// shown and "text <percent-encoded text>" after every change, so a test can read what reached it.
// With "--password" the window also holds a password field below it (its text is never printed).

#include <QApplication>
#include <QLineEdit>
#include <QTextStream>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ostrel-field-window"));
    const bool withPassword = QApplication::arguments().contains(QStringLiteral("--password"));
    QWidget window;
    QLineEdit field;
    QLineEdit password;
    QWidget* top = &field;
    if (withPassword) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&field);
        layout->addWidget(&password);
        field.setAccessibleName(QStringLiteral("field"));
        password.setAccessibleName(QStringLiteral("password"));
        password.setEchoMode(QLineEdit::Password);
        top = &window;
    }
    top->setWindowTitle(QStringLiteral("Ostrel test field"));
    top->resize(420, withPassword ? 120 : 60);
    QTextStream out(stdout);
    QObject::connect(&field, &QLineEdit::textChanged, [&](const QString& text) {
        out << "text " << QString::fromLatin1(QUrl::toPercentEncoding(text)) << Qt::endl;
    });
    top->show();
    top->activateWindow();
    field.setFocus();
    out << "ready " << top->winId() << Qt::endl;
    return app.exec();
}
