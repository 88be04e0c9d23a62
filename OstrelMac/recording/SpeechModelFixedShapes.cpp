#include "recording/SpeechModelFixedShapes.h"

#include <QByteArrayView>
#include <QHash>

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
constexpr quint32 graphNode = 1, graphInitializer = 5, graphInput = 11, graphOutput = 12, graphValueInfo = 13;
constexpr quint32 nodeInput = 1, nodeOutput = 2, nodeOpType = 4, nodeAttribute = 5;
constexpr quint32 attributeName = 1, attributeTensor = 5, attributeGraph = 6;
constexpr quint32 tensorRawData = 9;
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

struct Node {
    QList<QByteArrayView> inputs, outputs;
    QByteArrayView opType;
    std::vector<Field> attributes;
};

std::optional<Node> parseNode(QByteArrayView bytes) {
    const auto fields = parseFields(bytes);
    if (!fields) return std::nullopt;
    Node node;
    for (const Field& f : *fields) {
        if (f.type != lengthType) continue;
        if (f.number == nodeInput) node.inputs << f.payload;
        if (f.number == nodeOutput) node.outputs << f.payload;
        if (f.number == nodeOpType) node.opType = f.payload;
        if (f.number == nodeAttribute) node.attributes.push_back(f);
    }
    return node;
}

// The named attribute's field of the given number (a tensor, a graph).
std::optional<QByteArrayView> attribute(const Node& node, QByteArrayView name, quint32 number) {
    for (const Field& a : node.attributes) {
        const auto fields = parseFields(a.payload);
        if (!fields) return std::nullopt;
        bool named = false;
        std::optional<QByteArrayView> value;
        for (const Field& f : *fields) {
            if (f.number == attributeName && f.type == lengthType) named = f.payload == name;
            if (f.number == number && f.type == lengthType) value = f.payload;
        }
        if (named) return value;
    }
    return std::nullopt;
}

// The value of a Constant node holding one 64-bit integer.
std::optional<qint64> int64Constant(const Node& node) {
    if (node.opType != QByteArrayView("Constant")) return std::nullopt;
    const std::optional<QByteArrayView> tensor = attribute(node, "value", attributeTensor);
    if (!tensor) return std::nullopt;
    const auto fields = parseFields(*tensor);
    if (!fields) return std::nullopt;
    std::optional<quint64> type;
    std::vector<quint64> values;
    for (const Field& f : *fields) {
        if (f.number == tensorDataType && f.type == varintType) type = f.value;
        if (f.number == tensorInt64Data && f.type == varintType) values.push_back(f.value);
        if (f.number == tensorInt64Data && f.type == lengthType) { // packed
            qsizetype at = 0;
            quint64 v = 0;
            while (at < f.payload.size())
                if (readVarint(f.payload, at, v))
                    values.push_back(v);
                else
                    return std::nullopt;
        }
        if (f.number == tensorRawData && f.type == lengthType && f.payload.size() == 8) {
            quint64 v = 0;
            for (int i = 7; i >= 0; --i) v = v << 8 | quint8(f.payload[i]);
            values.push_back(v);
        }
    }
    if (type != elementInt64 || values.size() != 1) return std::nullopt;
    return qint64(values.front());
}

// The body of the If that branches on "sr" == a constant, with that branch chosen for
// `sampleRate`, as graph fields that replace the If node: the branch's nodes, then one
// Identity per output under the If's output names.
struct InlinedRateBranch {
    QByteArrayView ifNode; // the If node's raw field, to be replaced
    QByteArray fields;
};

std::optional<InlinedRateBranch> inlineRateBranch(const std::vector<Field>& graph, qint64 sampleRate) {
    QHash<QByteArray, Node> producers; // by output name
    std::vector<std::pair<const Field*, Node>> ifs;
    for (const Field& f : graph) {
        if (f.number != graphNode || f.type != lengthType) continue;
        std::optional<Node> node = parseNode(f.payload);
        if (!node) return std::nullopt;
        for (QByteArrayView out : node->outputs) producers.insert(out.toByteArray(), *node);
        if (node->opType == QByteArrayView("If")) ifs.emplace_back(&f, *node);
    }
    for (const auto& [field, node] : ifs) {
        if (node.inputs.isEmpty()) continue;
        const auto equal = producers.constFind(node.inputs.front().toByteArray());
        if (equal == producers.constEnd() || equal->opType != QByteArrayView("Equal") || equal->inputs.size() != 2)
            continue;
        const qsizetype rateAt = equal->inputs.indexOf(QByteArrayView("sr"));
        if (rateAt < 0) continue;
        const auto constant = producers.constFind(equal->inputs.at(1 - rateAt).toByteArray());
        if (constant == producers.constEnd()) continue;
        const std::optional<qint64> value = int64Constant(*constant);
        if (!value) continue;
        const std::optional<QByteArrayView> branch =
            attribute(node, *value == sampleRate ? "then_branch" : "else_branch", attributeGraph);
        const auto branchFields = branch ? parseFields(*branch) : std::nullopt;
        if (!branchFields) return std::nullopt;
        InlinedRateBranch inlined{field->raw, {}};
        QList<QByteArrayView> outputs;
        for (const Field& f : *branchFields) {
            if (f.type != lengthType) continue;
            if (f.number == graphNode || f.number == graphInitializer || f.number == graphValueInfo)
                inlined.fields.append(f.raw); // same field numbers in the outer graph
            if (f.number == graphOutput) {
                const std::optional<QByteArrayView> name = valueInfoNameOf(f.payload);
                if (!name) return std::nullopt;
                outputs << *name;
            }
        }
        if (outputs.size() != node.outputs.size()) return std::nullopt;
        for (qsizetype i = 0; i < outputs.size(); ++i) {
            QByteArray identity;
            writeLengthField(identity, nodeInput, outputs[i]);
            writeLengthField(identity, nodeOutput, node.outputs[i]);
            writeLengthField(identity, nodeOpType, "Identity");
            writeLengthField(inlined.fields, graphNode, identity);
        }
        return inlined;
    }
    return std::nullopt;
}

std::optional<QByteArray> specializeGraph(QByteArrayView graph, qint64 sampleRate, qint64 windowSize) {
    const auto fields = parseFields(graph);
    if (!fields) return std::nullopt;
    // With the sample-rate branch taken here, the state's shape can be fixed as well; left to
    // the runtime, that branch's inlining fails on this model once the state is fixed.
    const std::optional<InlinedRateBranch> inlined = inlineRateBranch(*fields, sampleRate);
    QByteArray out;
    bool sawRate = false, sawInput = false;
    for (const Field& f : *fields) {
        if (inlined && f.raw.data() == inlined->ifNode.data()) {
            out.append(inlined->fields);
            continue;
        }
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
            if (*name == QByteArrayView("state") && inlined) {
                writeLengthField(out, graphInput, floatTensorInfo(*name, {2, 1, 128}));
                continue;
            }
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
