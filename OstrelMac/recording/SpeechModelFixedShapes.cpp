#include "recording/SpeechModelFixedShapes.h"

#include <QByteArrayView>
#include <QHash>

#include <algorithm>
#include <bit>
#include <cstring>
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
constexpr quint32 tensorDims = 1, tensorDataType = 2, tensorFloatData = 4, tensorInt64Data = 7, tensorName = 8;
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

// A 64-bit integer constant: a vector of `values`, or with `scalar` its one value.
QByteArray int64Tensor(QByteArrayView name, std::initializer_list<qint64> values, bool scalar = false) {
    QByteArray tensor;
    if (!scalar) writeVarintField(tensor, tensorDims, quint64(values.size()));
    writeVarintField(tensor, tensorDataType, elementInt64);
    for (qint64 v : values) writeVarintField(tensor, tensorInt64Data, quint64(v));
    writeLengthField(tensor, tensorName, name);
    return tensor;
}

QByteArray int64Scalar(QByteArrayView name, qint64 value) { return int64Tensor(name, {value}, true); }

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

// The If that branches on "sr" == a constant, and the branch it takes for `sampleRate`.
struct RateBranch {
    const Field* ifField = nullptr; // the If node's field in the graph
    Node ifNode;
    std::vector<Field> branch; // the taken branch's graph fields
};

std::optional<RateBranch> findRateBranch(const std::vector<Field>& graph, qint64 sampleRate) {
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
        auto branchFields = branch ? parseFields(*branch) : std::nullopt;
        if (!branchFields) return std::nullopt;
        return RateBranch{field, node, std::move(*branchFields)};
    }
    return std::nullopt;
}

// The rate branch as graph fields that replace its If node: the branch's nodes, then one
// Identity per output under the If's output names.
struct InlinedRateBranch {
    QByteArrayView ifNode; // the If node's raw field, to be replaced
    QByteArray fields;
};

std::optional<InlinedRateBranch> inlineRateBranch(const std::vector<Field>& graph, qint64 sampleRate) {
    const std::optional<RateBranch> found = findRateBranch(graph, sampleRate);
    if (!found) return std::nullopt;
    InlinedRateBranch inlined{found->ifField->raw, {}};
    QList<QByteArrayView> outputs;
    for (const Field& f : found->branch) {
        if (f.type != lengthType) continue;
        if (f.number == graphNode || f.number == graphInitializer || f.number == graphValueInfo)
            inlined.fields.append(f.raw); // same field numbers in the outer graph
        if (f.number == graphOutput) {
            const std::optional<QByteArrayView> name = valueInfoNameOf(f.payload);
            if (!name) return std::nullopt;
            outputs << *name;
        }
    }
    if (outputs.size() != found->ifNode.outputs.size()) return std::nullopt;
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        QByteArray identity;
        writeLengthField(identity, nodeInput, outputs[i]);
        writeLengthField(identity, nodeOutput, found->ifNode.outputs[i]);
        writeLengthField(identity, nodeOpType, "Identity");
        writeLengthField(inlined.fields, graphNode, identity);
    }
    return inlined;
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

// --- The single-frame copy ---

constexpr quint32 modelIrVersion = 1, modelOpsetImport = 8, opsetVersion = 2;
constexpr quint32 graphName = 2;
constexpr quint32 attributeInt = 3, attributeInts = 8, attributeType = 20;
constexpr quint64 attributeTypeInt = 2, attributeTypeInts = 7;

// A float tensor of the model, row-major.
struct FloatTensor {
    std::vector<qint64> dims;
    std::vector<float> data;
    bool hasShape(std::initializer_list<qint64> shape) const {
        return std::equal(dims.begin(), dims.end(), shape.begin(), shape.end());
    }
};

static_assert(std::endian::native == std::endian::little, "tensor bytes are little-endian");

std::optional<FloatTensor> floatTensor(QByteArrayView bytes) {
    const auto fields = parseFields(bytes);
    if (!fields) return std::nullopt;
    FloatTensor t;
    std::optional<quint64> type;
    QByteArrayView raw, packed;
    std::vector<float> loose;
    for (const Field& f : *fields) {
        if (f.number == tensorDims && f.type == varintType) t.dims.push_back(qint64(f.value));
        if (f.number == tensorDims && f.type == lengthType) { // packed
            qsizetype at = 0;
            quint64 v = 0;
            while (at < f.payload.size())
                if (readVarint(f.payload, at, v))
                    t.dims.push_back(qint64(v));
                else
                    return std::nullopt;
        }
        if (f.number == tensorDataType && f.type == varintType) type = f.value;
        if (f.number == tensorRawData && f.type == lengthType) raw = f.payload;
        if (f.number == tensorFloatData && f.type == lengthType) packed = f.payload;
        if (f.number == tensorFloatData && f.type == fixed32Type) {
            float v = 0;
            std::memcpy(&v, f.raw.data() + f.raw.size() - 4, 4);
            loose.push_back(v);
        }
    }
    if (type != elementFloat) return std::nullopt;
    qint64 count = 1;
    for (qint64 d : t.dims) {
        if (d <= 0 || d > (qint64(1) << 24)) return std::nullopt;
        count *= d;
        if (count > (qint64(1) << 26)) return std::nullopt;
    }
    const QByteArrayView bytesOfData = !raw.isEmpty() ? raw : packed;
    if (!bytesOfData.isEmpty()) {
        if (bytesOfData.size() != count * qsizetype(sizeof(float))) return std::nullopt;
        t.data.resize(size_t(count));
        std::memcpy(t.data.data(), bytesOfData.data(), size_t(bytesOfData.size()));
    } else {
        t.data = std::move(loose);
    }
    if (qint64(t.data.size()) != count) return std::nullopt;
    return t;
}

// The branch's Constant nodes by output name, each as a float tensor where it is one.
QHash<QByteArray, FloatTensor> floatConstants(const std::vector<Field>& branch) {
    QHash<QByteArray, FloatTensor> constants;
    for (const Field& f : branch) {
        if (f.number != graphNode || f.type != lengthType) continue;
        const std::optional<Node> node = parseNode(f.payload);
        if (!node || node->opType != QByteArrayView("Constant") || node->outputs.size() != 1) continue;
        const std::optional<QByteArrayView> value = attribute(*node, "value", attributeTensor);
        if (!value) continue;
        if (std::optional<FloatTensor> t = floatTensor(*value)) constants.insert(node->outputs[0].toByteArray(), *t);
    }
    return constants;
}

// The trained parameter named `name` (its exported name ends in "__" and that name).
const FloatTensor* parameter(const QHash<QByteArray, FloatTensor>& constants, QByteArrayView name) {
    for (auto it = constants.cbegin(); it != constants.cend(); ++it) {
        const QByteArray& key = it.key();
        if (key == name || (key.endsWith(name) && key.size() > name.size() + 2 &&
                            QByteArrayView(key).chopped(name.size()).endsWith("__")))
            return &it.value();
    }
    return nullptr;
}

QByteArray tensorBytes(QByteArrayView name, std::initializer_list<qint64> dims, const std::vector<float>& data) {
    QByteArray tensor;
    for (qint64 d : dims) writeVarintField(tensor, tensorDims, quint64(d));
    writeVarintField(tensor, tensorDataType, elementFloat);
    writeLengthField(tensor, tensorName, name);
    writeLengthField(
        tensor, tensorRawData,
        QByteArrayView(reinterpret_cast<const char*>(data.data()), qsizetype(data.size() * sizeof(float))));
    return tensor;
}

QByteArray intAttribute(QByteArrayView name, qint64 value) {
    QByteArray a;
    writeLengthField(a, attributeName, name);
    writeVarintField(a, attributeInt, quint64(value));
    writeVarintField(a, attributeType, attributeTypeInt);
    return a;
}

QByteArray intsAttribute(QByteArrayView name, std::initializer_list<qint64> values) {
    QByteArray a;
    writeLengthField(a, attributeName, name);
    for (qint64 v : values) writeVarintField(a, attributeInts, quint64(v));
    writeVarintField(a, attributeType, attributeTypeInts);
    return a;
}

QByteArray node(QByteArrayView opType, std::initializer_list<QByteArrayView> inputs,
                std::initializer_list<QByteArrayView> outputs, std::initializer_list<QByteArray> attributes = {}) {
    QByteArray n;
    for (QByteArrayView in : inputs) writeLengthField(n, nodeInput, in);
    for (QByteArrayView out : outputs) writeLengthField(n, nodeOutput, out);
    writeLengthField(n, nodeOpType, opType);
    for (const QByteArray& a : attributes) writeLengthField(n, nodeAttribute, a);
    return n;
}

// `rows` x `columns` of a row-major matrix, transposed.
std::vector<float> transposed(const float* data, qint64 rows, qint64 columns, qint64 stride) {
    std::vector<float> out(size_t(rows * columns));
    for (qint64 r = 0; r < rows; ++r)
        for (qint64 c = 0; c < columns; ++c) out[size_t(c * rows + r)] = data[r * stride + c];
    return out;
}

// The recurrent weights in the runtime's gate order (input, output, forget, cell) from the
// trained order (input, forget, cell, output).
std::vector<float> onnxGateOrder(const std::vector<float>& trained) {
    const size_t block = trained.size() / 4;
    std::vector<float> out;
    out.reserve(trained.size());
    for (size_t gate : {0u, 3u, 1u, 2u})
        out.insert(out.end(), trained.begin() + qsizetype(gate * block),
                   trained.begin() + qsizetype((gate + 1) * block));
    return out;
}

std::optional<QByteArray> singleFrameGraph(const std::vector<Field>& branch, qint64 windowSize) {
    const QHash<QByteArray, FloatTensor> constants = floatConstants(branch);
    const FloatTensor* basis = parameter(constants, "stft.forward_basis_buffer");
    // One frame of the STFT spans exactly the window.
    if (!basis || basis->dims.size() != 3 || basis->dims[1] != 1 || basis->dims[2] != windowSize ||
        basis->dims[0] % 2 != 0)
        return std::nullopt;
    const qint64 bins = basis->dims[0] / 2;

    QByteArray graph, initializers;
    const auto initializer = [&](QByteArray tensor) { writeLengthField(initializers, graphInitializer, tensor); };
    const auto add = [&](QByteArray n) { writeLengthField(graph, graphNode, n); };

    initializer(tensorBytes("spectrum.weight", {windowSize, 2 * bins},
                            transposed(basis->data.data(), 2 * bins, windowSize, windowSize)));
    initializer(int64Tensor("spectrum.halves", {1, 2, bins}));
    add(node("MatMul", {"input", "spectrum.weight"}, {"spectrum"}));
    add(node("Reshape", {"spectrum", "spectrum.halves"}, {"spectrum.parts"}));
    add(node("ReduceSumSquare", {"spectrum.parts"}, {"power"},
             {intsAttribute("axes", {1}), intAttribute("keepdims", 0)}));
    add(node("Sqrt", {"power"}, {"magnitude"}));

    // On a one-frame sequence a width-3 convolution padded by one sees only its centre tap.
    QByteArray features = "magnitude";
    qint64 width = bins;
    for (int layer = 0; layer < 4; ++layer) {
        const QByteArray prefix = "encoder." + QByteArray::number(layer) + ".reparam_conv.";
        const FloatTensor* w = parameter(constants, prefix + "weight");
        const FloatTensor* b = parameter(constants, prefix + "bias");
        if (!w || !b || w->dims.size() != 3 || w->dims[1] != width || w->dims[2] != 3 || !b->hasShape({w->dims[0]}))
            return std::nullopt;
        const qint64 out = w->dims[0];
        std::vector<float> centre(size_t(out * width));
        for (qint64 o = 0; o < out; ++o)
            for (qint64 i = 0; i < width; ++i) centre[size_t(i * out + o)] = w->data[size_t((o * width + i) * 3 + 1)];
        const QByteArray name = "encoder." + QByteArray::number(layer);
        initializer(tensorBytes(name + ".weight", {width, out}, centre));
        initializer(tensorBytes(name + ".bias", {out}, b->data));
        add(node("Gemm", {features, name + ".weight", name + ".bias"}, {name + ".linear"}));
        add(node("Relu", {name + ".linear"}, {name}));
        features = name;
        width = out;
    }

    const FloatTensor* wih = parameter(constants, "decoder.rnn.weight_ih");
    const FloatTensor* whh = parameter(constants, "decoder.rnn.weight_hh");
    const FloatTensor* bih = parameter(constants, "decoder.rnn.bias_ih");
    const FloatTensor* bhh = parameter(constants, "decoder.rnn.bias_hh");
    if (!whh || whh->dims.size() != 2) return std::nullopt;
    const qint64 hidden = whh->dims[1];
    if (!wih || !bih || !bhh || !wih->hasShape({4 * hidden, width}) || !whh->hasShape({4 * hidden, hidden}) ||
        !bih->hasShape({4 * hidden}) || !bhh->hasShape({4 * hidden}))
        return std::nullopt;
    std::vector<float> bias = onnxGateOrder(bih->data);
    const std::vector<float> recurrentBias = onnxGateOrder(bhh->data);
    bias.insert(bias.end(), recurrentBias.begin(), recurrentBias.end());
    initializer(tensorBytes("rnn.W", {1, 4 * hidden, width}, onnxGateOrder(wih->data)));
    initializer(tensorBytes("rnn.R", {1, 4 * hidden, hidden}, onnxGateOrder(whh->data)));
    initializer(tensorBytes("rnn.B", {1, 8 * hidden}, bias));
    initializer(int64Tensor("rnn.sequence_shape", {1, 1, width}));
    initializer(int64Tensor("rnn.state_split", {1, 1}));
    add(node("Reshape", {features, "rnn.sequence_shape"}, {"rnn.sequence"}));
    add(node("Split", {"state", "rnn.state_split"}, {"rnn.h", "rnn.c"}, {intAttribute("axis", 0)}));
    add(node("LSTM", {"rnn.sequence", "rnn.W", "rnn.R", "rnn.B", "", "rnn.h", "rnn.c"}, {"", "rnn.hN", "rnn.cN"},
             {intAttribute("hidden_size", hidden)}));
    add(node("Concat", {"rnn.hN", "rnn.cN"}, {"stateN"}, {intAttribute("axis", 0)}));

    const FloatTensor* dw = parameter(constants, "decoder.decoder.2.weight");
    const FloatTensor* db = parameter(constants, "decoder.decoder.2.bias");
    if (!dw || !db || !dw->hasShape({1, hidden, 1}) || !db->hasShape({1})) return std::nullopt;
    initializer(tensorBytes("decoder.weight", {hidden, 1}, dw->data));
    initializer(tensorBytes("decoder.bias", {1}, db->data));
    initializer(int64Tensor("decoder.input_shape", {1, hidden}));
    add(node("Reshape", {"rnn.hN", "decoder.input_shape"}, {"decoder.input"}));
    add(node("Relu", {"decoder.input"}, {"decoder.relu"}));
    add(node("Gemm", {"decoder.relu", "decoder.weight", "decoder.bias"}, {"decoder.logit"}));
    add(node("Sigmoid", {"decoder.logit"}, {"output"}));

    writeLengthField(graph, graphName, "silero_single_frame");
    graph.append(initializers);
    writeLengthField(graph, graphInput, floatTensorInfo("input", {1, windowSize}));
    writeLengthField(graph, graphInput, floatTensorInfo("state", {2, 1, hidden}));
    writeLengthField(graph, graphOutput, floatTensorInfo("output", {1, 1}));
    writeLengthField(graph, graphOutput, floatTensorInfo("stateN", {2, 1, hidden}));
    return graph;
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

std::optional<QByteArray> singleFrameSileroModel(const QByteArray& model, qint64 sampleRate, qint64 windowSize) {
    if (sampleRate <= 0 || windowSize <= 0) return std::nullopt;
    const auto fields = parseFields(model);
    if (!fields) return std::nullopt;
    std::optional<QByteArray> graph;
    for (const Field& f : *fields) {
        if (f.number != modelGraph || f.type != lengthType) continue;
        if (graph) return std::nullopt;
        const auto graphFields = parseFields(f.payload);
        const std::optional<RateBranch> branch = graphFields ? findRateBranch(*graphFields, sampleRate) : std::nullopt;
        graph = branch ? singleFrameGraph(branch->branch, windowSize) : std::nullopt;
        if (!graph) return std::nullopt;
    }
    if (!graph) return std::nullopt;
    // Opset 16: the operators' forms above (ReduceSumSquare's axes as an attribute) are its.
    QByteArray opset;
    writeVarintField(opset, opsetVersion, 16);
    QByteArray out;
    writeVarintField(out, modelIrVersion, 8);
    writeLengthField(out, modelOpsetImport, opset);
    writeLengthField(out, modelGraph, *graph);
    return out;
}

} // namespace ostrel
