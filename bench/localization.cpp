// Text lookups over the shipped tables: a Chinese hit, a key only the English table holds, and a
// key neither holds (which comes back as itself).

#include "foundation/Loc.h"
#include "runtime/Bundle.h"
#include "runtime/NotificationCenter.h"
#include "runtime/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace ostrel;

namespace {

struct Fixture {
    QTemporaryDir dir;
    NotificationCenter center;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<Loc> loc;
};

Fixture* fixture = nullptr;

// Copies the shipped tables and adds one English-only key, so the fallback path is measured too.
bool setUp() {
    const std::optional<QString> root = Bundle::main().resourcePath(QStringLiteral("localization"));
    if (!root) return false;
    fixture = new Fixture;
    const QString tables = fixture->dir.filePath(QStringLiteral("tables"));
    for (const QString& language : QStringList{QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        const QDir source(QDir(*root).filePath(language));
        QDir().mkpath(tables + QLatin1Char('/') + language);
        for (const QString& name : source.entryList({QStringLiteral("*.json")}, QDir::Files))
            QFile::copy(source.filePath(name), tables + QLatin1Char('/') + language + QLatin1Char('/') + name);
    }
    QFile extra(tables + QStringLiteral("/en/bench.json"));
    if (!extra.open(QIODevice::WriteOnly)) return false;
    extra.write(R"({"bench.onlyEnglish": "Only in English"})");
    extra.close();
    fixture->defaults = std::make_unique<UserDefaults>(fixture->dir.filePath(QStringLiteral("defaults.json")), nullptr,
                                                       &fixture->center);
    fixture->defaults->setString(Loc::kLanguageKey, Loc::kChinese);
    fixture->loc = std::make_unique<Loc>(
        tables, *fixture->defaults, [] { return Loc::kChinese; }, &fixture->center);
    return fixture->loc->t(QStringLiteral("settings.language")) == QStringLiteral("语言");
}

void lookup(benchmark::State& state, const QString& key) {
    const Loc& loc = *fixture->loc;
    for (auto _ : state) benchmark::DoNotOptimize(loc.t(key));
}

void BM_ChineseHit(benchmark::State& state) { lookup(state, QStringLiteral("settings.eyeTrackingStatusStandbyDesc")); }
void BM_EnglishFallback(benchmark::State& state) { lookup(state, QStringLiteral("bench.onlyEnglish")); }
void BM_Miss(benchmark::State& state) { lookup(state, QStringLiteral("widget.recording")); }

BENCHMARK(BM_ChineseHit);
BENCHMARK(BM_EnglishFallback);
BENCHMARK(BM_Miss);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "localization tables not found or unreadable beside the program\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture->loc.reset();
    delete fixture;
    return 0;
}
