#pragma once

// Tag pairs: `[Name "value"]`, several to a line, read as python-chess reads them. A line stops
// being read at the first text that is not a well-formed tag pair; the pairs before it count.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qvk::pgn {

using Tag = std::pair<std::string, std::string>;

// Reads the tag pairs of one header line [p, end) (from its first non-blank character, without the
// terminator) into `out`. Returns where reading stopped: `end` when the whole line was tag pairs,
// else the start of the text that was not (a broken tag, or other text after the pairs).
const char* read_tag_line(const char* p, const char* end, std::vector<Tag>& out);

// Sets a tag as python-chess's header mapping does: a later value replaces an earlier one in place.
void set_tag(std::vector<Tag>& tags, std::string name, std::string value);

// The Seven Tag Roster with python-chess's defaults, the start of every game's headers. Since set_tag
// replaces in place, the headers stay in python-chess's order: the roster, then the others as first set.
void default_tags(std::vector<Tag>& tags);

}  // namespace qvk::pgn
