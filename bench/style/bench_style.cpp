// Parses and evaluates media query lists and container preludes; compares media query
// throughput with litehtml's own parser on the level-3 queries litehtml understands.
#include <benchmark/benchmark.h>
#include <litehtml.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/style/query_corpus.h"
#include "style/style.h"

// Every allocation of the process is counted, so Matches can be shown to allocate nothing.
static std::atomic<long long> g_allocations{0};

// Counts every allocation in the process with a relaxed atomic add, which is enough because only
// totals read between phases matter. A zero-byte request is passed to malloc as one byte so that
// new still returns a distinct non-null pointer, and a failed malloc throws std::bad_alloc as the
// standard operator new does.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Array new goes through the counting scalar new, so array allocations are counted as well.
void* operator new[](std::size_t size) {
    return operator new(size);
}
// Every delete form releases with std::free because the replaced new gets its memory from
// std::malloc; the default delete must not see these pointers.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The sized forms ignore the size and free the same way as the unsized ones.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace tolvrek::bench {
namespace {

// Number of queries generated for each corpus: 3000 level-3 lists, 3000 level-4 lists and 3000
// container preludes.
constexpr int kCorpusSize = 3000;

// The least document container litehtml needs to build a document for unit conversion.
class TNullContainer : public litehtml::document_container {
  public:
    // Returns handle 0 and default-constructed metrics, so any caller reading fm sees defined
    // values.
    litehtml::uint_ptr create_font(const litehtml::font_description&, const litehtml::document*,
                                   litehtml::font_metrics* fm) override {
        if (fm) *fm = litehtml::font_metrics();
        return 0;
    }
    void delete_font(litehtml::uint_ptr) override {}
    litehtml::pixel_t text_width(const char*, litehtml::uint_ptr) override { return 0; }
    void draw_text(litehtml::uint_ptr, const char*, litehtml::uint_ptr, litehtml::web_color,
                   const litehtml::position&) override {}
    // Converts at 96 px per inch over 72 pt per inch, so 12 pt becomes 16 px.
    litehtml::pixel_t pt_to_px(float pt) const override { return pt * 96 / 72; }
    litehtml::pixel_t get_default_font_size() const override { return 16; }
    const char* get_default_font_name() const override { return "serif"; }
    void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker&) override {}
    void load_image(const char*, const char*, bool) override {}
    void get_image_size(const char*, const char*, litehtml::size& sz) override {
        sz = litehtml::size();
    }
    void draw_image(litehtml::uint_ptr, const litehtml::background_layer&, const std::string&,
                    const std::string&) override {}
    void draw_solid_fill(litehtml::uint_ptr, const litehtml::background_layer&,
                         const litehtml::web_color&) override {}
    void draw_linear_gradient(litehtml::uint_ptr, const litehtml::background_layer&,
                              const litehtml::background_layer::linear_gradient&) override {}
    void draw_radial_gradient(litehtml::uint_ptr, const litehtml::background_layer&,
                              const litehtml::background_layer::radial_gradient&) override {}
    void draw_conic_gradient(litehtml::uint_ptr, const litehtml::background_layer&,
                             const litehtml::background_layer::conic_gradient&) override {}
    void draw_borders(litehtml::uint_ptr, const litehtml::borders&, const litehtml::position&,
                      bool) override {}
    void set_caption(const char*) override {}
    void set_base_url(const char*) override {}
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const char*, const litehtml::element::ptr&) override {}
    void on_mouse_event(const litehtml::element::ptr&, litehtml::mouse_event) override {}
    void set_cursor(const char*) override {}
    void transform_text(std::string&, litehtml::text_transform) override {}
    void import_css(std::string&, const std::string&, std::string&) override {}
    void set_clip(const litehtml::position&, const litehtml::border_radiuses&) override {}
    void del_clip() override {}
    // Fixed at 1024 by 768, matching the first device in kEnvs.
    void get_viewport(litehtml::position& viewport) const override {
        viewport = litehtml::position(0, 0, 1024, 768);
    }
    std::shared_ptr<litehtml::element> create_element(
        const char*, const litehtml::string_map&,
        const std::shared_ptr<litehtml::document>&) override {
        return nullptr;
    }
    // Reports the first device of kEnvs, built through Features so it matches what the timed runs
    // pass to litehtml.
    void get_media_features(litehtml::media_features& media) const override {
        media = Features(THtMediaEnv{THtMediaMedium::hmmScreen, 1024, 768, 1024, 768, 1});
    }
    void get_language(std::string& language, std::string& culture) const override {
        language = "en";
        culture.clear();
    }

    // Converts a THtMediaEnv into litehtml's feature struct so both parsers judge the same device.
    // Any medium other than print becomes screen, colour depth is fixed at 8, and resolution is
    // dppx times 96, so 2 dppx gives 192 and 3.125 dppx gives 300.
    static litehtml::media_features Features(const THtMediaEnv& env) {
        litehtml::media_features f;
        f.type = env.Medium == THtMediaMedium::hmmPrint ? litehtml::media_type_print
                                                        : litehtml::media_type_screen;
        f.width = env.W;
        f.height = env.H;
        f.device_width = env.DW;
        f.device_height = env.DH;
        f.color = 8;
        f.resolution = static_cast<float>(env.Dppx * 96);
        return f;
    }
};

// Shared data for the benchmarks and the summary. Media holds the narrow strings that litehtml
// parses, and Level3 and Level4 hold the same queries widened to UTF-16 in the same order, so
// index i names one query in both. LiteContainer is declared before LiteDoc, so the document is
// destroyed first while its container still exists.
struct TState {
    TMediaCorpus Media;
    std::vector<std::u16string> Level3;
    std::vector<std::u16string> Level4;
    std::vector<std::u16string> Container;
    TNullContainer LiteContainer;
    litehtml::document::ptr LiteDoc;
};

// Set by main before any benchmark runs and cleared after the summary; every benchmark and
// PrintSummary dereferences it without a check.
TState* g_state = nullptr;

// Three devices: a desktop screen, a phone screen at 2 dppx and a printed page at 3.125 dppx.
// Query i is judged against kEnvs[i % 3], so the corpus is spread evenly over them.
const THtMediaEnv kEnvs[] = {
    {THtMediaMedium::hmmScreen, 1024, 768, 1024, 768, 1},
    {THtMediaMedium::hmmScreen, 375, 667, 375, 667, 2},
    {THtMediaMedium::hmmPrint, 794, 1123, 794, 1123, 3.125},
};

// Widens each byte into one char16_t unit, which keeps the text only for ASCII input; every string
// the corpus generator builds is ASCII.
std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Parse + evaluate one query list per element, against one of three devices in turn.
int RunTolvrekMedia(const std::vector<std::u16string>& corpus) {
    int matched = 0;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        // Parsing happens inside the loop on every pass, so the timing covers parse plus match.
        // The bool from Matches adds 0 or 1.
        auto q = ParseMediaQuery(corpus[i]);
        matched += q->Matches(kEnvs[i % 3]);
    }
    return matched;
}

int RunLitehtmlMedia(const std::vector<std::string>& corpus) {
    int matched = 0;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        // litehtml returns an empty list for a query it cannot read; such queries are skipped and
        // count as no match.
        auto list = litehtml::parse_media_query_list(corpus[i], g_state->LiteDoc);
        if (list.empty()) continue;
        matched += list.check(TNullContainer::Features(kEnvs[i % 3]));
    }
    return matched;
}

int RunTolvrekContainer(const std::vector<std::u16string>& corpus) {
    int matched = 0;
    // One context is reused for every prelude. Only the container size changes: the inline size
    // cycles over i % 7 from 200 to 1100 and the block size over i % 5 from 100 to 580. For
    // example, i = 8 gives an inline size of 350 and a block size of 460.
    TCQContext ctx;
    ctx.ViewportWidth = 1280;
    ctx.ViewportHeight = 720;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        auto p = ParseContainerPrelude(corpus[i]);
        if (!p) continue;
        ctx.InlineSize = 200 + static_cast<double>(i % 7) * 150;
        ctx.BlockSize = 100 + static_cast<double>(i % 5) * 120;
        // Each condition of a prelude is evaluated and added separately, so a prelude holding two
        // conditions can add 2.
        for (const auto& c : p->Conditions)
            matched += EvalContainerCondition(c.get(), ctx, nullptr, nullptr);
    }
    return matched;
}

// Reports iterations times the corpus size as items, so the benchmark output shows queries per
// second.
void SetItems(benchmark::State& state, std::size_t n) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_TolvrekMediaLevel3(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(RunTolvrekMedia(g_state->Level3));
    SetItems(state, g_state->Level3.size());
}
void BM_LitehtmlMediaLevel3(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(RunLitehtmlMedia(g_state->Media.Level3));
    SetItems(state, g_state->Media.Level3.size());
}
void BM_TolvrekMediaLevel4(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(RunTolvrekMedia(g_state->Level4));
    SetItems(state, g_state->Level4.size());
}
// Parses the level-4 corpus once, before the timed loop, so only Matches is measured.
void BM_TolvrekMediaMatchOnly(benchmark::State& state) {
    std::vector<std::unique_ptr<THtMediaQuery>> parsed;
    for (const auto& q : g_state->Level4)
        parsed.push_back(ParseMediaQuery(q));
    for (auto _ : state) {
        int matched = 0;
        for (std::size_t i = 0; i < parsed.size(); ++i)
            matched += parsed[i]->Matches(kEnvs[i % 3]);
        benchmark::DoNotOptimize(matched);
    }
    SetItems(state, parsed.size());
}
void BM_TolvrekContainer(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(RunTolvrekContainer(g_state->Container));
    SetItems(state, g_state->Container.size());
}

// Milliseconds for the full-corpus runs, and microseconds for match-only because it runs much
// faster.
BENCHMARK(BM_TolvrekMediaLevel3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LitehtmlMediaLevel3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TolvrekMediaLevel4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TolvrekMediaMatchOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TolvrekContainer)->Unit(benchmark::kMillisecond);

// Best of several timed passes, in queries per second.
template <typename F>
double QueriesPerSecond(F&& run, std::size_t n) {
    double best = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(run());
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, static_cast<double>(n) / s);
    }
    return best;
}

void PrintSummary() {
    TState& st = *g_state;
    const double ours3 =
        QueriesPerSecond([&] { return RunTolvrekMedia(st.Level3); }, st.Level3.size());
    const double lite3 =
        QueriesPerSecond([&] { return RunLitehtmlMedia(st.Media.Level3); }, st.Media.Level3.size());
    const double ours4 =
        QueriesPerSecond([&] { return RunTolvrekMedia(st.Level4); }, st.Level4.size());
    const double cq =
        QueriesPerSecond([&] { return RunTolvrekContainer(st.Container); }, st.Container.size());

    // Both parsers on the same devices: how often do they agree on the level-3 corpus?
    int agree = 0, total = 0;
    // Indexes Level3 and Media.Level3 with the same i, which depends on Level3 being the widened
    // copy in the same order. Each query is tried on all three devices, so total is 3 × 3000 =
    // 9000, and a query litehtml cannot read counts as false on its side.
    for (std::size_t i = 0; i < st.Level3.size(); ++i) {
        for (const THtMediaEnv& env : kEnvs) {
            const bool ours = ParseMediaQuery(st.Level3[i])->Matches(env);
            auto list = litehtml::parse_media_query_list(st.Media.Level3[i], st.LiteDoc);
            const bool theirs = !list.empty() && list.check(TNullContainer::Features(env));
            agree += ours == theirs;
            ++total;
        }
    }

    // Allocations while matching pre-parsed queries.
    std::vector<std::unique_ptr<THtMediaQuery>> parsed;
    for (const auto& q : st.Level3)
        parsed.push_back(ParseMediaQuery(q));
    for (const auto& q : st.Level4)
        parsed.push_back(ParseMediaQuery(q));
    long long evaluations = 0;
    int matched = 0;
    // The window covers only Matches: 10 rounds × 6000 parsed queries × 3 devices = 180000 calls.
    // The parsed vector is filled before the window opens, so its allocations are not counted.
    const long long before = g_allocations.load();
    for (int round = 0; round < 10; ++round)
        for (const auto& q : parsed)
            for (const THtMediaEnv& env : kEnvs) {
                matched += q->Matches(env);
                ++evaluations;
            }
    const long long during = g_allocations.load() - before;
    // Each parse result is a temporary destroyed at once; the count includes every new made by
    // parsing, not memory still held afterwards.
    const long long parseBefore = g_allocations.load();
    for (const auto& q : st.Level3)
        benchmark::DoNotOptimize(ParseMediaQuery(q));
    const long long parseAllocs = g_allocations.load() - parseBefore;

    std::printf(
        "\n== style query summary (corpus of %zu level-3, %zu level-4 media query lists, "
        "%zu container preludes) ==\n",
        st.Level3.size(), st.Level4.size(), st.Container.size());
    std::printf("media level-3, parse+evaluate: tolvrek %.0f q/s, litehtml %.0f q/s, ratio %.2fx\n",
                ours3, lite3, ours3 / lite3);
    std::printf("media level-4, parse+evaluate: tolvrek %.0f q/s (litehtml cannot read these)\n",
                ours4);
    std::printf("container preludes, parse+evaluate: tolvrek %.0f q/s\n", cq);
    std::printf("level-3 results agreeing with litehtml: %d of %d\n", agree, total);
    std::printf("allocations during %lld Matches calls: %lld (matched %d)\n", evaluations, during,
                matched);
    // The average allocations per parse over the level-3 corpus, for example 12000 allocations
    // over 3000 queries gives 4.0.
    std::printf("allocations per level-3 parse: %.1f\n",
                static_cast<double>(parseAllocs) / static_cast<double>(st.Level3.size()));
}

}  // namespace
}  // namespace tolvrek::bench

int main(int argc, char** argv) {
    using namespace tolvrek::bench;
    // Lives on main's stack for the whole run, including PrintSummary, which is why g_state can
    // point at it.
    TState state;
    // Fixed seeds, this one and 7 for the containers, make the corpora repeat from run to run with
    // the same standard library.
    state.Media = MakeMediaCorpus(20240607, kCorpusSize);
    for (const auto& q : state.Media.Level3)
        state.Level3.push_back(Widen(q));
    for (const auto& q : state.Media.Level4)
        state.Level4.push_back(Widen(q));
    for (const auto& q : MakeContainerCorpus(7, kCorpusSize))
        state.Container.push_back(Widen(q));
    // A minimal document that parse_media_query_list needs as context; it is built over
    // LiteContainer.
    state.LiteDoc = litehtml::document::createFromString("<html><body></body></html>",
                                                         &state.LiteContainer);
    g_state = &state;

    // Initialize removes the flags the library understands, and any argument left over is reported
    // and ends the program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the library benchmarks and does its own timing, agreement check and allocation
    // counts.
    PrintSummary();
    g_state = nullptr;
    return 0;
}
