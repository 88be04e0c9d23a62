#include "ui/parts/SavePanel.h"

#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileDialog>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>

namespace ostrel {

namespace {

class QtSavePanel final : public SavePanel {
public:
    void run(const SavePanelRequest& request, std::function<void(std::optional<QString>)> completion) override {
        assertMainThread();
        auto* dialog = new QFileDialog(request.sheetParent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        if (request.sheetParent) dialog->setWindowModality(Qt::WindowModal);
        QStringList filters;
        for (const QString& extension : request.allowedExtensions)
            filters << extension.toUpper() + QStringLiteral(" (*.") + extension + QLatin1Char(')');
        if (!filters.isEmpty()) dialog->setNameFilters(filters);
        const qsizetype dot = request.suggestedName.lastIndexOf(QLatin1Char('.'));
        if (dot > 0) dialog->setDefaultSuffix(request.suggestedName.mid(dot + 1));
        dialog->selectFile(request.suggestedName);
        // Exactly one answer: a chosen file, or none when the dialog closes without one.
        auto pending = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(completion));
        const auto answer = [pending](std::optional<QString> path) {
            if (!*pending) return;
            auto call = std::move(*pending);
            *pending = nullptr;
            call(std::move(path));
        };
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answer](const QString& path) {
            answer(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
        });
        QObject::connect(dialog, &QFileDialog::finished, dialog, [answer](int) { answer(std::nullopt); });
        dialog->open();
    }
};

} // namespace

SavePanel::~SavePanel() = default;

SavePanel& SavePanel::shared() {
    return ServiceRegistry::instance().resolve<SavePanel>([] { return std::make_shared<QtSavePanel>(); });
}

QString exportFileName(const QString& kind, const QString& extension) {
    const QString stamp = QLocale().toString(Clock::shared().now().toLocalTime(), QStringLiteral("MMMdd_HHmmss"));
    return QStringLiteral("ostrel_") + kind + QLatin1Char('_') + stamp + QLatin1Char('.') + extension;
}

bool writeUserChosenFile(const QString& path, const QByteArray& bytes) {
    if (path.isEmpty()) return false;
    // Unbuffered, so a full disk fails the write itself rather than a flush inside commit().
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || out.write(bytes) != bytes.size() ||
        out.error() != QFileDevice::NoError || !out.commit()) {
        out.cancelWriting();
        return false;
    }
    return true;
}

} // namespace ostrel
