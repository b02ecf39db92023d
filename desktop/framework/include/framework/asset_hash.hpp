// asset_hash.hpp — the perfect hash shared by the asset generator and the lookup at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace framework {

// FNV-1a over the path, started from `seed`; the generator searches for a seed without collisions.
constexpr std::size_t asset_slot(std::string_view path, std::uint64_t seed, std::size_t slot_count) {
    std::uint64_t hash = 14695981039346656037ULL ^ seed;
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return slot_count == 0 ? 0 : static_cast<std::size_t>(hash % slot_count);
}

}  // namespace framework
