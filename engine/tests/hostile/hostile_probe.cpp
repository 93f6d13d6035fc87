// Lays out and draws one HTML file with the vendored litehtml and the fixed-metrics
// container, and prints the times: the hostile-input measurements run this under
// /usr/bin/time -v to read the peak memory.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/tests/hostile/fixed_metrics_container.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hostile_probe FILE.html\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::time_point a) {
        return std::chrono::duration<double, std::milli>(clock::now() - a).count();
    };
    tolvrek::testing::FixedMetricsContainer container;
    auto t0 = clock::now();
    auto doc = litehtml::document::createFromString(buf.str(), &container);
    double parse = ms(t0);
    auto t1 = clock::now();
    doc->render(container.page_width);
    double layout = ms(t1);
    auto t2 = clock::now();
    litehtml::position clip(0, 0, doc->width(), doc->height());
    doc->draw(0, 0, 0, &clip);
    double draw = ms(t2);
    std::printf("parse+style %.0f ms, layout %.0f ms, draw %.0f ms; %gx%g px, %ld draw calls\n", parse, layout,
                draw, static_cast<float>(doc->width()), static_cast<float>(doc->height()), container.draw_calls);
    return 0;
}
