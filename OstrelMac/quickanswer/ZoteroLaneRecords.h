#pragma once
// What the Zotero plug-in answers on the loopback port, and the small records the paper lane
// builds from it. Keys are the plug-in's own (camel case, exact). A required key that is missing
// or null, a value of the wrong type, a fraction where an integer belongs or an enumeration text
// outside its list fails the whole reply; nothing else is checked here.

#include "quickanswer/ZoteroLaneError.h"
#include "runtime/json/EnumText.h"
#include "runtime/json/RecordCoding.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace ostrel {

inline const QString kZoteroLaneSchemaVersion = QStringLiteral("ostrel.zotero.v2");

// A box on one page: [x1, y1, x2, y2]; (x1, y1) is taken as the smaller corner.
struct ZoteroPDFRect {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;

    // Least x1 and y1, greatest x2 and y2; corners are used as they come. None for no boxes.
    static std::optional<ZoteroPDFRect> boundingBox(const QList<ZoteroPDFRect>& rects);

    QJsonValue toJsonValue() const;
    static ZoteroPDFRect fromJsonValue(const QJsonValue& value);
    friend bool operator==(const ZoteroPDFRect&, const ZoteroPDFRect&) = default;
};

// A box with its page: [pageIndex, x1, y1, x2, y2].
struct ZoteroPageRect {
    qint64 pageIndex = 0;
    ZoteroPDFRect rect{};

    QJsonValue toJsonValue() const;
    static ZoteroPageRect fromJsonValue(const QJsonValue& value);
    friend bool operator==(const ZoteroPageRect&, const ZoteroPageRect&) = default;
};

enum class ZoteroReaderType { pdf, epub, snapshot };
constexpr auto enumText(ZoteroReaderType) {
    using enum ZoteroReaderType;
    return std::to_array<EnumCase<ZoteroReaderType>>({{pdf, "pdf"}, {epub, "epub"}, {snapshot, "snapshot"}});
}

enum class ZoteroCaptureType { image };
constexpr auto enumText(ZoteroCaptureType) {
    return std::to_array<EnumCase<ZoteroCaptureType>>({{ZoteroCaptureType::image, "image"}});
}

enum class ZoteroTurnEventKind { selection, capture, tabSwitch };
constexpr auto enumText(ZoteroTurnEventKind) {
    using enum ZoteroTurnEventKind;
    return std::to_array<EnumCase<ZoteroTurnEventKind>>(
        {{selection, "selection"}, {capture, "capture"}, {tabSwitch, "tabSwitch"}});
}

// Each record below: toJson writes required keys always and optional ones only when present;
// fromJson is strict as the header says.
#define OSTREL_ZOTERO_CODING(Type)                                                                                     \
    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;                                                     \
    static Type fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);                              \
    friend bool operator==(const Type&, const Type&) = default;

struct ZoteroReaderContext {
    bool present = false;
    std::optional<ZoteroReaderType> readerType{};
    OSTREL_ZOTERO_CODING(ZoteroReaderContext)
};

struct ZoteroItemContext {
    QString key{};
    qint64 libraryID = 0;
    QString title{};
    std::optional<QString> creators{};
    std::optional<QString> year{};
    std::optional<QString> doi{};
    std::optional<QString> publication{};
    OSTREL_ZOTERO_CODING(ZoteroItemContext)
};

struct ZoteroAttachmentContext {
    QString key{};
    QString fileName{};
    OSTREL_ZOTERO_CODING(ZoteroAttachmentContext)
};

struct ZoteroPageContext {
    qint64 index = 0;
    std::optional<QString> label{};
    qint64 count = 0;
    std::optional<ZoteroPDFRect> viewRect{};
    OSTREL_ZOTERO_CODING(ZoteroPageContext)
};

struct ZoteroSelectionContext {
    bool present = false;
    std::optional<QString> text{};
    std::optional<qint64> pageIndex{};
    std::optional<QList<ZoteroPDFRect>> rects{}; // absent is not an empty list
    std::optional<qint64> ageMs{};
    OSTREL_ZOTERO_CODING(ZoteroSelectionContext)
};

struct ZoteroCaptureContext {
    bool present = false;
    std::optional<ZoteroCaptureType> type{};
    std::optional<qint64> pageIndex{};
    std::optional<QList<ZoteroPDFRect>> rects{};
    std::optional<qint64> ageMs{};
    OSTREL_ZOTERO_CODING(ZoteroCaptureContext)
};

struct ZoteroAnchorContext {
    bool present = false;
    std::optional<qint64> pageIndex{};
    std::optional<double> x{};
    std::optional<double> y{};
    std::optional<qint64> ageMs{};
    OSTREL_ZOTERO_CODING(ZoteroAnchorContext)
};

struct ZoteroTrailPoint {
    qint64 pageIndex = 0;
    double x = 0;
    double y = 0;
    qint64 tMs = 0;
    OSTREL_ZOTERO_CODING(ZoteroTrailPoint)
};

// A pointer position inside the turn window, on the paper it names (not always the open one).
struct ZoteroTurnTrailPoint {
    qint64 seq = 0;
    qint64 tMs = 0;
    qint64 pageIndex = 0;
    double x = 0;
    double y = 0;
    qint64 libraryID = 0;
    QString attachmentKey{};
    OSTREL_ZOTERO_CODING(ZoteroTurnTrailPoint)
};

struct ZoteroTurnEventPayload {
    std::optional<qint64> pageIndex{};
    std::optional<double> x{};
    std::optional<double> y{};
    std::optional<QString> text{};
    std::optional<QList<ZoteroPDFRect>> rects{};
    OSTREL_ZOTERO_CODING(ZoteroTurnEventPayload)
};

struct ZoteroTurnContextEvent {
    qint64 seq = 0;
    qint64 tMs = 0;
    ZoteroTurnEventKind kind = ZoteroTurnEventKind::selection;
    qint64 libraryID = 0;
    QString attachmentKey{};
    std::optional<ZoteroTurnEventPayload> payload{};
    OSTREL_ZOTERO_CODING(ZoteroTurnContextEvent)
};

struct ZoteroOpenTabContext {
    qint64 libraryID = 0;
    QString attachmentKey{};
    QString itemKey{};
    QString title{};
    std::optional<QString> creators{};
    std::optional<QString> year{};
    OSTREL_ZOTERO_CODING(ZoteroOpenTabContext)
};

struct ZoteroRecentTabPoint {
    qint64 tMs = 0;
    qint64 libraryID = 0;
    QString attachmentKey{};
    OSTREL_ZOTERO_CODING(ZoteroRecentTabPoint)
};

struct ZoteroSDTContext {
    bool available = false;
    std::optional<bool> cached{}; // absent is no value, not false
    OSTREL_ZOTERO_CODING(ZoteroSDTContext)
};

// Which attachment of which library; the key the lane groups papers, labels and entries by.
struct ZoteroLaneIdentity {
    qint64 libraryID = 0;
    QString attachmentKey{};
    OSTREL_ZOTERO_CODING(ZoteroLaneIdentity)
    // Library first, then the key in plain string order.
    friend bool operator<(const ZoteroLaneIdentity& a, const ZoteroLaneIdentity& b) {
        return a.libraryID != b.libraryID ? a.libraryID < b.libraryID : a.attachmentKey < b.attachmentKey;
    }
};

inline size_t qHash(const ZoteroLaneIdentity& identity, size_t seed = 0) {
    return qHashMulti(seed, identity.libraryID, identity.attachmentKey);
}

// A place on a page: a box (x, y to x2, y2) or a point (x2 and y2 absent).
struct ZoteroLaneTarget {
    enum class Source { capture, selection, anchor };

    Source source = Source::anchor;
    qint64 pageIndex = 0;
    double x = 0;
    double y = 0;
    std::optional<double> x2{};
    std::optional<double> y2{};
    std::optional<QString> selectedText{};
    OSTREL_ZOTERO_CODING(ZoteroLaneTarget)
};

constexpr auto enumText(ZoteroLaneTarget::Source) {
    using enum ZoteroLaneTarget::Source;
    return std::to_array<EnumCase<ZoteroLaneTarget::Source>>(
        {{capture, "capture"}, {selection, "selection"}, {anchor, "anchor"}});
}

// The reader as the plug-in sees it at one moment.
struct ZoteroContextResponse {
    bool ok = true;
    QString schemaVersion{};
    qint64 ts = 0;
    ZoteroReaderContext reader{};
    std::optional<ZoteroItemContext> item{};
    std::optional<ZoteroAttachmentContext> attachment{};
    std::optional<ZoteroPageContext> page{};
    ZoteroSelectionContext selection{};
    ZoteroCaptureContext capture{};
    ZoteroAnchorContext anchor{};
    QList<ZoteroTrailPoint> trail{};
    bool truncated = false;
    QList<ZoteroTurnTrailPoint> turnTrail{};
    QList<ZoteroTurnContextEvent> events{};
    QList<ZoteroOpenTabContext> openTabs{};
    QList<ZoteroRecentTabPoint> recentTabTrail{};
    ZoteroSDTContext sdt{};

    // The open paper (item's library, attachment's key) when both are known.
    std::optional<ZoteroLaneIdentity> identity() const;
    // A reader is open and the paper is known: the reply can be a turn's frozen snapshot.
    bool isUsableSnapshot() const { return reader.present && identity().has_value(); }
    // The explicit target of the turn: a fresh capture, else selection, else anchor (ages up to
    // and including the limit count as fresh).
    std::optional<ZoteroLaneTarget> freshTarget(qint64 maxAgeMs) const;

    OSTREL_ZOTERO_CODING(ZoteroContextResponse)
};

enum class ZoteroBlockType {
    paragraph,
    heading,
    math,
    image,
    caption,
    table,
    list,
    listitem,
    note,
    blockquote,
    preformatted
};
constexpr auto enumText(ZoteroBlockType) {
    using enum ZoteroBlockType;
    return std::to_array<EnumCase<ZoteroBlockType>>({{paragraph, "paragraph"},
                                                     {heading, "heading"},
                                                     {math, "math"},
                                                     {image, "image"},
                                                     {caption, "caption"},
                                                     {table, "table"},
                                                     {list, "list"},
                                                     {listitem, "listitem"},
                                                     {note, "note"},
                                                     {blockquote, "blockquote"},
                                                     {preformatted, "preformatted"}});
}

enum class ZoteroLabelKind { math, figure, table, section, reference };
constexpr auto enumText(ZoteroLabelKind) {
    using enum ZoteroLabelKind;
    return std::to_array<EnumCase<ZoteroLabelKind>>(
        {{math, "math"}, {figure, "figure"}, {table, "table"}, {section, "section"}, {reference, "reference"}});
}

enum class ZoteroCropMode { rect, block, page };
constexpr auto enumText(ZoteroCropMode) {
    using enum ZoteroCropMode;
    return std::to_array<EnumCase<ZoteroCropMode>>({{rect, "rect"}, {block, "block"}, {page, "page"}});
}

// The first reading of every reply body.
struct ZoteroOKEnvelope {
    bool ok = false;
    OSTREL_ZOTERO_CODING(ZoteroOKEnvelope)
};

struct ZoteroErrorResponse {
    bool ok = false;
    ZoteroLaneErrorCode error = ZoteroLaneErrorCode::internal;
    std::optional<QString> message{};
    OSTREL_ZOTERO_CODING(ZoteroErrorResponse)
};

struct ZoteroResolveHit {
    bool found = false;
    std::optional<ZoteroBlockType> type{};
    std::optional<QString> flowClass{};
    QList<ZoteroPageRect> pageRects{}; // an absent key reads as empty; always written
    std::optional<QString> textPreview{};
    std::optional<QString> sectionPath{};
    std::optional<qint64> sectionIdx{};
    std::optional<qint64> paragraphOrdinal{};
    std::optional<QString> captionNearby{};
    OSTREL_ZOTERO_CODING(ZoteroResolveHit)
};

struct ZoteroResolveCandidate {
    QString type{}; // any text, not read as a block type
    std::optional<QString> textPreview{};
    std::optional<QString> sectionPath{};
    std::optional<QList<ZoteroPageRect>> pageRects{};
    OSTREL_ZOTERO_CODING(ZoteroResolveCandidate)
};

struct ZoteroResolveResponse {
    bool ok = true;
    ZoteroResolveHit hit{};
    std::optional<QList<ZoteroResolveCandidate>> candidates{};
    std::optional<QList<QString>> degraded{};
    OSTREL_ZOTERO_CODING(ZoteroResolveResponse)
};

struct ZoteroCropResponse {
    bool ok = true;
    QString pngBase64{};
    qint64 width = 0;
    qint64 height = 0;
    std::optional<qint64> ms{};
    OSTREL_ZOTERO_CODING(ZoteroCropResponse)
};

struct ZoteroOutlineEntry {
    std::optional<qint64> idx{};
    qint64 depth = 0;
    QString title{};
    OSTREL_ZOTERO_CODING(ZoteroOutlineEntry)
};

// {"count": n}; a bare number does not read.
struct ZoteroCount {
    qint64 count = 0;
    OSTREL_ZOTERO_CODING(ZoteroCount)
};

struct ZoteroStructureResponse {
    bool ok = true;
    QList<ZoteroOutlineEntry> outline{};
    ZoteroCount pages{};
    ZoteroCount blocks{};
    OSTREL_ZOTERO_CODING(ZoteroStructureResponse)
};

struct ZoteroLabelContext {
    ZoteroLabelKind kind = ZoteroLabelKind::figure;
    QString label{};
    QString display{};
    QList<qint64> ref{};
    std::optional<QString> sectionPath{};
    QList<ZoteroPageRect> pageRects{};
    OSTREL_ZOTERO_CODING(ZoteroLabelContext)
};

struct ZoteroLabelsResponse {
    bool ok = true;
    QString schemaVersion{}; // read, never compared
    QList<ZoteroLabelContext> labels{};
    OSTREL_ZOTERO_CODING(ZoteroLabelsResponse)
};

// What to crop; sent as query items, never as JSON, but packages carry it in JSON.
struct ZoteroCropRequest {
    qint64 pageIndex = 0;
    ZoteroPDFRect rect{};
    double pad = 4;
    ZoteroCropMode mode = ZoteroCropMode::rect;
    OSTREL_ZOTERO_CODING(ZoteroCropRequest)
};

// A paper the turn may be about.
struct DocumentCandidate {
    ZoteroLaneIdentity identity{};
    ZoteroItemContext item{};
    ZoteroAttachmentContext attachment{};
    OSTREL_ZOTERO_CODING(DocumentCandidate)
};

#undef OSTREL_ZOTERO_CODING

// The crop of a referent's material: a capture box as drawn, else the block of a formula, figure
// or table the hit names (its rectangle on the target's page, else its first); none otherwise.
std::optional<ZoteroCropRequest> cropRequest(const ZoteroLaneTarget& target, const ZoteroResolveHit& hit);

// Reads a reply body as T: the bytes must hold a JSON object. Throws DecodingError.
template <class T>
T decodeZoteroReply(const QByteArray& body);

QJsonObject parseZoteroReplyObject(const QByteArray& body); // throws DecodingError

template <class T>
T decodeZoteroReply(const QByteArray& body) {
    return T::fromJson(parseZoteroReplyObject(body));
}

} // namespace ostrel
