#pragma once
// Open-addressing hash index that stores only 32-bit slot numbers of records kept elsewhere.
// Keys are recomputed from the records through a caller-supplied function, so the table costs
// 4 bytes per cell instead of a full key/value pair. Linear probing, backward-shift deletion
// (no tombstones), power-of-two capacity kept at most 5/8 full.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nodeweave {

inline std::uint64_t mix_hash(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

class IndexTable {
public:
    static constexpr std::uint32_t empty = 0xffffffffu;

    // Slot whose key equals `key`, or `empty`.
    template <class KeyOf>
    std::uint32_t find(std::uint64_t key, KeyOf key_of) const {
        if (cells_.empty()) return empty;
        for (std::size_t i = home(key);; i = (i + 1) & mask_) {
            const std::uint32_t slot = cells_[i];
            if (slot == empty) return empty;
            if (key_of(slot) == key) return slot;
        }
    }

    // `key` must be absent. Allocates only when the table grows; after reserve(size() + k)
    // the next k inserts allocate nothing and cannot throw.
    template <class KeyOf>
    void insert(std::uint64_t key, std::uint32_t slot, KeyOf key_of) {
        if ((size_ + 1) * 8 > cells_.size() * 5) grow(key_of);
        std::size_t i = home(key);
        while (cells_[i] != empty) i = (i + 1) & mask_;
        cells_[i] = slot;
        ++size_;
    }

    // `key` must be present.
    template <class KeyOf>
    void erase(std::uint64_t key, KeyOf key_of) {
        std::size_t i = home(key);
        while (key_of(cells_[i]) != key) i = (i + 1) & mask_;
        for (std::size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
            const std::uint32_t slot = cells_[j];
            if (slot == empty) break;
            const std::size_t h = home(key_of(slot));
            // Move the entry back into the hole unless its home lies cyclically in (i, j].
            if (((j - h) & mask_) >= ((j - i) & mask_)) {
                cells_[i] = slot;
                i = j;
            }
        }
        cells_[i] = empty;
        --size_;
    }

    // Removes every entry whose slot `drop` accepts, in one pass over the table: cheaper than
    // erase() per entry when many go. `drop` is asked about `empty` too (to spare a branch per
    // cell); that answer is ignored. Allocates nothing.
    template <class KeyOf, class Drop>
    void erase_if(KeyOf key_of, Drop drop) {
        if (size_ == 0) return;
        // Start after an empty cell (the table is never full), so that no run of full cells
        // wraps around the start of the pass. An entry that follows a removed one in its run
        // may have lost the path from its home: it is inserted again, at or before its cell.
        std::size_t start = 0;
        while (cells_[start] != empty) ++start;
        std::uint32_t* const cells = cells_.data();
        const std::size_t mask = mask_;
        std::size_t removed = 0;
        std::uint32_t hole_behind = 0;
        // Full and empty cells alternate at random: a branch on either would be mispredicted
        // half the time, so the common work is arithmetic and only an entry to insert again
        // takes a branch.
        auto visit = [&](std::size_t i) {
            const std::uint32_t slot = cells[i];
            const std::uint32_t full = slot != empty;
            const std::uint32_t gone = full & std::uint32_t(drop(slot));
            cells[i] = slot | (0u - gone);  // empty when gone
            removed += gone;
            if (__builtin_expect(full & (gone ^ 1u) & hole_behind, 0)) {
                cells[i] = empty;
                std::size_t j = mix_hash(key_of(slot)) & mask;
                while (cells[j] != empty) j = (j + 1) & mask;
                cells[j] = slot;
            }
            hole_behind = full & (hole_behind | gone);
        };
        for (std::size_t i = start + 1; i < cells_.size(); ++i) visit(i);
        for (std::size_t i = 0; i <= start; ++i) visit(i);
        size_ -= removed;
    }

    // Makes room for `count` entries without further growth. Strong guarantee: on failure
    // the index is unchanged.
    template <class KeyOf>
    void reserve(std::size_t count, KeyOf key_of) {
        std::size_t capacity = cells_.empty() ? 16 : cells_.size();
        while (count * 8 > capacity * 5) capacity *= 2;
        if (capacity > cells_.size()) grow(key_of, capacity);  // at once: a bulk add reserves millions
    }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return cells_.size(); }
    // Removes every entry and gives the cells back.
    void clear() noexcept {
        std::vector<std::uint32_t>().swap(cells_);
        size_ = 0;
        mask_ = 0;
    }

    // Asks the processor to fetch the home cell of `key`: bulk inserts call it a few keys
    // ahead, so that the random accesses into a large table overlap.
    void prefetch(std::uint64_t key) const {
        if (!cells_.empty()) __builtin_prefetch(&cells_[home(key)], 1);
    }

private:
    std::size_t home(std::uint64_t key) const { return mix_hash(key) & mask_; }

    // The bigger table (of a power of two cells) is allocated and filled before it replaces
    // the old one, so a failed allocation leaves the index as it was.
    template <class KeyOf>
    void grow(KeyOf key_of, std::size_t capacity = 0) {
        if (capacity == 0) capacity = cells_.empty() ? 16 : cells_.size() * 2;
        std::vector<std::uint32_t> cells(capacity, empty);
        const std::size_t mask = capacity - 1;
        for (const std::uint32_t slot : cells_) {
            if (slot == empty) continue;
            std::size_t i = mix_hash(key_of(slot)) & mask;
            while (cells[i] != empty) i = (i + 1) & mask;
            cells[i] = slot;
        }
        cells_.swap(cells);
        mask_ = mask;
    }

    std::vector<std::uint32_t> cells_;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
};

}  // namespace nodeweave
