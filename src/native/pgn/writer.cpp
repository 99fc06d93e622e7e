/*
 * Turns a GameRecord back into PGN text. write_game checks the Variant tag and loads any FEN start
 * position into a PgnBoard. Tree::build then links the mainline and the variations into one node
 * tree, where each node's first child continues its line. Writer walks that tree with an explicit
 * stack. It asks the board for each move's SAN, plays a move before descending and pops it on the
 * way back, and hands tokens to an Exporter that packs them into lines of at most `columns`
 * characters. Text is gathered in a local string and appended to `out` only after every step has
 * succeeded.
 */
#include "pgn/writer.h"

#include <cstring>
#include <utility>
#include <vector>

#include "pgn/board_link.h"

namespace qvk::pgn {

namespace {

// The lines end in a token's blank, a "]" or nothing, so python-chess's rstrip() meets only ASCII
// whitespace here.
void rstrip(std::string& s) {
    size_t n = s.size();
    while (n && std::strchr(" \t\n\r\v\f", s[n - 1])) n--;
    s.resize(n);
}

// Python counts characters, not bytes: every UTF-8 byte but a continuation byte starts one.
size_t characters(const std::string& s) {
    size_t n = 0;
    // For example, "é" is bytes C3 A9; only C3 counts, since A9 & 0xC0 is 0x80, so it adds one
    // character.
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// python-chess's game tree, built from the records: each node's children in the order their first
// moves stand in the text (the first child continues the line, the others are its variations).
struct Node {
    // An index into the tree's nodes; -1 only for the root.
    int parent;
    Triple move;
    // Points into the GameRecord's note vectors, or null when the move has none, so the record
    // must outlive the tree.
    const Notes* notes;
    std::vector<int> children;
};

class Tree {
public:
    // The mainline, then each variation below its parent line (the list holds each after its
    // parent, so every line is added after the one it branches from, and no nesting recurses).
    bool build(const GameRecord& g, std::string& why) {
        // Node 0 is the root: it has no move and holds notes[0]. The mainline's notes therefore
        // start at notes[1], so notes[i + 1] belongs to move i.
        nodes_.assign(1, Node{-1, Triple{}, g.notes.empty() ? nullptr : &g.notes[0], {}});
        const Notes* mainline = g.notes.size() > 1 ? g.notes.data() + 1 : nullptr;
        // lines_[0] is the mainline: it hangs from the root, and its moves are nodes 1, 2, ...
        lines_.assign(1, Line{0, 1, g.moves.size()});
        add(g.moves, mainline, mainline ? g.notes.size() - 1 : 0, 0);
        for (size_t v = 0; v < g.variations.size(); v++) {
            const VariationRecord& r = g.variations[v];
            // Parent -1 names the mainline, and k names variation k. Since the parent must come
            // earlier, lines_[parent + 1] already exists: variation 2 may name -1, 0 or 1.
            if (r.parent < -1 || r.parent >= int32_t(v)) {
                why = "variation " + std::to_string(v) + " has no parent line before it (" + std::to_string(r.parent) + ")";
                return false;
            }
            const Line& parent = lines_[size_t(r.parent + 1)];
            if (r.start < -1 || r.start >= int64_t(parent.size)) {
                why = "a variation starts at move " + std::to_string(r.start) + " of a line of " + std::to_string(parent.size);
                return false;
            }
            // A line that branches before its parent's first move is a variation of the move before.
            int hang = r.start == -1 ? nodes_[size_t(parent.hang)].parent
                                     : (r.start == 0 ? parent.hang : int(parent.first) + r.start - 1);
            if (hang < 0) {
                why = "a variation starts before the game's first move";
                return false;
            }
            lines_.push_back(Line{hang, nodes_.size(), r.moves.size()});
            // Unlike the mainline, a variation's notes index its moves directly, with no root
            // entry in front.
            add(r.moves, r.notes.data(), r.notes.size(), hang);
        }
        return true;
    }

    const Node& operator[](int i) const { return nodes_[size_t(i)]; }

private:
    // A line's moves are the nodes first, first + 1, ... below `hang`.
    struct Line {
        int hang;
        size_t first, size;
    };

    void add(const std::vector<Triple>& moves, const Notes* notes, size_t notes_count, int hang) {
        int prev = hang;
        for (size_t i = 0; i < moves.size(); i++) {
            const int node = int(nodes_.size());
            nodes_.push_back(Node{prev, moves[i], i < notes_count ? notes + i : nullptr, {}});
            // Indexed again after push_back, because the push may move the vector. Since the
            // mainline is added first, its move is always children[0], and variations become later
            // children in the order they are listed.
            nodes_[size_t(prev)].children.push_back(node);
            prev = node;
        }
    }

    std::vector<Node> nodes_;
    std::vector<Line> lines_;  // the mainline, then the variations
};

// python-chess's StringExporter and FileExporter: tokens fill lines of `columns` characters.
class Exporter {
public:
    Exporter(const WriteOptions& o, std::string& out) : columns_(o.columns), file_(o.file), out_(out) {}

    void write_token(const std::string& token) {
        const size_t n = characters(token);
        // Signed arithmetic, because a token longer than `columns` is still placed whole and
        // leaves current_chars_ past the limit. With columns 80, 78 characters already held and
        // "Nf3 " (4) to add, 2 < 4, so the line is flushed first. On an empty line, flush adds
        // nothing and the token is taken anyway.
        if (columns_ > 0 && int64_t(columns_) - int64_t(current_chars_) < int64_t(n)) flush();
        current_ += token;
        current_chars_ += n;
    }
    void write_line(std::string line) {
        flush();
        rstrip(line);
        lines_.push_back(std::move(line));
    }
    void flush() {
        // An empty buffer adds no line, so repeated flushes add no blank lines.
        if (!current_.empty()) {
            rstrip(current_);
            lines_.push_back(std::move(current_));
        }
        current_.clear();
        current_chars_ = 0;
    }

    void header(const std::string& name, const std::string& value) {
        std::string escaped;
        for (const char c : value) {
            if (c == '\\' || c == '"') escaped += '\\';
            escaped += c;
        }
        write_line("[" + name + " \"" + escaped + "\"]");
        headers_ = true;
    }
    void end_headers() {
        // The blank line after the headers is written only when at least one header was.
        if (headers_) write_line("");
    }
    void comment(const std::vector<std::string>& comments) {
        std::string text;
        for (const std::string& c : comments) {
            std::string kept;
            for (const char ch : c)
                if (ch != '{' && ch != '}') kept += ch;
            // Braces are removed so a comment cannot close early. A comment left empty is dropped,
            // but the trailing blank token below is still written.
            if (kept.empty()) continue;
            if (!text.empty()) text += ' ';
            text += "{ " + kept + " }";
        }
        write_token(text + " ");
        // After a comment, the next black move is written with its number, as in "3... Nf6".
        force_number_ = true;
    }
    void nag(int64_t n) { write_token("$" + std::to_string(n) + " "); }
    void move(bool white, int64_t fullmove, const std::string& san) {
        // White moves always carry a number. A black move carries one only after a comment or a
        // variation boundary, or at the start, since force_number_ begins true.
        if (white)
            write_token(std::to_string(fullmove) + ". ");
        else if (force_number_)
            write_token(std::to_string(fullmove) + "... ");
        write_token(san + " ");
        force_number_ = false;
    }
    void begin_variation() {
        write_token("( ");
        force_number_ = true;
    }
    void end_variation() {
        write_token(") ");
        force_number_ = true;
    }
    void result(const std::string& r) { write_token(r + " "); }

    // The end of the game: a blank line, then the text as the exporter gives it.
    void finish() {
        write_line("");
        // A file gets every line and the blank one; str(game) joins them and drops the end's blanks.
        std::string text;
        for (const std::string& l : lines_) text += l + "\n";
        // Without `file`, the trailing newlines, including the blank line's, are stripped.
        if (!file_) rstrip(text);
        out_ += text;
    }

private:
    int columns_;
    bool file_;
    std::string& out_;
    std::vector<std::string> lines_;
    std::string current_;
    size_t current_chars_ = 0;
    bool headers_ = false;
    bool force_number_ = true;
};

const std::string* find_tag(const std::vector<Tag>& tags, const char* name) {
    for (const Tag& t : tags)
        if (t.first == name) return &t.second;
    return nullptr;
}

class Writer {
public:
    Writer(const Tree& tree, PgnBoard& board, Exporter& exporter) : tree_(tree), board_(board), x_(exporter) {}

    bool node(int n, std::string& why) {
        const Node& node = tree_[n];
        // The order is: starting comments, starting NAGs, the move, its NAGs, then its comments.
        if (node.notes && !node.notes->starting_comments.empty()) x_.comment(node.notes->starting_comments);
        if (node.notes)
            for (const int64_t v : node.notes->starting_nags) x_.nag(v);
        std::string san;
        // SAN is taken before the move is played: the board must stand at the position before this
        // node. line() plays a move only when it descends to the move's first child.
        if (!board_.san(node.move, san)) {
            why = "illegal move " + describe(node.move);
            return false;
        }
        x_.move(board_.white_to_move(), board_.fullmove(), san);
        if (node.notes)
            for (const int64_t v : node.notes->nags) x_.nag(v);
        if (node.notes && !node.notes->comments.empty()) x_.comment(node.notes->comments);
        return true;
    }

    // python-chess's walk of a line from its first node: each node, then the variations that replace
    // it, then the rest of the line.
    bool line(int first, std::string& why) {
        enum State { PRE, VARIATIONS, POST, END };
        struct Frame {
            int node;
            State state;
            size_t next;
            bool sidelines;
            bool in_variation;
        };
        // sidelines is true only for frames whose node is its parent's first child, so each set of
        // siblings is written once, from the line it replaces. Variation frames get false.
        std::vector<Frame> stack{{first, PRE, 0, true, false}};
        while (!stack.empty()) {
            const size_t t = stack.size() - 1;
            // A variation frame has just finished, so its ")" is written before this frame goes
            // on.
            if (stack[t].in_variation) {
                stack[t].in_variation = false;
                x_.end_variation();
            }
            const Node& n = tree_[stack[t].node];
            switch (stack[t].state) {
            case PRE:
                if (!node(stack[t].node, why)) return false;
                stack[t].state = VARIATIONS;
                break;
            case VARIATIONS: {
                const std::vector<int>& siblings = tree_[n.parent].children;
                // siblings[0] is this node, and siblings[1...] replace it. They are pushed before
                // n.move is played, so each starts from the same position. With mainline e4 e5 and
                // a variation d4: "1. e4 ( 1. d4 ) 1... e5".
                if (stack[t].sidelines && stack[t].next + 1 < siblings.size()) {
                    const int variation = siblings[1 + stack[t].next++];
                    x_.begin_variation();
                    stack[t].in_variation = true;
                    stack.push_back(Frame{variation, PRE, 0, false, false});
                } else if (!n.children.empty()) {
                    // The move is played before its continuation; POST pops it again, so the board
                    // returns to this node's starting position.
                    board_.play(n.move);
                    stack[t].state = POST;
                    stack.push_back(Frame{n.children[0], PRE, 0, true, false});
                } else {
                    stack[t].state = END;
                }
                break;
            }
            case POST:
                board_.pop();
                stack[t].state = END;
                break;
            case END:
                stack.pop_back();
                break;
            }
        }
        return true;
    }

private:
    static std::string describe(const Triple& m) {
        if (m.from < 0 || m.from >= NSQUARES || m.to < 0 || m.to >= NSQUARES)
            return "(" + std::to_string(m.from) + ", " + std::to_string(m.to) + ", " + std::to_string(m.flags) + ")";
        std::string uci = std::string(SQSTR[m.from]) + SQSTR[m.to];
        // The low two bits of the flags pick the letter from "nbrq".
        if (m.flags & PROMOTION_BIT) uci += "nbrq"[m.flags & 3];
        return uci;
    }

    const Tree& tree_;
    PgnBoard& board_;
    Exporter& x_;
};

}  // namespace

bool write_game(const GameRecord& game, const WriteOptions& options, std::string& out, std::string& why) {
    PgnBoard board;
    if (const std::string* variant = find_tag(game.tags, "Variant")) {
        std::string v;
        // ASCII lower-casing, so the variant names below match in any case.
        for (const char c : *variant) v += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        static const char* const standard[] = {"standard", "chess", "classical", "normal", "illegal", "from position"};
        bool ok = false;
        for (const char* s : standard) ok = ok || v == s;
        if (!ok) {
            why = "unsupported variant: " + *variant;
            return false;
        }
    }
    if (const std::string* fen = find_tag(game.tags, "FEN")) {
        std::string message;
        // A FEN that fails to load stops the write, with the board's message as `why`.
        if (!board.load_fen(fen->data(), fen->size(), message, true)) {
            why = message;
            return false;
        }
    }
    Tree tree;
    if (!tree.build(game, why)) return false;

    std::string text;
    Exporter x(options, text);
    // Tags are written in their stored order, including the roster's defaults.
    for (const Tag& t : game.tags) x.header(t.first, t.second);
    x.end_headers();
    const Node& root = tree[0];
    // The root's notes come before the first move: its NAGs first, then its comments.
    if (root.notes) {
        for (const int64_t v : root.notes->nags) x.nag(v);
        if (!root.notes->comments.empty()) x.comment(root.notes->comments);
    }
    Writer w(tree, board, x);
    if (!root.children.empty() && !w.line(root.children[0], why)) return false;
    const std::string* result = find_tag(game.tags, "Result");
    // The result token comes from the Result tag, or "*" when the tag is absent.
    x.result(result ? *result : "*");
    x.finish();
    // This is the only write to `out`, so every earlier return leaves it unchanged.
    out += text;
    return true;
}

}  // namespace qvk::pgn
