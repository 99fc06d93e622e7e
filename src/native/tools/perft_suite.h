#pragma once

// Perft suite files, the one reader for C++ (the native tests and the bench; the Python package
// has its own in quorvik/suite.py, with the same rules and messages). One position a line:
//     FEN ;D1 20 ;D2 400 ...
// Lines starting with '#' and blank lines are skipped.

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace perft_suite {

struct Entry {
    std::string fen;
    std::map<int, int64_t> counts;  // depth -> leaf nodes
    int line;                       // 1-based line number in the file
};

// The entry as a suite line: "FEN ;D1 20 ;D2 400".
std::ostream& operator<<(std::ostream& os, const Entry& e);

// The suite that ships with the package (src/quorvik/data/perft_suite.txt).
std::string default_path();

// Throws std::runtime_error "SOURCE:LINE: what was wrong" for a malformed line, and
// "cannot read PATH" when the file cannot be opened.
std::vector<Entry> read(const std::string& path);
std::vector<Entry> parse(std::istream& in, const std::string& source);

}  // namespace perft_suite
