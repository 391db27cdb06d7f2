// Copies of the game directory the build assembled, for tests that play on it.
// Only the files the build ships are copied: the same directory is where
// scripts/run.sh plays, so it may also hold a player's config.cfg, logs, demos
// and screenshots, which would change what a test sees.
#pragma once

#include <filesystem>

namespace game_files {

inline constexpr const char* kShipped[] = {"pak0.pak", "game.dat", "maps", "vrenk.rc", "default.cfg", "scripts", "zones"};

// Makes `to` (created when missing) a game directory holding the shipped files of `from`.
inline void CopyShipped(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    for (const char* name : kShipped) {
        std::filesystem::copy(from / name, to / name, std::filesystem::copy_options::recursive);
    }
}

}  // namespace game_files
