// Private to the server: the builtins' shared text buffers and helpers used by
// both builtin files; the client variables the server reads.
#pragma once

#include "server/server.h"

#include "vm/vm.h"

constexpr int PF_ARGTEXT_SIZE = 256;  // bytes of the joined argument text
constexpr int PF_TEMP_SIZE = 128;     // bytes of the temporary text and concatenation buffers

// The texts of arguments `first` to count - 1 joined without separator,
// truncated to 255 characters.
const char* PF_ArgumentText(int first);
// The temporary text buffer shared by the text results.
char* PF_TempBuffer();
// Returns a text held in an engine buffer as a string value.
void PF_ReturnText(const char* text);

// The routine of every row of the builtin table (vm/builtins.def), each
// defined in one of the three builtin files; SV_InstallBuiltins puts them at
// their numbers. A routine without a row has no declaration and fails the
// build (-Wmissing-declarations on those files); a row without a routine
// fails the link.
#define PR_BUILTIN(number, routine, ...) void routine();
#include "vm/builtins.def"
#undef PR_BUILTIN

// Forgets the setting the model substitution reads, found again at its next use.
void SV_ResetModelSubstitution();
// The model a program's model name stands for: while `gl_particle_fire` is on,
// the flame models become the fire models already precached. Otherwise `name`.
const char* SV_SubstituteModel(const char* name);

// Variables of a client in the same process that the server reads: the view
// roll of players and whether move angles travel as floats. SV_LinkClientVariables
// finds them at each level start; a dedicated server has none, and records
// holding their defaults stand in.
struct ClientVariableLinks {
    const Cvar* rollangle;  // cl_rollangle
    const Cvar* rollspeed;  // cl_rollspeed
    const Cvar* impaim;     // the renderer's impaim
};
extern ClientVariableLinks sv_client_variables;
void SV_LinkClientVariables();

// The shared movement code's view of an entity: its fields, the server's world
// (traces passing it, world contents, touches, ground entity, relinking) and
// the movement variables.
struct PM_Body;
struct PM_World;
struct PM_Settings;
PM_Body SV_MoverBody(Edict* e);
PM_World SV_MoverWorld(Edict* e);
PM_Settings SV_MoveSettings();
