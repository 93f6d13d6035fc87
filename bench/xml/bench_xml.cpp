// Generates a settings-like document of about 50 MB and measures, each library in a
// process of its own, the parse time, the write time and the peak memory above the
// process's starting point (the input buffer included): this package against pugixml
// (DOM parse, save) and libxml2 (xmlReadMemory, save). Times are the CPU time of the
// measuring process (user and system, page faults included), so that other work on a
// shared machine does not count, and every figure is the median of five runs, each in a
// fresh process, the libraries taking turns: single runs scatter too much to compare.
//
//   bench_xml [megabytes] [tolvrek|pugixml|libxml2]
//
// Naming one library measures only that one (for a profiler).
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "xml/xml.h"

namespace {

// The process's CPU time: what the library itself spends, whatever else the machine runs.
struct Clock {
    using time_point = double;
    // Reads CLOCK_PROCESS_CPUTIME_ID, the CPU time of all the calling process's threads, in
    // seconds. Callers only ever use differences between two readings.
    static double now() {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
    }
};

// Appends whole sections until the size reaches target_bytes, so it overshoots by at most one
// section, and the extra reserve leaves room for that last one. The fixed seed gives the same
// bytes on every run.
std::string MakeDocument(std::size_t target_bytes) {
    std::mt19937 random(20240601);
    std::string doc;
    doc.reserve(target_bytes + (1 << 20));
    // Lines end in CR LF and values carry entity references such as &amp; and &quot;, so every
    // parse includes line-end handling and entity decoding.
    doc += "<?xml version=\"1.0\"?>\r\n<!-- created by Brantiq XML package -->\r\n";
    doc += "  <Settings Version=\"3\" >\r\n";
    for (int section = 0; doc.size() < target_bytes; ++section) {
        doc += "    <!-- section " + std::to_string(section) + " of the window layout -->\r\n";
        doc += "    <Section Name=\"Section " + std::to_string(section) +
               "\" Path=\"C:\\Users\\demo\\Documents\\mail &amp; more\\file" +
               std::to_string(random() % 100000) + ".eml\" Enabled=\"True\" >\r\n";
        // random() % 20 is 0 to 19, so each section gets 5 to 24 Key elements and sections vary in
        // size.
        const int keys = 5 + static_cast<int>(random() % 20);
        for (int k = 0; k < keys; ++k) {
            doc += "      <Key Name=\"Key" + std::to_string(k) + "\" Value=\"value &quot;" +
                   std::to_string(random()) + "&quot; &lt;tag&gt; &amp; text\" Left=\"" +
                   std::to_string(random() % 2000) + "\" Top=\"" + std::to_string(random() % 2000) +
                   "\" Date=\"071523 10:20:30\" />\r\n";
        }
        doc += "      <Sub Name=\"Recent\" >\r\n        <List>\r\n";
        // One to six Item elements per Recent list, each with escaped text content rather than
        // attributes.
        const int items = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < items; ++i)
            doc += "          <Item>D:\\mail\\item " + std::to_string(random() % 1000) +
                   " &amp; co.msg</Item>\r\n";
        doc += "        </List>\r\n      </Sub>\r\n    </Section>\r\n";
    }
    doc += "  </Settings>\r\n";
    return doc;
}

// Builds a new string in one pass, copying the text between matches and then the replacement, and
// swaps it in at the end. Matches are searched in the old text only, so inserted text is never
// rescanned.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string::npos;
         start = at + from.size())
        out.append(text, start, at - start).append(to);
    out.append(text, start);
    text.swap(out);
}

// The same document with non-ASCII element names, attribute names and values (UTF-8).
std::string MakeNonAsciiDocument(std::size_t target_bytes) {
    std::string doc = MakeDocument(target_bytes);
    ReplaceAll(doc, "<Key Name=", "<Schl\xC3\xBCssel N\xC3\xA4me=");
    ReplaceAll(doc, "value &quot;", "Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8 &quot;");
    // Opening and closing tags are rewritten alike, so the document stays well formed.
    ReplaceAll(doc, "<Item>", "<\xC3\x89l\xC3\xA9ment>");
    ReplaceAll(doc, "</Item>", "</\xC3\x89l\xC3\xA9ment>");
    ReplaceAll(doc, "<Section Name=", "<R\xC3\xA9glage N\xC3\xA4me=");
    ReplaceAll(doc, "</Section>", "</R\xC3\xA9glage>");
    return doc;
}

// Returns the number after field in /proc/self/status (kB there), or -1 when no line starts with
// field. atol skips the padding after the colon and stops at the unit.
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// Writing this value to the kernel's clear_refs file resets the peak resident size, so the later
// VmHWM reading covers this run alone.
void ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Sent from the child to the parent as raw bytes through a pipe, so it must remain a plain struct
// of numbers.
struct Result {
    double parse_s = 0;
    double write_s = 0;
    long peak_kb = 0;
    long written = 0;
    long elements = 0;
};

// A stream buffer that only counts, so that writing measures the writer, not a disk.
class CountingBuf : public std::streambuf {
  public:
    long count = 0;

  protected:
    // With no put area set, every byte the ostream writes arrives here or in overflow. Returning
    // n, and c rather than eof, reports success, so the stream never fails.
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count += n;
        return n;
    }
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) ++count;
        return c;
    }
};

// The file is read outside the timed spans, so parse times exclude the disk, but the string's
// memory does count toward the peak.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

double Seconds(double start) {
    return Clock::now() - start;
}

// Each runner keeps the same order: read, time the parse alone, free the input, count nodes, then
// time the write into a counting sink.
Result RunTolvrek(const std::string& path) {
    Result r;
    std::string input = ReadWhole(path);
    auto t0 = Clock::now();
    tolvrek::TxmlParser parser;
    parser.LoadFromBytes(input);
    r.parse_s = Seconds(t0);
    // Swapping with an empty string releases the buffer's capacity, which clear() need not do.
    std::string().swap(input);
    // root owns the tree from here on and frees it when the function returns, after both timings.
    std::unique_ptr<tolvrek::TxmlNode> root = parser.ReleaseRoot();
    std::vector<tolvrek::TxmlNode*> stack{root.get()};
    // An explicit stack instead of recursion, so a deep tree cannot overflow the call stack. Every
    // node popped counts, the root included.
    while (!stack.empty()) {
        tolvrek::TxmlNode* n = stack.back();
        stack.pop_back();
        ++r.elements;
        for (const auto& c : *n)
            stack.push_back(c.get());
    }
    CountingBuf counter;
    std::ostream out(&counter);
    t0 = Clock::now();
    root->SaveToStream(out);
    r.write_s = Seconds(t0);
    r.written = counter.count;
    return r;
}

Result RunPugi(const std::string& path) {
    Result r;
    std::string input = ReadWhole(path);
    pugi::xml_document doc;
    auto t0 = Clock::now();
    const pugi::xml_parse_result ok = doc.load_buffer(input.data(), input.size());
    r.parse_s = Seconds(t0);
    // A failed parse is only reported; the run goes on with whatever pugixml built.
    if (!ok) std::fprintf(stderr, "pugixml: %s\n", ok.description());
    std::string().swap(input);
    std::vector<pugi::xml_node> stack{doc};
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        ++r.elements;
        // Walks every child kind pugixml keeps, so node counts follow each library's own node
        // model.
        for (pugi::xml_node c : n.children())
            stack.push_back(c);
    }
    struct Counter : pugi::xml_writer {
        long count = 0;
        void write(const void*, size_t size) override { count += static_cast<long>(size); }
    } counter;
    t0 = Clock::now();
    doc.save(counter, "  ");
    r.write_s = Seconds(t0);
    r.written = counter.count;
    return r;
}

Result RunLibxml2(const std::string& path) {
    Result r;
    std::string input = ReadWhole(path);
    auto t0 = Clock::now();
    // XML_PARSE_HUGE lifts libxml2's built-in limits on document and text sizes.
    xmlDocPtr doc = xmlReadMemory(input.data(), static_cast<int>(input.size()), "bench.xml",
                                  nullptr, XML_PARSE_HUGE);
    r.parse_s = Seconds(t0);
    std::string().swap(input);
    // After a failed parse the result keeps only its parse time; the other figures stay zero.
    if (!doc) {
        std::fprintf(stderr, "libxml2: parse failed\n");
        return r;
    }
    // xmlDoc begins with the same fields as xmlNode, children and next included, so the document
    // can enter the walk as a node.
    std::vector<xmlNodePtr> stack{reinterpret_cast<xmlNodePtr>(doc)};
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        ++r.elements;
        for (xmlNodePtr c = n->children; c; c = c->next)
            stack.push_back(c);
    }
    long count = 0;
    t0 = Clock::now();
    // The write callback only adds len to count through the context pointer and reports every byte
    // as taken. The lambda captures nothing, so it converts to the plain function pointer libxml2
    // takes.
    xmlSaveCtxtPtr save = xmlSaveToIO(
        [](void* context, const char*, int len) {
            *static_cast<long*>(context) += len;
            return len;
        },
        nullptr, &count, nullptr, 0);
    xmlSaveDoc(save, doc);
    // Closing flushes what the save context still buffers, so that work stays inside the timed
    // span.
    xmlSaveClose(save);
    r.write_s = Seconds(t0);
    r.written = count;
    // Freed after the write timing, so releasing the tree counts toward neither figure.
    xmlFreeDoc(doc);
    return r;
}

// Runs one measurement in a child process so that each library's peak stands alone.
Result Measure(const std::function<Result()>& run) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const pid_t pid = fork();
    // The child resets the peak and takes its resident size before the run as the base, so memory
    // inherited from the parent through fork is left out of peak_kb.
    if (pid == 0) {
        close(fds[0]);
        ResetPeak();
        const long base = StatusKb("VmRSS:");
        Result r = run();
        r.peak_kb = StatusKb("VmHWM:") - base;
        // _exit skips exit handlers and stdio flushing, so the child never prints the parent's
        // buffered output a second time.
        if (write(fds[1], &r, sizeof r) != sizeof r) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Result r;
    // On a short read, r is returned as it stands and enters the medians as it is.
    if (read(fds[0], &r, sizeof r) != sizeof r) std::fprintf(stderr, "measurement failed\n");
    close(fds[0]);
    // Reaping the child before returning keeps the rounds from overlapping.
    waitpid(pid, nullptr, 0);
    return r;
}

// values is taken by copy, so sorting leaves the caller's lists alone. An odd count gives the
// middle value ({0.3, 0.1, 0.2} gives 0.2), an even one the mean of the two middle ones ({4, 1, 3,
// 2} gives 2.5).
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each figure (parse, write, peak) of each run is the median of its own rounds. The
// rounds take the runs in turn (ours, pugixml, libxml2, ours again, …), so that a
// change in the machine's load falls on every library alike.
std::vector<Result> MediansOf(const std::vector<std::function<Result()>>& runs, int rounds) {
    std::vector<std::vector<double>> parse(runs.size()), write(runs.size()), peak(runs.size());
    // last[k] keeps the final round's whole Result, so written and elements come from that round;
    // only the three measured figures are replaced by medians.
    std::vector<Result> last(runs.size());
    for (int i = 0; i < rounds; ++i) {
        for (std::size_t k = 0; k < runs.size(); ++k) {
            last[k] = Measure(runs[k]);
            parse[k].push_back(last[k].parse_s);
            write[k].push_back(last[k].write_s);
            peak[k].push_back(static_cast<double>(last[k].peak_kb));
        }
    }
    for (std::size_t k = 0; k < runs.size(); ++k) {
        last[k].parse_s = Median(parse[k]);
        last[k].write_s = Median(write[k]);
        // With an odd number of rounds the median is one of the measured values, so the cast back
        // to long loses nothing.
        last[k].peak_kb = static_cast<long>(Median(peak[k]));
    }
    return last;
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument the size is 50 MB. Text that is not a number gives 0, and a zero target
    // yields only the prolog and the empty Settings element.
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    const std::string only = argc > 2 ? argv[2] : "";
    // mkdtemp replaces the XXXXXX in place, so folder then names the created directory.
    char folder[] = "/tmp/bench_xml.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string path = std::string(folder) + "/settings.xml";
    std::size_t file_size = 0;
    {
        // The generated string lives only in this block, so the parent's footprint, which every
        // forked child starts from, stays small.
        const std::string doc = MakeDocument(megabytes << 20);
        file_size = doc.size();
        std::ofstream(path, std::ios::binary) << doc;
    }
    std::printf("document: %.1f MB\n", file_size / 1048576.0);

    constexpr int kRounds = 5;
    // With a library named, only its rounds on the ASCII document run. A name matching none of the
    // three measures nothing and still removes the files.
    if (!only.empty()) {
        const std::function<Result()> runs[] = {[&] { return RunTolvrek(path); },
                                                [&] { return RunPugi(path); },
                                                [&] { return RunLibxml2(path); }};
        const char* names[] = {"tolvrek", "pugixml", "libxml2"};
        for (int i = 0; i < 3; ++i) {
            if (only != names[i]) continue;
            const Result r = MediansOf({runs[i]}, kRounds)[0];
            // For example, a peak of 92160 kB on a 52428800-byte file prints 90.0 MB and 1.80x.
            std::printf("%s: parse %.3f s, write %.3f s, peak %.1f MB (%.2fx the file)\n", names[i],
                        r.parse_s, r.write_s, r.peak_kb / 1024.0, r.peak_kb * 1024.0 / file_size);
        }
        unlink(path.c_str());
        rmdir(folder);
        return 0;
    }
    // Non-ASCII names and values must not take a slower path through the code page.
    const std::string wide_path = std::string(folder) + "/settings-non-ascii.xml";
    std::size_t wide_size = 0;
    {
        const std::string doc = MakeNonAsciiDocument(megabytes << 20);
        wide_size = doc.size();
        std::ofstream(wide_path, std::ios::binary) << doc;
    }
    // Four runs take turns in every round; the fourth is this package on the non-ASCII document.
    const std::vector<Result> medians =
        MediansOf({[&] { return RunTolvrek(path); }, [&] { return RunPugi(path); },
                   [&] { return RunLibxml2(path); }, [&] { return RunTolvrek(wide_path); }},
                  kRounds);
    const Result &ours = medians[0], &pugi = medians[1], &lx = medians[2], &wide = medians[3];
    unlink(path.c_str());
    unlink(wide_path.c_str());
    rmdir(folder);

    const double mb = file_size / 1048576.0;
    std::printf("%-9s %9s %9s %9s %9s %10s %11s\n", "library", "parse s", "MB/s", "write s",
                "peak MB", "peak/file", "nodes");
    // MB/s divides the ASCII file's size in MB by the median parse time.
    for (const auto& [name, r] : {std::pair{"tolvrek", ours}, {"pugixml", pugi}, {"libxml2", lx}}) {
        std::printf("%-9s %9.3f %9.1f %9.3f %9.1f %10.2f %11ld\n", name, r.parse_s, mb / r.parse_s,
                    r.write_s, r.peak_kb / 1024.0, r.peak_kb * 1024.0 / file_size, r.elements);
    }
    // Ratios above 1 mean this package was slower. The targets are printed for the reader and not
    // checked.
    std::printf("parse: %.2fx pugixml (target <= 1.1), %.2fx libxml2 (target < 1)\n",
                ours.parse_s / pugi.parse_s, ours.parse_s / lx.parse_s);
    std::printf("write: %.2fx pugixml (target <= 1.2), %.2fx libxml2\n", ours.write_s / pugi.write_s,
                ours.write_s / lx.write_s);
    std::printf("peak memory: %.2fx the file size (target <= 3.5)\n",
                ours.peak_kb * 1024.0 / file_size);
    // Per megabyte, since the non-ASCII document is a little larger.
    const double ascii_s_per_mb = ours.parse_s / mb;
    // For example, ASCII 50 MB in 0.50 s is 0.010 s/MB and non-ASCII 52 MB in 0.624 s is 0.012
    // s/MB, which prints 1.20x.
    const double wide_s_per_mb = wide.parse_s / (wide_size / 1048576.0);
    std::printf(
        "non-ASCII document: %.1f MB, parse %.3f s (%.1f MB/s); ASCII %.1f MB/s: %.2fx "
        "(target <= 1.3)\n",
        wide_size / 1048576.0, wide.parse_s, wide_size / 1048576.0 / wide.parse_s,
        mb / ours.parse_s, wide_s_per_mb / ascii_s_per_mb);
    return 0;
}
