// A child process for the history tests: records dictation turns into a namespace's history the
// way a turn's end does (the recording and the copies of a screenshot and an image handed to the
// write queue, with a Quick Answer's region picture, then the item added, then a prompt's
// material), as fast as it can, deleting some of its own on the way,
// to be killed at any moment. Prints "started" before the first turn, "deleted <id>" before it deletes one and
// "written" once everything is on disk.
//
//   history_turn_writer <namespace folder> <screenshot> <image> <turns>

#include "../history/IndexedFiles.h"
#include "account/SandboxedFileAccess.h"
#include "account/StateFileWriter.h"
#include "history/HistoryStore.h"
#include "history/PromptMaterial.h"
#include "history/SerializedDLMaterial.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <cstdio>

using namespace ostrel;

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: history_turn_writer <namespace folder> <screenshot> <image> <turns>\n");
        return 2;
    }
    AppPaths::setTestRoot(args[1] + QStringLiteral("/paths")); // the memory a delete reaches
    SystemClock clock;
    DiskStateFileWriter writer;
    UserDefaults defaults(args[1] + QStringLiteral("/writer-defaults.json"));
    HistoryStore store(Namespace::preLoginInstall(), std::make_shared<SandboxedFileAccess>(args[1]), &writer, &clock,
                       &defaults);
    const QString shot = QStringLiteral("screenshot_0.png"), image = QStringLiteral("image_file_1.png");
    say("started");
    for (int turn = 0, turns = args[4].toInt(); turn < turns; ++turn) {
        HistoryItem item =
            HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("turn %1").arg(turn), clock.now());
        const QString imageCopy = QDir(store.itemFolder(item.id)).filePath(image);
        store.writeItemFiles(item.id,
                             {{QStringLiteral("audio.wav"),
                               test::wavBytes(2 * QRandomGenerator::global()->bounded(16000, 64000)), std::nullopt},
                              {shot, {}, args[2]},
                              {image, {}, args[3]},
                              {QStringLiteral("roi.jpg"), QByteArray(32 * 1024, 'r'), std::nullopt}});
        item.audioFilePath = QStringLiteral("audio.wav");
        item.roiImagePath = QStringLiteral("roi.jpg");
        item.screenshotPaths = QList<QString>{shot};
        item.imageFilePaths = QList<QString>{imageCopy};
        SerializedDLMaterial shotRecord{uuidUpper(QUuid::createUuid()), 0.5, std::nullopt,
                                        SerializedDLMaterial::Kind::screenshot};
        shotRecord.filePath = shot;
        SerializedDLMaterial imageRecord{uuidUpper(QUuid::createUuid()), 1.0, std::nullopt,
                                         SerializedDLMaterial::Kind::imageFile};
        imageRecord.filePath = imageCopy;
        item.serializedMaterials = QList<SerializedDLMaterial>{shotRecord, imageRecord};
        store.addItem(item);
        // A prompt's material, copied into the folder and named by its record after it.
        PromptMaterial material;
        material.id = QStringLiteral("m1");
        material.name = QStringLiteral("photo.png");
        material.strategies = {T4Strategy::fullFile};
        material.fileURL = QUrl::fromLocalFile(args[3]);
        store.savePromptMaterials(item.id, {material});
        // Every third turn the one before it is deleted, while its files may still be queued.
        if (turn % 3 == 2) {
            const QUuid deleted = store.items->at(1).id;
            say(("deleted " + uuidUpper(deleted)).toLatin1().constData());
            store.deleteItem(deleted);
        }
        app.processEvents(); // what the queue reported back, as between real turns
    }
    if (!store.flushIndex()) return 1;
    say("written");
    return 0;
}
