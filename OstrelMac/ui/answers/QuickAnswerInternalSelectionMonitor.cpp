#include "ui/answers/QuickAnswerInternalSelectionMonitor.h"

#include "quickanswer/render/MarkdownTextView.h"
#include "runtime/Bundle.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

namespace ostrel {

namespace {

QuickAnswerInternalSelectionMonitor::SelectionHandler& installedHandler() {
    static QuickAnswerInternalSelectionMonitor::SelectionHandler handler;
    return handler;
}

// Qt's selections end paragraphs with U+2029 and soft breaks with U+2028.
QString plainLines(QString text) {
    text.replace(QChar(0x2029), QLatin1Char('\n'));
    text.replace(QChar(0x2028), QLatin1Char('\n'));
    return text;
}

std::optional<QString> nonEmpty(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text;
}

} // namespace

QuickAnswerInternalSelectionMonitor::QuickAnswerInternalSelectionMonitor(QObject* parent) : QObject(parent) {
    accessibilityRead = [this]() -> std::optional<QString> {
        const QString bundleID = Bundle::main().bundleIdentifier();
        return axStrategy_.capture(qint32(QCoreApplication::applicationPid()),
                                   bundleID.isEmpty() ? std::nullopt : std::optional<QString>(bundleID),
                                   applicationName);
    };
}

QuickAnswerInternalSelectionMonitor::~QuickAnswerInternalSelectionMonitor() { stop(); }

void QuickAnswerInternalSelectionMonitor::setSelectionHandler(SelectionHandler handler) {
    assertMainThread();
    installedHandler() = std::move(handler);
}

bool QuickAnswerInternalSelectionMonitor::hasSelectionHandler() { return bool(installedHandler()); }

void QuickAnswerInternalSelectionMonitor::start(QWidget* window, const QString& conversationID) {
    assertMainThread();
    stop();
    if (!window || conversationID.isEmpty()) return;
    window->winId(); // the native window exists from here on
    QWindow* native = window->windowHandle();
    if (!native) return;
    window_ = window;
    conversationID_ = conversationID;
    native->installEventFilter(this);
    eventMonitor_ = native;
}

void QuickAnswerInternalSelectionMonitor::stop() {
    if (eventMonitor_) eventMonitor_->removeEventFilter(this);
    eventMonitor_ = nullptr;
    window_ = nullptr;
    conversationID_.clear();
}

bool QuickAnswerInternalSelectionMonitor::eventFilter(QObject* watched, QEvent* event) {
    // Only the monitored window's events reach here; they always go on as usual.
    if (watched == eventMonitor_) {
        const bool mouseUp =
            event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        if (mouseUp || event->type() == QEvent::KeyRelease) {
            if (const std::shared_ptr<Executor> main = Executor::main())
                main->post([self = QPointer(this)] {
                    if (self) self->captureSelection();
                });
        }
    }
    return QObject::eventFilter(watched, event);
}

void QuickAnswerInternalSelectionMonitor::captureSelection() {
    if (!window_) return;
    std::optional<QString> text = selectedText(window_);
    if (!text && accessibilityRead) text = accessibilityRead();
    if (!text || trimmedWhitespaceAndNewlines(*text).isEmpty()) return;
    if (const SelectionHandler handler = installedHandler()) handler(*text, conversationID_);
}

std::optional<QString> QuickAnswerInternalSelectionMonitor::selectedText(const QWidget* window) {
    if (!window) return std::nullopt;
    const QWidget* focused = window->focusWidget();
    if (!focused) return std::nullopt;
    if (const auto* view = qobject_cast<const MarkdownTextView*>(focused)) return nonEmpty(view->selectedText());
    if (const auto* label = qobject_cast<const QLabel*>(focused)) return nonEmpty(label->selectedText());
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(focused))
        return nonEmpty(plainLines(edit->textCursor().selectedText()));
    if (const auto* edit = qobject_cast<const QTextEdit*>(focused))
        return nonEmpty(plainLines(edit->textCursor().selectedText()));
    if (const auto* field = qobject_cast<const QLineEdit*>(focused)) return nonEmpty(field->selectedText());
    return std::nullopt;
}

} // namespace ostrel
