// Level harness for server tests and benchmarks: starts the engine as a
// dedicated server does over an empty game directory, loads a compiled map and a
// compiled game program from memory, spawns the map's entities and runs physics
// frames with a fixed step, without clients.
#pragma once

#include "server/server.h"
#include "vm/vm.h"

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

std::vector<uint8_t> ReadFile(const std::string& path);
// Compiles game-language source (enhanced layout); empty with `error` set on failure.
std::vector<uint8_t> Compile(const std::string& source, std::string* error);

void Start(int memory_bytes = 64 << 20);  // the host's start-up of a dedicated server
void Stop();
// The game directory of the running start-up: files written there are found by
// the host's own commands (a level the real `changelevel` spawns, its game.dat).
std::string GameDir();
// A new level: loads the program and the map at `bsp_path` (named "maps/<base>.bsp"),
// spawns the map's entities and makes the level active.
void Load(const std::string& bsp_path, const std::vector<uint8_t>& program);
void RunFrames(int count, double step);

int FunctionIndex(const char* name);  // -1 when absent
float* Global(const char* name);      // the program global of that name, or null
Edict* SpawnBox(const float* origin, const float* mins, const float* maxs, int solid, int movetype);

}  // namespace harness
