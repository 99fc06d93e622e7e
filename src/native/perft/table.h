#pragma once

// The perft table: subtree counts keyed by (position, remaining depth), shared by every thread of
// a count without locks.
//
// An entry is three 64-bit words written and read one by one with relaxed atomic accesses:
//     w0 = k1 ^ count,  w1 = k2 ^ count,  w2 = count.
// A probe takes count = w2 and accepts it only if w0 ^ count == k1 and w1 ^ count == k2. Words of
// two different writes (a torn entry, a thread writing while another reads) or another position's
// entry in the same bucket can pass only through two independent 64-bit coincidences at once:
// every write of one position stores the same count, so a mix of writes of our own position still
// carries our count, and any other count must match both keys. A clash of one 64-bit key alone
// (two positions with the same k1) is rejected by the other key.
//
// Buckets are one cache line of two entries. A store replaces the entry holding the smaller count
// (the cheaper subtree to recompute), unless the position is already there.

#include <cstddef>
#include <cstdint>

#include "perft/keys.h"

namespace qvk::perft {

class PerftTable {
public:
    static constexpr size_t BUCKET_BYTES = 64;
    static constexpr int WAYS = 2;

    // A table of `bytes` rounded down to whole buckets, at least one. Throws std::invalid_argument
    // when the size exceeds the memory available, std::bad_alloc when it cannot be mapped.
    explicit PerftTable(uint64_t bytes);
    ~PerftTable();
    PerftTable(const PerftTable&) = delete;
    PerftTable& operator=(const PerftTable&) = delete;

    size_t buckets() const { return n_buckets_; }
    size_t bytes() const { return n_buckets_ * BUCKET_BYTES; }

    bool probe(Key key, uint64_t& count) const {
        key = weakened(key);
        const Bucket& b = bucket(key);
        for (const Entry& e : b.entries) {
            const uint64_t c = load(e.words[2]);
            if ((load(e.words[0]) ^ c) == key.k1 && (load(e.words[1]) ^ c) == key.k2) {
                count = c;
                return true;
            }
        }
        return false;
    }

    void store(Key key, uint64_t count) {
        key = weakened(key);
        Bucket& b = bucket(key);
        Entry* victim = &b.entries[0];
        uint64_t smallest = ~uint64_t(0);
        for (Entry& e : b.entries) {
            const uint64_t c = load(e.words[2]);
            if ((load(e.words[0]) ^ c) == key.k1 && (load(e.words[1]) ^ c) == key.k2) return;
            if (c < smallest) {
                smallest = c;
                victim = &e;
            }
        }
        save(victim->words[0], key.k1 ^ count);
        save(victim->words[1], key.k2 ^ count);
        save(victim->words[2], count);
    }

    // For the tests: keep only the bits of each key that `mask` has (a deliberately weak key),
    // and reach the raw words of an entry to forge torn ones.
    void weaken_keys_for_test(Key mask) { mask_ = mask; }
    struct Entry {
        uint64_t words[3];
    };
    Entry& entry_for_test(Key key, int way) { return bucket(weakened(key)).entries[way]; }

private:
    struct alignas(BUCKET_BYTES) Bucket {
        Entry entries[WAYS];
    };
    static_assert(sizeof(Bucket) == BUCKET_BYTES, "a bucket is one cache line");

    static uint64_t load(const uint64_t& w) { return __atomic_load_n(&w, __ATOMIC_RELAXED); }
    static void save(uint64_t& w, uint64_t v) { __atomic_store_n(&w, v, __ATOMIC_RELAXED); }

    // The bucket from the high half of k1 times the bucket count: any count of buckets works.
    Bucket& bucket(const Key& key) const {
        return buckets_[size_t((static_cast<unsigned __int128>(key.k1) * n_buckets_) >> 64)];
    }

    Key weakened(Key key) const { return {key.k1 & mask_.k1, key.k2 & mask_.k2}; }

    Bucket* buckets_;
    size_t n_buckets_;
    Key mask_{~uint64_t(0), ~uint64_t(0)};
};

// Bytes of memory the system can still give without swapping (MemAvailable), or of physical
// memory where that is not known.
uint64_t available_memory_bytes();

}  // namespace qvk::perft
