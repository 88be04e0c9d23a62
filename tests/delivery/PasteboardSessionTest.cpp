#include "delivery/PasteboardDeliverySessionCoordinator.h"
#include "delivery/TextInjector.h"

#include "delivery/DictalineInternalPasteboardChangeTracker.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"

#include "DeliveryTestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::desktop;
using Saved = TextInjector::SavedPasteboardItem;

Pasteboard& pasteboard() { return Platform::shared().pasteboard(); }

// What the pasteboard holds, every item with every type.
QList<Saved> contents() { return TextInjector::snapshotPasteboardItems(pasteboard(), false).value(); }

PasteboardItem richItem() {
    PasteboardItem item;
    item.setString("styled words");
    item.setData(PasteboardType::html, "<b>styled</b> words");
    item.setData(PasteboardType::rtf, "{\\rtf1 styled}");
    return item;
}

class PasteboardSessionTest : public ::testing::Test {
protected:
    TextInjector injector;
};

TEST_F(PasteboardSessionTest, RestoresEveryItemWithEveryTypeOverItsOwnWrite) {
    PasteboardItem image;
    image.setData(PasteboardType::png, "png-bytes");
    desktop().userCopies({richItem(), image});
    const QList<Saved> before = contents();

    auto context = injector.savePasteboard(false);
    ASSERT_TRUE(context);
    ASSERT_TRUE(injector.writeDeliveryText("the transcript", pasteboard(), *context));
    EXPECT_EQ(desktop().pasteboardText(), "the transcript");
    EXPECT_TRUE(DictalineInternalPasteboardChangeTracker::shared().contains(desktop().pasteboardChangeCount()));
    EXPECT_TRUE(TextInjector::isPasteboardStillOwned(pasteboard(), *context));

    TextInjector::restorePasteboard(*context);
    EXPECT_EQ(contents(), before);
    // The session ended: the next delivery may borrow the pasteboard.
    EXPECT_TRUE(injector.savePasteboard(false));
}

TEST_F(PasteboardSessionTest, AUserCopyAfterTheWriteIsNeverOverwritten) {
    desktop().userCopies("old");
    auto context = injector.savePasteboard(false);
    ASSERT_TRUE(context);
    ASSERT_TRUE(injector.writeDeliveryText("the transcript", pasteboard(), *context));
    desktop().userCopies("copied meanwhile");
    EXPECT_FALSE(TextInjector::isPasteboardStillOwned(pasteboard(), *context));
    TextInjector::restorePasteboard(*context);
    EXPECT_EQ(desktop().pasteboardText(), "copied meanwhile");
    EXPECT_TRUE(injector.savePasteboard(false)); // ended anyway
}

TEST_F(PasteboardSessionTest, AnEmptyPasteboardComesBackEmpty) {
    auto context = injector.savePasteboard(false);
    ASSERT_TRUE(context);
    ASSERT_TRUE(injector.writeDeliveryText("the transcript", pasteboard(), *context));
    TextInjector::restorePasteboard(*context);
    EXPECT_EQ(desktop().pasteboardText(), std::nullopt);
    EXPECT_TRUE(contents().isEmpty());
}

TEST_F(PasteboardSessionTest, ASecondSaveWaitsForThePendingRestore) {
    desktop().userCopies("mine");
    auto first = injector.savePasteboard(false);
    ASSERT_TRUE(first);
    ASSERT_TRUE(injector.writeDeliveryText("first", pasteboard(), *first));
    EXPECT_FALSE(injector.savePasteboard(false)); // the first text is still there
    TextInjector::restorePasteboard(*first);
    EXPECT_TRUE(injector.savePasteboard(false));
}

TEST_F(PasteboardSessionTest, AReplacedSessionRestoresNothing) {
    desktop().userCopies("mine");
    auto older = injector.savePasteboard(false);
    ASSERT_TRUE(older);
    ASSERT_TRUE(injector.writeDeliveryText("older", pasteboard(), *older));
    desktop().userCopies("copied");
    auto newer = injector.savePasteboard(false);
    ASSERT_TRUE(newer);
    ASSERT_TRUE(injector.writeDeliveryText("newer", pasteboard(), *newer));
    TextInjector::restorePasteboard(*older);
    EXPECT_EQ(desktop().pasteboardText(), "newer");
    TextInjector::restorePasteboard(*newer);
    EXPECT_EQ(desktop().pasteboardText(), "copied");
}

TEST_F(PasteboardSessionTest, SavesRefuseWhatTheyCannotKeepWhole) {
    // An item whose promised data cannot be produced: no partial save.
    PasteboardItem broken;
    broken.setString("text");
    broken.setDataProvider({PasteboardType::png}, [](const QString&) { return std::optional<QByteArray>(); });
    desktop().userCopies({broken});
    EXPECT_FALSE(injector.savePasteboard(false));
    EXPECT_TRUE(injector.savePasteboard(true) == std::nullopt); // data missing is not "unreadable"

    desktop().userCopies("fine");
    desktop().setPasteboardReadable(false);
    EXPECT_FALSE(injector.savePasteboard(false));
    const auto empty = injector.savePasteboard(true);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->savedItems.isEmpty());
}

TEST_F(PasteboardSessionTest, APasteboardThatKeepsChangingIsNotSaved) {
    // Every read of the item makes someone copy a fresh one.
    int copies = 0;
    std::function<PasteboardItem()> churning = [&] {
        PasteboardItem item;
        item.setDataProvider({PasteboardType::string}, [&](const QString&) {
            ++copies;
            desktop().userCopies({churning()});
            return std::optional<QByteArray>("x");
        });
        return item;
    };
    desktop().userCopies({churning()});
    EXPECT_FALSE(injector.savePasteboard(false));
    EXPECT_EQ(copies, 3);
    EXPECT_TRUE(injector.savePasteboard(true) == std::nullopt);
}

TEST_F(PasteboardSessionTest, ARefusedFirstRestoreIsRetriedOnlyOverItsOwnClear) {
    desktop().userCopies("mine");
    auto context = injector.savePasteboard(false);
    ASSERT_TRUE(context);
    ASSERT_TRUE(injector.writeDeliveryText("t", pasteboard(), *context));
    desktop().setPasteboardWritesFail(true);
    TextInjector::restorePasteboard(*context);
    desktop().setPasteboardWritesFail(false);
    // Both lists were refused; the pasteboard stays cleared, and the session is over.
    EXPECT_EQ(desktop().pasteboardText(), std::nullopt);
    EXPECT_EQ(desktop().effects().filter("pasteboard write failed").size(), 2);
    EXPECT_TRUE(injector.savePasteboard(false));
}

} // namespace
} // namespace ostrel
