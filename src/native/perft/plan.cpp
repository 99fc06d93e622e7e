/*
 * Splits one root's perft into many positions a few plies down. Each level plays every legal move
 * and names the result by normalised_fen. Transpositions therefore merge into one item, whose
 * paths count per group how many move sequences reach it.
 */
#include "perft/plan.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "perft/keys.h"

namespace qvk::perft {

// Keeps only what a perft count depends on: live castling rights, an en passant square a pawn can
// take, and clocks reset to 0 1. Positions differing in anything else share one text.
std::string normalised_fen(const Position& p) {
    std::string out;
    out.reserve(90);
    p.append_placement(out);
    out += p.turn() == WHITE ? " w " : " b ";
    const unsigned rights = live_castling_rights(p);
    if (!rights) out += '-';
    for (int i = 0; i < 4; i++)
        if (rights & (1u << i)) out += CASTLING_LETTERS[i];
    const Square ep = attacked_ep_square(p);
    out += ' ';
    out += ep == NO_SQUARE ? "-" : SQSTR[ep];
    out += " 0 1";
    return out;
}

namespace {

using Paths = std::vector<std::pair<int, uint64_t>>;

// Adds `more` into `into`, both sorted by group.
void merge_paths(Paths& into, const Paths& more) {
    Paths out;
    out.reserve(into.size() + more.size());
    size_t i = 0, j = 0;
    while (i < into.size() || j < more.size()) {
        // A two-pointer merge keeping group order, where a group in both lists has its counts
        // summed. Example: {(0,1),(2,3)} and {(2,1),(5,1)} give {(0,1),(2,4),(5,1)}.
        if (j == more.size() || (i < into.size() && into[i].first < more[j].first)) {
            out.push_back(into[i++]);
        } else if (i == into.size() || more[j].first < into[i].first) {
            out.push_back(more[j++]);
        } else {
            out.emplace_back(into[i].first, into[i].second + more[j].second);
            i++;
            j++;
        }
    }
    into.swap(out);
}

// One ply more: every legal move of every item, merged by normalised text.
void expand_into(Position& p, const Paths& paths, std::vector<PlanItem>& next,
                 std::unordered_map<std::string, size_t>& index) {
    Move list[MAX_MOVES];
    const Move* end = p.generate_legals(list);
    for (const Move* it = list; it != end; ++it) {
        const Move m = *it;
        p.play(m);
        std::string fen = normalised_fen(p);
        p.undo(m);
        // A text's first arrival takes the parent's paths; later arrivals add theirs, so a
        // transposition counts every route.
        const auto [at, fresh] = index.emplace(fen, next.size());
        if (fresh)
            next.push_back({std::move(fen), paths});
        else
            merge_paths(next[at->second].paths, paths);
    }
}

std::vector<PlanItem> expand(const std::vector<PlanItem>& level, const CancelToken* cancel) {
    std::vector<PlanItem> next;
    std::unordered_map<std::string, size_t> index;
    for (const PlanItem& item : level) {
        if (cancel && cancel->cancelled()) break;
        Position p;
        Position::set(item.fen, p);
        expand_into(p, item.paths, next, index);
    }
    return next;
}

std::vector<Move> legal_moves(Position& p) {
    Move list[MAX_MOVES];
    return std::vector<Move>(list, p.generate_legals(list));
}

}  // namespace

Plan make_plan(const std::string& fen, int max_split, size_t min_items, bool divide, const CancelToken* cancel) {
    Position root;
    Position::set(fen, root);
    // With divide, the root moves already form level 1, so the split is at least 1.
    max_split = std::clamp(max_split, divide ? 1 : 0, MAX_SPLIT);
    Plan plan;
    if (divide) {
        plan.root_moves = legal_moves(root);
        for (size_t i = 0; i < plan.root_moves.size(); i++) {
            const Move m = plan.root_moves[i];
            root.play(m);
            plan.items.push_back({normalised_fen(root), {{int(i), 1}}});
            root.undo(m);
        }
        plan.split = 1;
    } else {
        plan.items.push_back({normalised_fen(root), {{0, 1}}});
    }
    // Stops at max_split, at min_items, when no item is left to expand, or on cancel.
    while (plan.split < max_split && plan.items.size() < min_items && !plan.items.empty() &&
           !(cancel && cancel->cancelled())) {
        plan.items = expand(plan.items, cancel);
        plan.split++;
    }
    return plan;
}

bool make_plan(const std::string& fen, int max_split, size_t min_items, bool divide, Plan& out, CancelToken& cancel,
               const Poll& poll, std::chrono::milliseconds interval) {
    // One worker thread plans while the calling thread polls.
    return run_workers(
        1, [&](int) { out = make_plan(fen, max_split, min_items, divide, &cancel); }, cancel, poll, interval);
}

}  // namespace qvk::perft
