#pragma once
// Finds and loads the formula engine plugin on first use. Without it (not installed, or it cannot
// be loaded) formula views show their source text; one warning says why.
//
//   <program folder>/plugins/libostrel_formula_webengine.so

#include "quickanswer/render/FormulaEngine.h"

#include <QString>
#include <memory>

class QPluginLoader;

namespace ostrel {

class FormulaEngineLoader {
public:
    static constexpr const char* kPluginFileName = "libostrel_formula_webengine.so";

    // The loader of the process, through the registry, looking beside the program.
    static FormulaEngineLoader& shared();
    // The plugin's place in the bundle of the running program.
    static QString defaultPath();

    explicit FormulaEngineLoader(QString path);
    ~FormulaEngineLoader();
    FormulaEngineLoader(const FormulaEngineLoader&) = delete;
    FormulaEngineLoader& operator=(const FormulaEngineLoader&) = delete;

    // The engine, loaded on the first call (main thread), with the KaTeX folder as the only one
    // its pages may read; null when it cannot be loaded, then and on every later call.
    FormulaEngineFactory* factory();
    const QString& path() const { return path_; }
    // Why the plugin could not be loaded; empty before the first try and after a load.
    const QString& error() const { return error_; }

private:
    QString path_;
    bool tried_ = false;
    std::unique_ptr<QPluginLoader> plugin_;
    FormulaEngineFactory* factory_ = nullptr;
    QString error_;
};

} // namespace ostrel
