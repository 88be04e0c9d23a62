#pragma once
// The one save dialog of the widgets: where the user saves a recording or an image. Tests
// install a stand-in that answers with a scripted path; the program uses Qt's dialog. The
// dialog runs without blocking and calls back on the main thread once the user ends it.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QByteArray;
class QWidget;

namespace ostrel {

struct SavePanelRequest {
    QString suggestedName;
    // Extensions the dialog offers, lower case without a dot ("wav"; "jpg", "png").
    QStringList allowedExtensions;
    // The window the dialog runs as a sheet of; none for a free-standing dialog.
    QWidget* sheetParent = nullptr;
};

class SavePanel {
public:
    virtual ~SavePanel();
    // The installed panel; Qt's dialog unless a test installed its own.
    static SavePanel& shared();

    // Opens the dialog and returns at once; `completion` gets the chosen path, or none when the
    // user cancelled. Main thread.
    virtual void run(const SavePanelRequest& request, std::function<void(std::optional<QString>)> completion) = 0;
};

// The proposed name of an exported file: "ostrel_<kind>_MMMdd_HHmmss.<extension>", the date
// being now in the user's locale and time zone.
QString exportFileName(const QString& kind, const QString& extension);

// Writes `bytes` to a file the user chose, replacing what is there only once every byte is
// written: a failed write (a full disk, no right to write) keeps the old file. False on failure.
bool writeUserChosenFile(const QString& path, const QByteArray& bytes);

} // namespace ostrel
