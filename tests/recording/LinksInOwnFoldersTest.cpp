// A link in place of a folder the program makes inside its own folders, whether it leads to
// another user's folder or to one of the user's own: no store makes or writes anything through
// it, and each says so.

#include "history/HistoryStore.h"
#include "promptbuilder/PromptPanelState.h"
#include "providers/CodexAppServerBridge.h"
#include "providers/ProviderHandoff.h"
#include "quickanswer/AgentMaterialStore.h"
#include "quickanswer/ClaudeCodeSessionBridge.h"
#include "recording/RecordingStateManager.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::test {
namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

const QUuid kItem = QUuid::fromString(QStringLiteral("0A0B0C0D-1111-4222-8333-444455556666"));
const QString kConversation = QStringLiteral("conversation-1");

// Writes an item with its files, prompt materials and refine context into the signed-out
// history; true when the store reported that something could not be written.
bool saveAnItem() {
    HistoryStore store(Namespace::preLoginInstall(), nullptr, nullptr, nullptr, nullptr);
    HistoryItem item =
        HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("words"), Clock::shared().now());
    item.id = kItem;
    item.audioFilePath = QStringLiteral("audio.wav");
    store.addItem(item);
    bool filesFailed = false;
    store.writeItemFiles(kItem, {{QStringLiteral("audio.wav"), "RIFF", std::nullopt}},
                         [&](const QSet<QString>& failed) { filesFailed = !failed.isEmpty(); });
    const QString source = AppPaths::shared().makeTemporary() + QStringLiteral("/notes.txt");
    put(source, "notes");
    PromptMaterial material;
    material.id = QStringLiteral("m1");
    material.fileURL = QUrl::fromLocalFile(source);
    store.savePromptMaterials(kItem, {material});
    store.saveRefineContext({}, kItem);
    const bool indexWritten = store.flushIndex();
    drainMain();
    return filesFailed || !indexWritten;
}

ZoteroMaterialPackage zoteroMaterial() {
    ZoteroMaterialPackage m;
    m.identity = {1, QStringLiteral("A")};
    m.item.key = QStringLiteral("K");
    ZoteroCropResponse crop;
    crop.pngBase64 = QStringLiteral("SU1H");
    m.crop = crop;
    return m;
}

template <typename F>
bool throws(F&& f) {
    try {
        f();
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

TEST(LinksInOwnFolders, NothingIsMadeOrWrittenThroughALinkInPlaceOfAStoresFolder) {
    const struct Case {
        const char* folder; // relative to the test's root
        // True when the store reported the failure (a result, an error or a failed write).
        std::function<bool(const AppPaths&)> use;
    } cases[] = {
        {"data/Ostrel/namespaces/pre-login-install", [](const AppPaths&) { return saveAnItem(); }},
        {"data/Ostrel/namespaces/pre-login-install/history", [](const AppPaths&) { return saveAnItem(); }},
        {"data/Ostrel/namespaces/pre-login-install/history/0A0B0C0D-1111-4222-8333-444455556666",
         [](const AppPaths&) { return saveAnItem(); }},
        {"cache/Ostrel/materials",
         [](const AppPaths& paths) {
             const QString source = paths.makeTemporary() + QStringLiteral("/dropped.txt");
             put(source, "dropped");
             const QUrl url = QUrl::fromLocalFile(source);
             return copyFileToMaterialsCache(url, paths.caches() + QStringLiteral("/materials")) == url;
         }},
        {"cache/Ostrel/dictaline-materials",
         [](const AppPaths& paths) {
             const QString source = paths.makeTemporary() + QStringLiteral("/live.png");
             put(source, "PNG");
             return RecordingStateManager::copyImageToMaterialsFolder(
                        source, RecordingStateManager::materialsFolder()) == source;
         }},
        {"data/Ostrel/zotero-lane",
         [](const AppPaths& paths) {
             AgentMaterialStore store(paths.applicationSupport());
             AgentTurn turn;
             turn.question = QStringLiteral("Why?");
             turn.materials = {zoteroMaterial()};
             return throws([&] { store.prepare(turn, false); });
         }},
        {"data/Ostrel/claude-quickanswer",
         [](const AppPaths&) {
             return throws([] {
                 writeContinueInClaudeCommand(
                     QStringLiteral("6F9619FF-8B86-4011-B42D-00C04FC964FF"), QStringLiteral("/bin/true"),
                     ClaudeCodeSessionBridge::defaultWorkingDirectory() + u'/' + kConversation);
             });
         }},
        {"data/Ostrel/codex-quickanswer/conversation-1",
         [](const AppPaths&) {
             return throws([] {
                 CodexTurnMaterials::prepare(CodexAppServerBridge::defaultWorkingDirectory(), kConversation,
                                             {{"PNG", QStringLiteral("shot.png"), QString()}});
             });
         }},
    };
    const bool root = ::geteuid() == 0;
    for (const Case& c : cases) {
        for (const bool ofAnother : {false, true}) {
            if (ofAnother && !root) continue;
            SCOPED_TRACE(std::string(c.folder) + (ofAnother ? " to another user's folder" : " to the user's own"));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            AppPaths::setTestRoot(dir.path());
            LogCapture log;
            const QString linked = dir.filePath(QString::fromLatin1(c.folder));
            const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(linked).absolutePath()));
            ASSERT_TRUE(QDir().mkpath(elsewhere));
            ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
            if (ofAnother) {
                ASSERT_EQ(::chown(QFile::encodeName(elsewhere).constData(), 65534, 65534), 0);
            }
            ASSERT_TRUE(QFile::link(elsewhere, linked));

            EXPECT_TRUE(c.use(AppPaths::shared()));
            EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
            EXPECT_EQ(modeOf(elsewhere), 0755u);
            EXPECT_TRUE(QFileInfo(linked).isSymLink());
            int refused = 0;
            for (const QJsonObject& record : log.records())
                if (record.value("event").toString() == "store_folder_refused") ++refused;
            EXPECT_GT(refused, 0) << "no store said its folder was refused";
        }
    }
    if (!root) GTEST_SKIP() << "only root can give a folder to another user; the user's own links were checked";
}

} // namespace
} // namespace ostrel::test
