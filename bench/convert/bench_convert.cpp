#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "convert/script_font_ladder.h"

namespace tolvrek::bench {
namespace {

std::unique_ptr<IFontFamilySource> WindowsMachine() {
    return std::make_unique<TFixedFontFamilySource>(
        std::vector<String>{u"Arial", u"Times New Roman", u"Courier New", u"Calibri", u"Segoe UI",
                            u"Segoe Script", u"Bahnschrift SemiCondensed"},
        u"Segoe UI");
}

const std::vector<String> kCssList{u"-apple-system", u"BlinkMacSystemFont", u"Helvetica Neue",
                                   u"Arial", u"sans-serif"};

// Yardstick: one look-up of the same key in a plain map.
void BM_HashMapLookup(benchmark::State& state) {
    std::unordered_map<String, String> map;
    String key = u"0";
    for (const String& name : kCssList)
        key += u'\x01' + AsciiLowerCase(name);
    map[key] = u"Segoe UI";
    for (int i = 0; i < 1000; ++i)
        map[key + IntToStr(i)] = u"x";
    for (auto _ : state) {
        String k = u"0";
        for (const String& name : kCssList)
            k += u'\x01' + AsciiLowerCase(name);
        benchmark::DoNotOptimize(map.find(k));
    }
}
BENCHMARK(BM_HashMapLookup);

void BM_LadderFontForCached(benchmark::State& state) {
    StartScriptFontLadder(WindowsMachine());
    LadderFontFor(kCssList, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(LadderFontFor(kCssList, 0));
    StopScriptFontLadder();
}
BENCHMARK(BM_LadderFontForCached);

// The uncached work: the fallback rules for every name of the list.
void BM_FamilyFallbackChain(benchmark::State& state) {
    StartScriptFontLadder(WindowsMachine());
    IsFontInstalled(u"Arial");  // the family list is built once per run
    for (auto _ : state)
        for (const String& name : kCssList)
            benchmark::DoNotOptimize(FamilyFallback(name));
    StopScriptFontLadder();
}
BENCHMARK(BM_FamilyFallbackChain);

// 25000 han characters, alike in GB and Big5: all 20000 tested ones reach iconv twice.
void BM_CJKLocaleOf(benchmark::State& state) {
    String text;
    for (int i = 0; i < 25000; ++i)
        text += (i % 2) ? u'中' : u'文';
    for (auto _ : state)
        benchmark::DoNotOptimize(CJKLocaleOf(text, u"", 0));
    state.SetItemsProcessed(state.iterations() * 25000);
}
BENCHMARK(BM_CJKLocaleOf)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvrek::bench

BENCHMARK_MAIN();
