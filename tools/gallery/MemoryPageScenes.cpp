// The memory page: empty, by source (closed and with a card open), by tag with two tags selected,
// Recent with a selection, the undo banner, Memory Link off, a failed load, search with keyword
// matches, the detail sheet, the tag deletion dialog, and the hidden and deleted lists.

#include "Gallery.h"

#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "history/RecentMemoryStore.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "ui/memory/MemoryRevealRequest.h"
#include "ui/memory/MemoryView.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace ostrel::gallery {
namespace {

const QUuid kUser = QUuid::fromString(u"5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEE0A31"_s);

struct Fixture {
    QString id;
    QString question;
    QString summary;
    std::optional<QString> domain;
    std::optional<QString> title;
    QList<QString> tags;
    double hoursAgo;
    bool dictation = false;
    bool withImage = false;
};

void fill(Stage& stage, HistoryStore& store) {
    const QList<Fixture> fixtures{
        {u"g1"_s,
         u"What is the main claim of this talk?"_s,
         u"Latency matters more than throughput for UIs."_s,
         u"www.youtube.com"_s,
         u"Designing for latency"_s,
         {u"design"_s, u"performance"_s},
         0.5,
         false,
         true},
        {u"g2"_s,
         u"Summarise section 3"_s,
         u"The proof relies on a compactness argument."_s,
         u"arxiv.org"_s,
         u"paper.pdf"_s,
         {u"math"_s, u"proofs"_s},
         3},
        {u"g3"_s,
         u"Reply to Dana about the launch"_s,
         u"Dictated a reply confirming Thursday."_s,
         std::nullopt,
         std::nullopt,
         {u"email"_s, u"launch"_s},
         26,
         true},
        {u"g4"_s,
         u"Who founded the city?"_s,
         u"It was founded as a trading post."_s,
         u"en.wikipedia.org"_s,
         u"History of the city"_s,
         {u"history"_s, u"design"_s},
         50},
        {u"g5"_s,
         u"How do I rebase onto main?"_s,
         u"Use git rebase --onto with the old base."_s,
         u"docs.example.com"_s,
         u"Git guide"_s,
         {u"git"_s, u"design"_s, u"performance"_s},
         80},
    };
    RecentMemoryStore memory(store.ns());
    for (const Fixture& f : fixtures) {
        MemoryPacket p;
        p.schemaVersion = 1;
        p.memoryID = f.id;
        p.historyItemID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        p.createdAt = stage.clock().now().addSecs(qint64(-f.hoursAgo * 3600));
        p.source.type = f.dictation ? MemoryPacket::Source::Kind::dictaline : MemoryPacket::Source::Kind::quickAnswer;
        p.source.domain = f.domain;
        p.source.title = f.title;
        p.content.userQuestion = f.question;
        p.content.answerSummary = f.summary;
        OrganizerOutput organizer;
        organizer.semanticTags = f.tags;
        organizer.entities.append({u"Dana"_s, u"person"_s, 1});
        p.organizer = organizer;
        p.organizerStatus = MemoryPacket::OrganizerStatus::done;
        if (f.withImage) {
            const QString folder = store.itemFolder(QUuid::fromString(p.historyItemID));
            QDir().mkpath(folder);
            QImage image(320, 200, QImage::Format_RGB32);
            image.fill(QColor(0x1E, 0x29, 0x3B));
            QPainter painter(&image);
            painter.fillRect(20, 20, 180, 100, QColor(0x2D, 0x5B, 0xFF));
            painter.end();
            image.save(folder + u"/frame.png"_s);
            MemoryPacket::Evidence::Item item;
            item.kind = MemoryPacket::Evidence::Item::Kind::activeWindowFrame;
            item.imageRef = u"frame.png"_s;
            p.evidence.items.append(item);
        }
        memory.upsert(p);
    }
    memory.setMCPVisibility({u"g4"_s}, MemoryPacket::MCPVisibility::hidden);
    memory.markDeleted({u"g5"_s}, stage.clock().now().addDays(-3));
}

Shot memoryPage(Stage& stage, bool filled, const std::function<void(MemoryViewState&)>& arrange,
                const std::function<void(MemoryView&)>& shown = nullptr) {
    UserDefaults::standard().setBool(MemoryLink::enabledKey, true);
    auto store = std::make_shared<HistoryStore>(Namespace::user(kUser));
    stage.hold(store);
    if (filled) fill(stage, *store);
    MemoryViewState::Dependencies deps;
    HistoryStore* raw = store.get();
    deps.store = [raw] { return raw; };
    deps.clock = &stage.clock();
    deps.autoOrganize = false;
    deps.maintenance = false;
    auto reveal = std::make_shared<MemoryRevealRequest>();
    stage.hold(reveal);
    deps.revealRequest = reveal.get();
    auto* page = stage.own(new MemoryView(deps));
    page->setWindowFlag(Qt::Window);
    page->resize(900, 760);
    page->move(40, 40);
    stage.finish(page->state().reload());
    if (arrange) arrange(page->state());
    page->refresh();
    page->show();
    stage.advance(0.2);
    page->refresh();
    stage.advance(0.1);
    if (!shown) return Shot{page};
    shown(*page);
    page->refresh();
    stage.advance(0.2);
    Shot shot{page};
    if (page->detailSheet()) shot.layers << QPointer<QWidget>(page->detailSheet());
    if (page->tagDeleteDialog()) shot.layers << QPointer<QWidget>(page->tagDeleteDialog());
    return shot;
}

const MemoryPacket& packetWithID(const MemoryViewState& s, const QString& id) {
    const auto& packets = s.packets();
    return *std::find_if(packets.begin(), packets.end(), [&](const MemoryPacket& p) { return p.memoryID == id; });
}

const GalleryScenes memoryPageScenes{
    {"memory.page-empty", "The memory page with no memories yet",
     [](Stage& stage) { return memoryPage(stage, false, nullptr); }},
    {"memory.by-source", "By source: one card per source with its tags and latest date",
     [](Stage& stage) { return memoryPage(stage, true, nullptr); }},
    {"memory.by-tag-selected", "By tag with two tags selected: the dark bar with Delete and one joined card",
     [](Stage& stage) {
         return memoryPage(stage, true, [](MemoryViewState& s) {
             s.toggleTag(u"design"_s, false);
             s.toggleTag(u"performance"_s, false);
         });
     }},
    {"memory.recent-selection", "Recent with two memories selected: outlines and the selection bar",
     [](Stage& stage) {
         return memoryPage(stage, true, [](MemoryViewState& s) {
             s.setViewMode(MemoryViewMode::captures);
             s.handleSelectionClick(s.visiblePackets()[0]);
             s.handleSelectionClick(s.visiblePackets()[2]);
         });
     }},
    {"memory.undo-banner", "After a bulk deletion: the undo banner",
     [](Stage& stage) {
         return memoryPage(stage, true, [](MemoryViewState& s) {
             s.setViewMode(MemoryViewMode::captures);
             s.handleSelectionClick(s.visiblePackets()[1]);
             s.deleteSelected();
         });
     }},
    {"memory.entity-filter", "An entity filter from the detail: the entity bar",
     [](Stage& stage) { return memoryPage(stage, true, [](MemoryViewState& s) { s.filterByEntity(u"Dana"_s); }); }},
    {"memory.hidden", "The Hidden list: a dimmed row with Show to MCP",
     [](Stage& stage) {
         return memoryPage(stage, true, [](MemoryViewState& s) { s.setViewMode(MemoryViewMode::hidden); });
     }},
    {"memory.deleted", "The Deleted list with its countdown and Restore",
     [](Stage& stage) {
         return memoryPage(stage, true, [](MemoryViewState& s) { s.setViewMode(MemoryViewMode::deleted); });
     }},
    {"memory.card-expanded", "By source with the first card open: its capture rows with a thumbnail",
     [](Stage& stage) {
         return memoryPage(stage, true, nullptr, [](MemoryView& page) {
             if (!page.groupCards().isEmpty()) page.groupCards().first()->toggleExpanded();
         });
     }},
    {"memory.link-off", "Memory Link switched off: the amber warning under the header",
     [](Stage& stage) {
         return memoryPage(stage, true,
                           [](MemoryViewState&) { UserDefaults::standard().setBool(MemoryLink::enabledKey, false); });
     }},
    {"memory.load-failed", "A memory database that cannot be opened: the load-failed state",
     [](Stage& stage) {
         return memoryPage(stage, true, [&stage](MemoryViewState& s) {
             const QString db = RecentMemoryStore(Namespace::user(kUser)).dbURL();
             QFile::remove(db);
             QDir().mkpath(db);
             stage.finish(s.reload());
         });
     }},
    {"memory.search-keyword-results", "Search results matched by keywords only, under the fallback notice",
     [](Stage& stage) {
         return memoryPage(stage, true, [](MemoryViewState& s) {
             s.setViewMode(MemoryViewMode::search);
             s.setSearchText(u"design"_s);
         });
     }},
    {"memory.detail", "The detail sheet of an organized memory with its window picture",
     [](Stage& stage) {
         return memoryPage(stage, true, nullptr,
                           [](MemoryView& page) { page.state().openDetail(packetWithID(page.state(), u"g1"_s)); });
     }},
    {"memory.tag-delete-dialog", "The confirmation before all memories of a tag are deleted",
     [](Stage& stage) {
         return memoryPage(stage, true, nullptr, [](MemoryView& page) {
             MemoryViewState& s = page.state();
             s.toggleTag(u"design"_s, false);
             s.requestTagDelete(s.sortedSelectedTags(), s.visiblePackets());
         });
     }},
    {"memory.search-prompt", "The Search mode before anything is typed",
     [](Stage& stage) {
         return memoryPage(stage, true, [](MemoryViewState& s) { s.setViewMode(MemoryViewMode::search); });
     }},
};

} // namespace
} // namespace ostrel::gallery
