// qvk_bench: perft speed over the suite, through the core walk and through the facade.
//
// Every line it prints starts with a keyword and is a whitespace-separated record, so a script
// can read it with split():
//   fen    <pos> <FEN text ...>
//   result <pos> <walk> depth <d> nodes <n> seconds <s> mnps <m> <ok|WRONG|unchecked>
//   total  <walk> nodes <n> seconds <s> mnps <m>
//   signature <n>
// With --plan only the "plan <pos> depth <d> expected <n|-> fen <FEN ...>" lines are printed.
// The signature (the total node count of one walk) depends only on the positions and depths.
// Exit status: 0 when every checked count is right, 1 on a wrong count, 2 on bad usage or input.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/perft.h"
#include "core/position.h"
#include "core/startup.h"
#include "facade/libqvk.h"
#include "tools/perft_suite.h"

namespace {

// Deep enough for any benchmark; far below the 255-ply history.
constexpr int MAX_BENCH_DEPTH = 64;

using SuiteEntry = perft_suite::Entry;

struct Options {
    std::string suite = perft_suite::default_path();
    int64_t max_nodes = 200000000;
    int depth_scale = 0;
    int depth = -1;  // fixed depth for every position when >= 0
    int only = 0;    // 1-based position number, 0 = all
    std::string fen;  // a single position instead of the suite
    bool core = true, facade = true, plan = false;
};

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "qvk_bench: %s\n", message.c_str());
    std::fprintf(stderr,
                 "usage: qvk_bench [SUITE] [--depth-scale N] [--max-nodes N] [--depth N]\n"
                 "                 [--only K] [--fen FEN] [--walk core|facade|both] [--plan]\n");
    std::exit(2);
}

int64_t parse_int(const std::string& text, const char* what, int64_t lo, int64_t hi) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno || v < lo || v > hi)
        usage_error(std::string("bad ") + what + ": '" + text + "'");
    return v;
}

std::vector<SuiteEntry> read_suite(const std::string& path) {
    std::vector<SuiteEntry> suite;
    try {
        suite = perft_suite::read(path);
    } catch (const std::exception& e) {
        usage_error(e.what());
    }
    for (const SuiteEntry& e : suite)
        for (const auto& [depth, count] : e.counts)
            if (depth > MAX_BENCH_DEPTH)
                usage_error(path + ":" + std::to_string(e.line) + ": depth " + std::to_string(depth) +
                            " is beyond the bench's " + std::to_string(MAX_BENCH_DEPTH));
    return suite;
}

// The deepest listed depth within the node budget (the shallowest listed one if none is),
// less the scale, never below 1.
int bench_depth(const SuiteEntry& e, const Options& o) {
    if (o.depth >= 0) return o.depth;
    int d = 1;
    if (!e.counts.empty()) d = e.counts.begin()->first;
    for (const auto& [depth, count] : e.counts)
        if (count <= o.max_nodes) d = depth;
    return std::max(1, d - o.depth_scale);
}

// The core walk: play/undo in place, the last ply counted without writing the moves.
int64_t run_core(const std::string& fen, int depth) {
    // About 7 KB of history: keep it off the stack.
    auto p = std::make_unique<Position>();
    Position::set(fen, *p);
    return perft_walk(*p, uint64_t(depth));
}

int64_t run_facade(const std::string& fen, int depth) {
    auto q = std::make_unique<qvk::QVKPosition>(fen);
    return q->perft(unsigned(depth));
}

struct Totals {
    int64_t nodes = 0;
    double seconds = 0;
};

double mnps(int64_t nodes, double seconds) { return seconds > 0 ? nodes / seconds / 1e6 : 0.0; }

}  // namespace

int main(int argc, char** argv) {
    initialise_core();
    Options o;
    bool suite_given = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--depth-scale")
            o.depth_scale = int(parse_int(value(), "--depth-scale", 0, MAX_BENCH_DEPTH));
        else if (a == "--max-nodes")
            o.max_nodes = parse_int(value(), "--max-nodes", 0, INT64_MAX);
        else if (a == "--depth")
            o.depth = int(parse_int(value(), "--depth", 0, MAX_BENCH_DEPTH));
        else if (a == "--only")
            o.only = int(parse_int(value(), "--only", 1, 1 << 20));
        else if (a == "--fen")
            o.fen = value();
        else if (a == "--plan")
            o.plan = true;
        else if (a == "--walk") {
            const std::string w = value();
            if (w != "core" && w != "facade" && w != "both") usage_error("bad --walk: '" + w + "'");
            o.core = w != "facade";
            o.facade = w != "core";
        } else if (a == "-h" || a == "--help")
            usage_error("perft benchmark");
        else if (!a.empty() && a[0] != '-' && !suite_given) {
            o.suite = a;
            suite_given = true;
        } else
            usage_error("unknown argument '" + a + "'");
    }

    std::vector<SuiteEntry> suite;
    if (!o.fen.empty()) {
        if (o.depth < 0) usage_error("--fen needs --depth");
        suite.push_back({o.fen, {}, 0});
    } else {
        suite = read_suite(o.suite);
        if (o.only > int(suite.size())) usage_error("--only beyond the suite's positions");
    }

    if (o.plan) {
        for (size_t i = 0; i < suite.size(); i++) {
            if (o.only && int(i) + 1 != o.only) continue;
            const int d = bench_depth(suite[i], o);
            const auto it = suite[i].counts.find(d);
            std::printf("plan %zu depth %d expected %s fen %s\n", i + 1, d,
                        it == suite[i].counts.end() ? "-" : std::to_string(it->second).c_str(),
                        suite[i].fen.c_str());
        }
        return 0;
    }

    Totals core_total, facade_total;
    bool all_right = true;
    for (size_t i = 0; i < suite.size(); i++) {
        if (o.only && int(i) + 1 != o.only) continue;
        const SuiteEntry& e = suite[i];
        const int d = bench_depth(e, o);
        const auto expected = e.counts.find(d);
        std::printf("fen %zu %s\n", i + 1, e.fen.c_str());
        std::fflush(stdout);

        auto measure = [&](const char* walk, int64_t (*run)(const std::string&, int), Totals& t) {
            int64_t nodes = 0;
            const auto start = std::chrono::steady_clock::now();
            try {
                nodes = run(e.fen, d);
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "qvk_bench: position %zu: %s\n", i + 1, ex.what());
                std::exit(2);
            }
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const char* verdict = "unchecked";
            if (expected != e.counts.end()) {
                verdict = nodes == expected->second ? "ok" : "WRONG";
                if (nodes != expected->second) all_right = false;
            }
            std::printf("result %zu %-6s depth %d nodes %lld seconds %.6f mnps %.2f %s\n", i + 1,
                        walk, d, (long long)nodes, s, mnps(nodes, s), verdict);
            if (expected != e.counts.end() && nodes != expected->second)
                std::printf("# position %zu %s: expected %lld\n", i + 1, walk,
                            (long long)expected->second);
            std::fflush(stdout);
            t.nodes += nodes;
            t.seconds += s;
        };
        if (o.core) measure("core", run_core, core_total);
        if (o.facade) measure("facade", run_facade, facade_total);
    }

    if (o.core)
        std::printf("total core   nodes %lld seconds %.4f mnps %.2f\n", (long long)core_total.nodes,
                    core_total.seconds, mnps(core_total.nodes, core_total.seconds));
    if (o.facade)
        std::printf("total facade nodes %lld seconds %.4f mnps %.2f\n",
                    (long long)facade_total.nodes, facade_total.seconds,
                    mnps(facade_total.nodes, facade_total.seconds));
    std::printf("signature %lld\n", (long long)(o.core ? core_total.nodes : facade_total.nodes));
    if (!all_right) std::printf("# wrong counts: see the WRONG lines above\n");
    return all_right ? 0 : 1;
}
