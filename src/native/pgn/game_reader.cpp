/*
 * Reads one game's text into a GameRecord. read_game resets the record and runs a Reader over the
 * span. The Reader skips leading blank, "%" and ";" lines, reads the tag pairs, sets up the start
 * position, then walks the movetext line by line, tokenizing each line and passing each token to
 * token(). Variations form a stack of Frames over one shared board, which branches on "(" and
 * rejoins on ")". A list of Nodes mirrors python-chess's tree, so comments and NAGs land on the
 * node they belong to, and finish() gathers them into notes and annotations. skip_depth_ drops
 * tokens after an error or inside over-deep variations.
 */
#include "pgn/game_reader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <utility>

#include "pgn/text.h"
#include "pgn/tokens.h"

namespace qvk::pgn {

namespace {

constexpr size_t MAX_ERROR_TEXT = 80;

// Keeps at most MAX_ERROR_TEXT bytes of the offending text: a 200-byte token gives 80 bytes, a
// 5-byte one all 5.
std::string cut(const char* b, const char* e) { return std::string(b, std::min(size_t(e - b), MAX_ERROR_TEXT)); }

std::string lower(const std::string& s) {
    std::string out = s;
    // The cast to unsigned char keeps bytes above 0x7F out of the negative range that std::tolower
    // does not accept.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

enum class VariantUse { STANDARD, UNKNOWN, UNSUPPORTED };

// python-chess plays Chess960 and its other variants on boards of their own; the core plays the
// standard game only. Names python-chess does not know are reported and read as standard chess.
VariantUse variant_use(const std::string& name) {
    // Names match case-insensitively: "Chess960" lowers to "chess960" and is found in `other`, so
    // it is UNSUPPORTED.
    const std::string v = lower(name);
    static const char* const standard[] = {"standard", "chess", "classical", "normal", "illegal", "from position",
                                           "wild/0", "wild/1", "wild/2", "wild/3", "wild/4", "wild/5",
                                           "wild/6", "wild/7", "wild/8", "wild/8a"};
    for (const char* s : standard)
        if (v == s) return VariantUse::STANDARD;
    static const char* const other[] = {
        "chess960", "chess 960", "fischerandom", "fischerrandom", "fischer random", "suicide", "suicide chess",
        "giveaway", "giveaway chess", "give away", "give away chess", "antichess", "anti chess", "anti",
        "atomic", "atom", "atomic chess", "king of the hill", "koth", "kingofthehill", "racing kings", "racing",
        "race", "racingkings", "horde", "horde chess", "three-check", "three check", "threecheck",
        "three check chess", "3-check", "3 check", "3check", "crazyhouse", "crazy house", "house", "zh"};
    for (const char* s : other)
        if (v == s) return VariantUse::UNSUPPORTED;
    // A name in neither list is UNKNOWN: start_position reports it but still reads the game as
    // standard chess.
    return VariantUse::UNKNOWN;
}

// The first tag with that name wins; null when there is none.
const Tag* find_tag(const std::vector<Tag>& tags, const char* name) {
    for (const Tag& t : tags)
        if (t.first == name) return &t;
    return nullptr;
}

// Marks variation nodes. Being negative like the root's -1, it lets add_comments skip both with
// one `ml < 0` test.
constexpr int NOT_MAINLINE = INT_MIN;

// A node of python-chess's game tree, as far as comments need it: its parent and, for the root and
// the mainline, its mainline index (-1 for the root).
struct Node {
    int parent;
    int mainline;
};

// One level of the variation stack: the node that moves and comments attach to, the comments and
// NAGs waiting for the level's first move, and its record when variations are kept. Every level
// plays on the one board, so a level costs what its text holds, not a board.
struct Frame {
    int node;
    bool in_variation = false;
    std::vector<std::string> starting;
    std::vector<int64_t> starting_nags;
    int32_t record = -1;  // its index in the game's variations
    int64_t line = 0;     // where its "(" stood
    size_t played = 0;    // moves played on the board since its "("
};

// python-chess's suffix annotations as NAGs.
int64_t suffix_nag(const char* b, const char* e) {
    const std::string s(b, e);
    if (s == "!") return 1;
    if (s == "?") return 2;
    if (s == "!!") return 3;
    if (s == "??") return 4;
    if (s == "!?") return 5;
    // Any text other than the five forms above gives 6.
    return 6;  // "?!"
}

int64_t nag_value(const char* b, const char* e) {
    int64_t v = 0;
    // Skips the leading character of the token and adds up the digits: "$14" gives 14. Once v
    // passes (INT64_MAX - 9) / 10, another digit could overflow, so the value sticks at INT64_MAX.
    for (const char* p = b + 1; p < e; p++) v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (*p - '0');
    return v;
}

void add_nag(std::vector<int64_t>& nags, int64_t nag) {
    // Keeps the list sorted with each value once: adding 3 to {1, 5} gives {1, 3, 5}, and adding 5
    // again changes nothing.
    const auto it = std::lower_bound(nags.begin(), nags.end(), nag);
    if (it == nags.end() || *it != nag) nags.insert(it, nag);
}

class Reader {
public:
    Reader(const char* begin, const char* end, int64_t line, const ReadOptions& options, GameRecord& out, bool cut)
        : p_(begin), end_(end), line_(line), options_(options), out_(out), cut_(cut) {}

    bool run();

private:
    bool read_line() {
        // False when no line is left, or when the only line left is empty and unterminated at the
        // end of the text.
        if (!next_line(p_, end_, true, l_)) return false;
        return !(l_.begin == end_ && !l_.terminated);
    }
    void advance() {
        p_ = l_.next;
        // Only a terminated line counts, so the last line of the text, with no break after it,
        // does not move line_ on.
        if (l_.terminated) line_++;
    }
    void error(ErrorKind kind, int64_t line, std::string message, const char* b, const char* e) {
        out_.errors.push_back(PgnError{kind, line, std::move(message), cut(b, e)});
    }

    bool read_tags();
    bool start_position();
    void movetext();
    void token(const Token& t);
    void comment(std::string text);
    void nag(int64_t value);
    void add_comments(int node, const std::vector<std::string>& comments);
    void begin_variation();
    void end_variation();
    void play(const Token& t);
    void finish();

    // Depth 0 is the mainline; frames_ holds at least the mainline frame once start_position has
    // succeeded.
    size_t depth() const { return frames_.size() - 1; }
    std::vector<Triple>& line_moves() {
        // With more than one frame, this indexes the current variation's record, which only exists
        // when variations are kept.
        return frames_.size() == 1 ? out_.moves : out_.variations[size_t(frames_.back().record)].moves;
    }
    int new_node(int parent, int mainline) {
        nodes_.push_back(Node{parent, mainline});
        if (options_.comments) notes_.emplace_back();
        return int(nodes_.size()) - 1;
    }
    bool at_variation_start(const Frame& f) const {
        // Before a level's first move, comments wait in the frame, except at the start of the
        // mainline: there the root node takes them.
        return !f.in_variation && !(f.node == 0 && out_.moves.empty());
    }

    const char* p_;
    const char* end_;
    int64_t line_;
    const ReadOptions& options_;
    GameRecord& out_;
    const bool cut_;
    Line l_{};

    PgnBoard board_;
    std::vector<Frame> frames_;
    std::vector<Node> nodes_;
    std::vector<std::string> comments_;  // joined comments of each mainline move
    std::vector<Notes> notes_;           // of each node, when comments are kept
    std::vector<std::vector<int>> variation_nodes_;  // of each variation's moves, when comments are kept
    // How many brackets deep the skipped text is; 0 means tokens are read.
    int skip_depth_ = 0;
    bool skip_after_error_ = false;
    bool skip_too_deep_ = false;  // the level skipped is one past MAX_VARIATION_DEPTH
    bool too_deep_reported_ = false;
    bool open_comment_ = false;
    int64_t comment_line_ = 0;
    const char* comment_begin_ = nullptr;
    const char* comment_end_ = nullptr;  // the end of the line the comment opened on
};

bool Reader::run() {
    // 1. Leading lines (the splitter has dropped the byte-order marks python-chess drops).
    for (;;) {
        // Only blank, "%" and ";" lines before the end: the text holds no game.
        if (!read_line()) return false;
        if (is_blank(l_) || starts_with(l_.begin, l_.end, '%') || starts_with(l_.begin, l_.end, ';')) {
            advance();
            continue;
        }
        break;
    }
    out_.line = line_;
    default_tags(out_.tags);

    // 2. Tags, then the start position; a game that cannot start is not read further.
    const bool tags_ok = read_tags();
    // read_tags runs first and start_position runs either way, so a broken tag and a bad Variant
    // or FEN are both reported. Either failure stops the game before its movetext.
    if (!start_position() || !tags_ok) return true;

    // 3. Movetext.
    movetext();
    finish();
    return true;
}

bool Reader::read_tags() {
    bool ok = true;
    int empty_lines = 0;
    for (;;) {
        if (starts_with(l_.begin, l_.end, '%') || starts_with(l_.begin, l_.end, ';')) {
            advance();
        } else if (empty_lines < 1 && is_blank(l_)) {
            empty_lines++;
            advance();
        } else {
            const char* s = skip_spaces(l_.begin, l_.end);
            if (!starts_with(s, l_.end, '[')) break;
            empty_lines = 0;
            const char* stop = read_tag_line(s, l_.end, out_.tags);
            // Only the first broken tag pair of a game is reported; later ones are still read as
            // far as they go.
            if (stop != l_.end && ok) {
                error(ErrorKind::TAG, line_, "broken tag pair", stop, l_.end);
                ok = false;
            }
            advance();
        }
        if (!read_line()) {
            // At the end of the text, l_ becomes an empty, unterminated line at end_, which ends
            // movetext's loop at once.
            l_ = Line{end_, end_, end_, false};
            break;
        }
    }
    return ok;
}

bool Reader::start_position() {
    if (const Tag* v = find_tag(out_.tags, "Variant")) {
        const VariantUse use = variant_use(v->second);
        if (use != VariantUse::STANDARD) {
            error(ErrorKind::VARIANT, out_.line, "unsupported variant: " + v->second, v->second.data(),
                  v->second.data() + v->second.size());
            if (use == VariantUse::UNSUPPORTED) return false;
        }
    }
    if (const Tag* fen = find_tag(out_.tags, "FEN")) {
        std::string message;
        if (!board_.load_fen(fen->second.data(), fen->second.size(), message)) {
            error(ErrorKind::FEN, out_.line, message, fen->second.data(), fen->second.data() + fen->second.size());
            return false;
        }
    }
    // The root node (no parent, mainline index -1), its notes and the mainline frame: every later
    // step assumes these exist.
    nodes_.push_back(Node{-1, -1});
    if (options_.comments) notes_.emplace_back();
    frames_.emplace_back();
    frames_[0].node = 0;
    return true;
}

void Reader::movetext() {
    // fresh is true at the start of a line. After a multi-line comment closes, the rest of that
    // line is read with it false, so it is not taken for a "%", ";" or blank line.
    bool fresh = true;
    while (l_.begin != end_ || l_.terminated) {
        if (fresh) {
            if (starts_with(l_.begin, l_.end, '%') || starts_with(l_.begin, l_.end, ';')) {
                advance();
                if (!read_line()) return;
                continue;
            }
            // A blank line outside a comment ends the movetext.
            if (is_blank(l_)) return;
        }
        fresh = true;
        const char* seg = l_.begin;
        Token t;
        while (next_token(seg, l_.end, t)) {
            if (t.kind == TokenKind::LINE_COMMENT) break;
            if (t.kind != TokenKind::OPEN_COMMENT) {
                token(t);
                seg = t.end;
                continue;
            }
            // A comment over several lines: gather them up to the closing brace, then go on with
            // the rest of that line.
            const size_t skip = (t.end - t.begin >= 2 && t.begin[1] == ' ') ? 2 : 1;
            std::string text(t.begin + skip, t.end);
            if (l_.terminated) text += '\n';
            const int64_t opened = line_;
            const char* opened_at = t.begin;
            const char* opened_end = t.end;
            const char* close = nullptr;
            advance();
            while (read_line()) {
                const void* c = std::memchr(l_.begin, '}', size_t(l_.end - l_.begin));
                if (c) {
                    close = static_cast<const char*>(c);
                    const char* b = l_.begin;
                    const char* e = close;
                    // One blank before the "}" is dropped, as for one-line comments.
                    if (e > b && e[-1] == ' ') e--;
                    text.append(b, e);
                    break;
                }
                text.append(l_.begin, l_.end);
                if (l_.terminated) text += '\n';
                advance();
            }
            // While skipping, the lines are still consumed but the text is thrown away.
            if (!skip_depth_) comment(std::move(text));
            // The comment runs to the end of the text; where it opened is kept for finish() to
            // report.
            if (!close) {
                open_comment_ = true;
                comment_line_ = opened;
                comment_begin_ = opened_at;
                comment_end_ = opened_end;
                l_ = Line{end_, end_, end_, false};
                return;
            }
            seg = close + 1;
            fresh = false;
        }
        advance();
        if (!read_line()) return;
    }
}

void Reader::token(const Token& t) {
    switch (t.kind) {
    case TokenKind::COMMENT: {
        if (skip_depth_) return;
        // "{ hi }" gives "hi": the brace and one blank are dropped at each end.
        const char* b = t.begin + ((t.end - t.begin >= 2 && t.begin[1] == ' ') ? 2 : 1);
        const char* e = t.end - 1;
        if (e < b) e = b;  // "{}" after the optional blank
        if (e > b && e[-1] == ' ') e--;
        comment(std::string(b, e));
        return;
    }
    case TokenKind::BEGIN_VARIATION:
        if (skip_depth_) {
            skip_depth_++;
        } else if (board_.has_moves()) {
            if (depth() < MAX_VARIATION_DEPTH) {
                begin_variation();
            } else {
                if (!too_deep_reported_) {
                    error(ErrorKind::VARIATION, line_,
                          "variations nested deeper than " + std::to_string(MAX_VARIATION_DEPTH) + " levels",
                          t.begin, t.end);
                    too_deep_reported_ = true;
                }
                // The whole variation one level too deep is skipped, with one report per game
                // however many there are.
                skip_depth_ = 1;
                skip_too_deep_ = true;
            }
        }
        return;
    case TokenKind::END_VARIATION:
        // A ")" closing the over-deep variation resumes reading at the level it was opened from.
        if (skip_depth_ == 1 && skip_too_deep_) {
            skip_depth_ = 0;
            skip_too_deep_ = false;
        } else if (skip_depth_ == 1) {
            // After an error on the mainline an unmatched bracket changes nothing.
            if (!skip_after_error_ || depth() > 0) {
                skip_depth_ = 0;
                end_variation();
            }
        } else if (skip_depth_) {
            skip_depth_--;
        } else if (depth() > 0) {
            end_variation();
        }
        return;
    case TokenKind::RESULT:
        // A result on the mainline only replaces a "*" Result tag; it is taken even after a
        // mainline error stopped the moves.
        if (depth() == 0 && (!skip_depth_ || (skip_after_error_ && skip_depth_ == 1))) {
            for (Tag& tag : out_.tags)
                if (tag.first == "Result" && tag.second == "*") tag.second.assign(t.begin, t.end);
            return;
        }
        if (skip_depth_) return;
        play(t);  // a result inside a variation is read as a move, and refused
        return;
    case TokenKind::SAN:
        if (skip_depth_) return;
        play(t);
        return;
    case TokenKind::NAG:
        if (!skip_depth_) nag(nag_value(t.begin, t.end));
        return;
    case TokenKind::SUFFIX_NAG:
        if (!skip_depth_) nag(suffix_nag(t.begin, t.end));
        return;
    default: return;
    }
}

void Reader::comment(std::string text) {
    // Comments are kept when either annotations or comments are asked for; empty comments are
    // dropped.
    if (!(options_.annotations || options_.comments) || text.empty()) return;
    Frame& f = frames_.back();
    if (at_variation_start(f)) {
        f.starting.push_back(std::move(text));
    } else {
        add_comments(f.node, {std::move(text)});
    }
}

void Reader::nag(int64_t value) {
    if (!options_.comments) return;
    Frame& f = frames_.back();
    if (at_variation_start(f))
        add_nag(f.starting_nags, value);
    else
        add_nag(notes_[size_t(f.node)].nags, value);
}

void Reader::add_comments(int node, const std::vector<std::string>& comments) {
    if (options_.comments)
        for (const std::string& c : comments)
            if (!c.empty()) notes_[size_t(node)].comments.push_back(c);
    if (!options_.annotations) return;
    const int ml = nodes_[size_t(node)].mainline;
    if (ml < 0) return;  // the root's and the variations' comments hold no mainline annotation
    std::string& joined = comments_[size_t(ml)];
    for (const std::string& c : comments) {
        if (c.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += c;
    }
}

void Reader::begin_variation() {
    Frame& parent = frames_.back();
    Frame f;
    // The variation replaces the parent line's last move, so it grows from that move's parent
    // node.
    f.node = nodes_[size_t(parent.node)].parent;
    f.line = line_;
    if (options_.variations) {
        VariationRecord r;
        r.parent = parent.record;
        const size_t made = line_moves().size();
        // The index of the parent's last move: after three mainline moves, start is 2. A parent
        // variation with no move yet gives -1.
        r.start = parent.in_variation || frames_.size() == 1 ? int32_t(made) - 1 : -1;
        f.record = int32_t(out_.variations.size());
        out_.variations.push_back(std::move(r));
        if (options_.comments) variation_nodes_.emplace_back();
    }
    board_.branch();
    frames_.push_back(std::move(f));
}

void Reader::end_variation() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    // The board goes back by the moves this level played. Comments and NAGs a variation held
    // before any move go to the parent's current node.
    board_.rejoin(f.played);
    if (!f.starting.empty()) add_comments(frames_.back().node, f.starting);
    if (options_.comments)
        for (const int64_t n : f.starting_nags) add_nag(notes_[size_t(frames_.back().node)].nags, n);
}

void Reader::play(const Token& t) {
    PgnBoard& board = board_;
    Triple m{};
    std::string message;
    const bool mainline = frames_.size() == 1;
    PackedPosition before;
    // The position is packed before the move is played, so positions[i] is the position before
    // moves[i].
    if (mainline && options_.positions && !board.pack(before, message)) {
        // A FEN tag's clocks can run past what a record holds; the game stops here, as at a bad move.
        error(ErrorKind::FEN, line_, "cannot record the position: " + message, t.begin, t.end);
        // skip_depth_ 1 with skip_after_error_ drops the rest of this line, up to its closing ")"
        // if it is a variation.
        skip_depth_ = 1;
        skip_after_error_ = true;
        return;
    }
    if (board.play_san(t.begin, size_t(t.end - t.begin), m, message) == PgnBoard::San::ERROR) {
        error(ErrorKind::SAN, line_, std::move(message), t.begin, t.end);
        skip_depth_ = 1;
        skip_after_error_ = true;
        return;
    }
    Frame& f = frames_.back();
    if (mainline) {
        out_.moves.push_back(m);
        if (options_.positions) out_.positions.push_back(before);
        // Each mainline move gets a child node of the previous one, carrying its index into
        // out_.moves.
        f.node = new_node(f.node, int(out_.moves.size()) - 1);
        if (options_.annotations) comments_.emplace_back();
    } else {
        f.node = new_node(f.node, NOT_MAINLINE);
        if (options_.variations) {
            line_moves().push_back(m);
            if (options_.comments) variation_nodes_[size_t(f.record)].push_back(f.node);
        }
    }
    if (options_.comments) {
        Notes& n = notes_[size_t(f.node)];
        // The comments and NAGs written before a level's first move go to that move's node;
        // cleared afterwards, later moves get none.
        n.starting_comments = std::move(f.starting);
        n.starting_nags = std::move(f.starting_nags);
    }
    f.played++;
    f.in_variation = true;
    f.starting.clear();
    f.starting_nags.clear();
}

void Reader::finish() {
    // With `cut`, the game text ends where the cut fell, so an open comment or variation is not
    // reported.
    if (open_comment_ && !cut_)
        error(ErrorKind::COMMENT, comment_line_, "unterminated comment", comment_begin_, comment_end_);
    if (depth() > 0 && !cut_) {
        // The open variations keep what they hold; their comments stay where they are.
        static const char open[] = "(";
        // The report gives the line of the outermost "(" still open.
        error(ErrorKind::VARIATION, frames_[1].line, "unterminated variation", open, open + 1);
    }
    if (options_.comments) {
        // The root, then the mainline's nodes in order.
        out_.notes.clear();
        // Mainline nodes are made in move order, so the root followed by the nodes with a mainline
        // index lines up with out_.moves.
        for (size_t i = 0; i < nodes_.size(); i++)
            if (i == 0 || nodes_[i].mainline >= 0) out_.notes.push_back(std::move(notes_[i]));
        for (size_t v = 0; v < variation_nodes_.size(); v++)
            for (const int n : variation_nodes_[v]) out_.variations[v].notes.push_back(std::move(notes_[size_t(n)]));
    }
    if (options_.annotations) {
        // comments_ holds one joined string per mainline move, so each move gets its annotations
        // from its own comments.
        out_.annotations.resize(out_.moves.size());
        for (size_t i = 0; i < comments_.size(); i++) {
            const std::string& c = comments_[i];
            read_annotations(c.data(), c.data() + c.size(), out_.annotations[i]);
        }
    }
}

}  // namespace

bool read_game(const char* begin, const char* end, int64_t line, const ReadOptions& options, GameRecord& out,
               bool cut) {
    // Resets the record, so nothing from a game read before into `out` stays.
    out = GameRecord{};
    Reader reader(begin, end, line, options, out, cut);
    return reader.run();
}

}  // namespace qvk::pgn
