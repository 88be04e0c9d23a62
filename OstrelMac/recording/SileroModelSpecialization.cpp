#include "recording/SileroModelSpecialization.h"

#include <QByteArrayView>

#include <vector>

namespace ostrel {

namespace {

// Just enough of the protocol-buffer wire format to walk a message's fields and write new ones.
enum WireType : quint8 { varintType = 0, fixed64Type = 1, lengthType = 2, fixed32Type = 5 };

struct Field {
    quint32 number = 0;
    quint8 type = 0;
    quint64 value = 0;      // varint fields
    QByteArrayView payload; // length-delimited fields
    QByteArrayView raw;     // the whole field as written
};

bool readVarint(QByteArrayView bytes, qsizetype& at, quint64& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= bytes.size()) return false;
        const quint8 c = quint8(bytes[at++]);
        out |= quint64(c & 0x7f) << shift;
        if (c < 0x80) return true;
    }
    return false;
}

// The message's fields in order; none when any field runs past the end or has a group type.
std::optional<std::vector<Field>> parseFields(QByteArrayView bytes) {
    std::vector<Field> fields;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype start = at;
        quint64 key = 0;
        if (!readVarint(bytes, at, key)) return std::nullopt;
        Field f;
        f.number = quint32(key >> 3);
        f.type = quint8(key & 7);
        switch (f.type) {
        case varintType:
            if (!readVarint(bytes, at, f.value)) return std::nullopt;
            break;
        case fixed64Type:
        case fixed32Type: {
            const qsizetype size = f.type == fixed64Type ? 8 : 4;
            if (bytes.size() - at < size) return std::nullopt;
            at += size;
            break;
        }
        case lengthType: {
            quint64 length = 0;
            if (!readVarint(bytes, at, length) || length > quint64(bytes.size() - at)) return std::nullopt;
            f.payload = bytes.sliced(at, qsizetype(length));
            at += qsizetype(length);
            break;
        }
        default:
            return std::nullopt;
        }
        f.raw = bytes.sliced(start, at - start);
        fields.push_back(f);
    }
    return fields;
}

void writeVarint(QByteArray& out, quint64 v) {
    do {
        quint8 c = v & 0x7f;
        v >>= 7;
        if (v) c |= 0x80;
        out.append(char(c));
    } while (v);
}

void writeVarintField(QByteArray& out, quint32 number, quint64 v) {
    writeVarint(out, quint64(number) << 3 | varintType);
    writeVarint(out, v);
}

void writeLengthField(QByteArray& out, quint32 number, QByteArrayView payload) {
    writeVarint(out, quint64(number) << 3 | lengthType);
    writeVarint(out, quint64(payload.size()));
    out.append(payload);
}

// Field numbers of the model format.
constexpr quint32 modelGraph = 7;
constexpr quint32 graphInitializer = 5, graphInput = 11;
constexpr quint32 valueInfoName = 1, valueInfoType = 2;
constexpr quint32 typeTensor = 1, tensorTypeElement = 1, tensorTypeShape = 2, shapeDim = 1, dimValue = 1;
constexpr quint32 tensorDataType = 2, tensorInt64Data = 7, tensorName = 8;
constexpr quint64 elementFloat = 1, elementInt64 = 7;

std::optional<QByteArrayView> valueInfoNameOf(QByteArrayView valueInfo) {
    const auto fields = parseFields(valueInfo);
    if (!fields) return std::nullopt;
    for (const Field& f : *fields)
        if (f.number == valueInfoName && f.type == lengthType) return f.payload;
    return std::nullopt;
}

QByteArray floatTensorInfo(QByteArrayView name, std::initializer_list<qint64> dims) {
    QByteArray shape;
    for (qint64 d : dims) {
        QByteArray dim;
        writeVarintField(dim, dimValue, quint64(d));
        writeLengthField(shape, shapeDim, dim);
    }
    QByteArray tensor;
    writeVarintField(tensor, tensorTypeElement, elementFloat);
    writeLengthField(tensor, tensorTypeShape, shape);
    QByteArray type;
    writeLengthField(type, typeTensor, tensor);
    QByteArray info;
    writeLengthField(info, valueInfoName, name);
    writeLengthField(info, valueInfoType, type);
    return info;
}

// A scalar 64-bit integer constant.
QByteArray int64Scalar(QByteArrayView name, qint64 value) {
    QByteArray tensor;
    writeVarintField(tensor, tensorDataType, elementInt64);
    writeVarintField(tensor, tensorInt64Data, quint64(value));
    writeLengthField(tensor, tensorName, name);
    return tensor;
}

std::optional<QByteArray> specializeGraph(QByteArrayView graph, qint64 sampleRate, qint64 windowSize) {
    const auto fields = parseFields(graph);
    if (!fields) return std::nullopt;
    QByteArray out;
    bool sawRate = false, sawInput = false;
    for (const Field& f : *fields) {
        if (f.number == graphInput && f.type == lengthType) {
            const std::optional<QByteArrayView> name = valueInfoNameOf(f.payload);
            if (!name) return std::nullopt;
            if (*name == QByteArrayView("sr")) {
                sawRate = true;
                continue; // becomes a constant below
            }
            if (*name == QByteArrayView("input")) {
                sawInput = true;
                writeLengthField(out, graphInput, floatTensorInfo(*name, {1, windowSize}));
                continue;
            }
            // "state" keeps its open batch dimension: fixing it too makes the runtime's branch
            // inlining fail on this model at load.
        }
        out.append(f.raw);
    }
    if (!sawRate || !sawInput) return std::nullopt;
    writeLengthField(out, graphInitializer, int64Scalar("sr", sampleRate));
    return out;
}

} // namespace

std::optional<QByteArray> specializeSileroModel(const QByteArray& model, qint64 sampleRate, qint64 windowSize) {
    if (sampleRate <= 0 || windowSize <= 0) return std::nullopt;
    const auto fields = parseFields(model);
    if (!fields) return std::nullopt;
    QByteArray out;
    out.reserve(model.size() + 64);
    bool sawGraph = false;
    for (const Field& f : *fields) {
        if (f.number == modelGraph && f.type == lengthType) {
            if (sawGraph) return std::nullopt;
            const std::optional<QByteArray> graph = specializeGraph(f.payload, sampleRate, windowSize);
            if (!graph) return std::nullopt;
            writeLengthField(out, modelGraph, *graph);
            sawGraph = true;
        } else {
            out.append(f.raw);
        }
    }
    if (!sawGraph) return std::nullopt;
    return out;
}

} // namespace ostrel
