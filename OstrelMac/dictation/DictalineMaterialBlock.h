#pragma once
// The numbered blocks that repeat a turn's materials after the transcript in the delivered text,
// in the format the target takes (tagged, Markdown, plain or bare), and the composed text.

#include "backend/DLMaterial.h"
#include "dictation/DictalineMaterialRenderDescriptor.h"
#include "dictation/DictalineTargetCapability.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace ostrel {

struct DictalineMaterialBlockStyle {
    enum class Kind { code, file, link, plain };
    Kind kind = Kind::plain;
    std::optional<QString> language; // code only

    static DictalineMaterialBlockStyle code(std::optional<QString> language) {
        return {Kind::code, std::move(language)};
    }
    static DictalineMaterialBlockStyle of(Kind kind) { return {kind, std::nullopt}; }

    friend bool operator==(const DictalineMaterialBlockStyle&, const DictalineMaterialBlockStyle&) = default;
};

// Lower-case letters and digits, separators dropped, at most 24; nullopt for anything else.
std::optional<QString> normalizedLanguageToken(const std::optional<QString>& language);

DictalineMaterialBlockStyle materialBlockStyle(const DLMaterial& material,
                                               const std::optional<DictalineMaterialRenderDescriptor>& descriptor);

// A short label for where a selection came from. A path in a home folder keeps only its file
// name, so the label never shows the user's login name; an address loses user, port, query and
// fragment.
std::optional<QString> materialSourceLabel(const std::optional<QString>& source);

QString materialKindAttribute(const DictalineMaterialBlockStyle& style,
                              const std::optional<DictalineMaterialRenderDescriptor>& descriptor);

QString llmMaterialBlock(int ordinal, const DictalineMaterialBlockStyle& style,
                         const std::optional<DictalineMaterialRenderDescriptor>& descriptor,
                         const std::optional<QString>& source, const QString& text);
QString markdownMaterialBlock(int ordinal, const DictalineMaterialBlockStyle& style,
                              const std::optional<DictalineMaterialRenderDescriptor>& descriptor,
                              const std::optional<QString>& source, const QString& text);
QString plainMaterialBlock(const DictalineMaterialBlockStyle& style,
                           const std::optional<DictalineMaterialRenderDescriptor>& descriptor,
                           const std::optional<QString>& source, const QString& text);

// One block per material that has text to show (selected text, file references), in order.
// Texts already in `rendered` (compared with white space collapsed, without letter case) are
// skipped and new ones added; ordinals continue from the set's size. Descriptors are keyed by
// the material's upper-case id.
QList<QString> materialSummaries(const QList<DLMaterial>& materials, bool usesFilePaths, QSet<QString>& rendered,
                                 const QHash<QString, DictalineMaterialRenderDescriptor>& descriptors,
                                 DictalineTargetCapability capability, bool includesSourceLabels);

// The transcript followed by the Markdown blocks of its materials, oldest first; the transcript
// unchanged when no material has anything to show.
QString composeDeliveryText(const QString& transcript, const QList<DLMaterial>& materials);

// The trimmed transcript and the blocks, an empty line between; the blocks alone for a blank
// transcript and the transcript unchanged without blocks.
QString joinTranscriptAndBlocks(const QString& transcript, const QList<QString>& blocks);

} // namespace ostrel
