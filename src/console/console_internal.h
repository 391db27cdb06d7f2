// Private links between the console's three files: the command list and the
// variable list check each other's names, and the three prefix listings share
// one column layout.
#pragma once

#include "console/console.h"

// Lines one Cbuf_Run executes before the rest waits for the next frame; keeps a
// self-expanding alias from freezing the frame.
constexpr int CBUF_LINES_PER_RUN = 10000;

// Empties the variable list (Cmd_Startup calls it: a fresh console has no variables).
void Cvar_ResetList();

// Prints, in the completion listing's columns, every name produced by `next`
// that starts with `partial`. `next(nullptr)` gives the first entry's name
// holder, `next(holder)` the one after it; `name_of` reads a holder's name.
using ListNextFn = const void* (*)(const void* holder);
using ListNameFn = const char* (*)(const void* holder);
void Cmd_PrintColumns(const char* partial, ListNextFn next, ListNameFn name_of);

// The console's own text width in characters, as the column listing uses it.
int Con_ListWidth();

// Makes the console the print sink (its text, log and hook); Cmd_Startup,
// Con_Start and Con_SetPrintHook call it.
void Con_UseSink();

// Whether the line executing is text a live server sent (a demo's is not): its
// changes to the player's settings and bindings last for the connection only.
bool Cmd_LiveServerLine();
// Put back the player's own settings and bindings that live server lines
// changed, and forget what was saved (Con_RestorePlayerSettings runs both).
void Cvar_RestorePlayerSettings();
void Key_RestorePlayerBindings();

// Appends a line to vconsole.log while -condebug is on (opening it as printing does).
void Con_AppendToDebugLog(const char* line);
