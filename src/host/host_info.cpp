// The words that start nothing: `--help` prints the command line's usage and
// `--version` the project's version, both on standard output, before the
// memory, the file system or a window is touched.
#include "host/host.h"

#include <cstdio>
#include <cstring>

#include "vrenk_version.h"

namespace {

const char* kHostUsage =
    "usage: vrenk [-dedicated [N] | -window | -headless] [-basedir DIR] [-game MOD] [options] [+command ...]\n"
    "       vrenk --help | --version\n"
    "  -dedicated [N]   a dedicated server for N players, commands on standard input\n"
    "  -window          the client in a window (the default where there is a display)\n"
    "  -headless        the client without window, GL or sound output\n"
    "  -width W -height H   the window's size\n"
    "  -basedir DIR     the folder that holds the game directories (zk1, mods)\n"
    "  -game MOD        the game directory MOD on top of zk1\n"
    "  -port N          the UDP port (default 26000)\n"
    "  -condebug        the console text also goes to vconsole.log\n"
    "  -nosound, -nocdaudio   no sound, no music\n"
    "  +command ...     console commands run after the start-up scripts, e.g. +map dm1\n"
    "Settings, saves, demos and screenshots go into the game directory, or, when it\n"
    "cannot be written (an install), into $XDG_CONFIG_HOME/vrenk/GAME (settings) and\n"
    "$XDG_DATA_HOME/vrenk/GAME (the rest, searched first). See vrenk(6).\n";

}  // namespace

const char* Host_VersionText() { return VRENK_VERSION_TEXT; }

bool Host_AnswerInfoWords(int argc, char** argv, FILE* out) {
    // Words after the first +command belong to console commands.
    for (int i = 1; i < argc && argv[i][0] != '+'; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHostUsage, out);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(out, "vrenk %s\n", VRENK_VERSION_TEXT);
            return true;
        }
    }
    return false;
}
