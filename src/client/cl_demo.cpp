// Demos: recording every server block the client receives (with the view angles
// at that moment) into a .dem file of the game directory, playing one back through
// the same reader the network uses (CL_GetMessage), time demos, and the demo loop.
// A demo file is outside input: every length is checked before it is used.
#include "client/client.h"

#include "console/console.h"
#include "sys/sys.h"
#include "net/net.h"
#include "platform/platform.h"
#include "common/protocol.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int DEMO_HEADER_LIMIT = 16;  // bytes of the first line (the CD track) read at most
constexpr int DEMO_TRACK_DIGITS = 8;   // digits of the track kept

struct DemoState {
    long remaining;  // bytes of the played file left (an entry of a pack ends early)
};

DemoState demo;

// Reads exactly `count` bytes of the played demo; false at its end.
bool ReadDemo(void* out, int count) {
    if (count < 0 || count > demo.remaining) return false;
    if (count == 0) return true;
    if (fread(out, 1, static_cast<size_t>(count), cls.demofile) != static_cast<size_t>(count)) return false;
    demo.remaining -= count;
    return true;
}

// Appends one record (length, view angles, bytes) to the recording and flushes it.
void WriteRecord(const uint8_t* data, int length) {
    if (!cls.demorecording || !cls.demofile) return;
    int32_t len = LE_Long(length);
    fwrite(&len, 4, 1, cls.demofile);
    for (int i = 0; i < 3; ++i) {
        float f = LE_Float(cl.viewangles[i]);
        fwrite(&f, 4, 1, cls.demofile);
    }
    if (length > 0) fwrite(data, 1, static_cast<size_t>(length), cls.demofile);
    fflush(cls.demofile);
    if (ferror(cls.demofile)) {
        Con_Print("ERROR: couldn't write the demo; recording stopped.\n");
        FILE* f = cls.demofile;
        cls.demofile = nullptr;
        cls.demorecording = false;
        fclose(f);
    }
}

// The next record of the played demo into net_received. 1 with a block, 0 when
// none is due yet or the demo ended (playback then stops).
int ReadDemoBlock() {
    if (cls.signon == 4) {
        if (cls.timedemo) {
            // As fast as the frames run, one block per frame.
            if (host_frames == cls.td_lastframe) return 0;
            cls.td_lastframe = host_frames;
            if (host_frames == cls.td_startframe + 1) cls.td_starttime = host_realtime;
        } else if (cl.time <= cl.mtime[0]) {
            return 0;  // the client has not caught up with the last block yet
        }
    }

    int32_t length;
    float angles[3];
    if (!ReadDemo(&length, 4) || !ReadDemo(angles, sizeof angles)) {
        CL_EndPlayback();
        return 0;
    }
    length = LE_Long(length);
    Vec_Copy(cl.mviewangles[0], cl.mviewangles[1]);
    for (int i = 0; i < 3; ++i) {
        float a = LE_Float(angles[i]);
        cl.mviewangles[0][i] = std::isfinite(a) ? a : 0;
    }
    // A length the file cannot mean ends the playback, not the program.
    if (length > MAX_MSGLEN || length > net_received.capacity) Host_Error("Demo message > MAX_MSGLEN");
    if (length < 0) Host_Error("Demo message with a negative length");
    if (!ReadDemo(net_received.data, length)) {
        CL_EndPlayback();
        return 0;
    }
    net_received.length = length;
    return 1;
}

// Reads the first line: the forced CD track. False when it is not a number line.
bool ReadDemoHeader(int* track) {
    int value = 0;
    int digits = 0;
    bool negative = false;
    for (int i = 0; i < DEMO_HEADER_LIMIT; ++i) {
        char c;
        if (!ReadDemo(&c, 1)) return false;
        if (c == '\n') {
            *track = negative ? -value : value;
            return true;
        }
        if (c == '-') {
            negative = true;
        } else if (c >= '0' && c <= '9') {
            if (digits++ < DEMO_TRACK_DIGITS) value = value * 10 + (c - '0');
        } else if (c != '\r') {
            return false;
        }
    }
    return false;
}

// Starts playing `arg` (".dem" added when it has no extension). False when it could not be opened.
bool StartPlayback(const char* arg) {
    CL_LeaveServer();
    char name[MAX_OSPATH];
    Str_CopyBounded(name, arg, sizeof name - 4);
    Path_DefaultExtension(name, sizeof name, ".dem");
    Con_Print("Playing demo from %s.\n", name);
    FILE* file = nullptr;
    int length = FS_OpenStream(name, &file);
    if (length < 0 || !file) {
        Con_Print("ERROR: couldn't open.\n");
        cls.demonum = -1;
        return false;
    }
    cls.demofile = file;
    demo.remaining = length;
    cls.demoplayback = true;
    cls.state = ca_connected;
    int track = -1;
    if (!ReadDemoHeader(&track)) {
        Con_Print("ERROR: %s is not a demo.\n", name);
        CL_EndPlayback();
        cls.demonum = -1;
        return false;
    }
    cls.forcetrack = track;
    return true;
}

void EndTimeDemo() {
    cls.timedemo = false;
    int frames = host_frames - cls.td_startframe - 1;
    double seconds = host_realtime - cls.td_starttime;
    if (seconds == 0) seconds = 1;
    Con_Print("%i frames %5.7f seconds %5.7f fps\n", frames, seconds, frames / seconds);
}

// The demo commands are the player's own: a server's command text cannot reach them.
bool FromConsole() { return cmd_origin == CMD_ORIGIN_COMMAND; }

void CL_Record_f() {
    if (!FromConsole()) return;
    int c = Cmd_ArgCount();
    if (c < 2 || c > 4) {
        Con_Print("record <demoname> [<map> [cd track]]\n");
        return;
    }
    if (strstr(Cmd_Arg(1), "..")) {
        Con_Print("Relative pathnames are not allowed.\n");
        return;
    }
    if (c == 2 && cls.state == ca_connected) {
        Con_Print("Can not record - already connected to server\nClient demo recording must be started before "
                  "connecting\n");
        return;
    }
    int track = -1;
    if (c == 4) {
        track = Str_ToInt(Cmd_Arg(3));
        Con_Print("Forcing CD track to %i\n", track);
    }
    char name[MAX_OSPATH];
    Str_CopyBounded(name, Cmd_Arg(1), sizeof name - 4);
    if (!FS_CheckName(name, true)) return;
    if (cls.demorecording) CL_StopRecording();
    // The map starts first, so the recording holds its signon from the first message.
    if (c > 2) Cmd_ExecuteLine(Str_Format("map %s", Cmd_Arg(2)), CMD_ORIGIN_COMMAND);
    Path_DefaultExtension(name, sizeof name, ".dem");
    Con_Print("recording to %s/%s.\n", fs_gamedir, name);
    // Written in place, record by record, so that a session that ends without
    // `stop` (even a crash) leaves a playable demo; a new recording replaces the old.
    FILE* file = nullptr;
    char path[MAX_OSPATH];
    if (FS_CheckName(name, true) &&
        snprintf(path, sizeof path, "%s/%s", fs_gamedir, name) < static_cast<int>(sizeof path)) {
        Plat_Remove(path);
        file = FS_OpenAppend(name);
    }
    if (!file) {
        Con_Print("ERROR: couldn't open.\n");
        return;
    }
    cls.demofile = file;
    cls.forcetrack = track;
    fprintf(file, "%i\n", track);
    fflush(file);
    cls.demorecording = true;
}

void CL_Stop_f() {
    if (!FromConsole()) return;
    if (!cls.demorecording) {
        Con_Print("Not recording a demo.\n");
        return;
    }
    CL_StopRecording();
}

void CL_PlayDemo_f() {
    if (!FromConsole()) return;
    if (Cmd_ArgCount() != 2) {
        Con_Print("playdemo <demoname> : plays a demo\n");
        return;
    }
    StartPlayback(Cmd_Arg(1));
}

void CL_TimeDemo_f() {
    if (!FromConsole()) return;
    if (Cmd_ArgCount() != 2) {
        Con_Print("timedemo <demoname> : gets demo speeds\n");
        return;
    }
    if (!StartPlayback(Cmd_Arg(1))) return;
    cls.timedemo = true;
    cls.td_startframe = host_frames;
    cls.td_lastframe = -1;
}

}  // namespace

void CL_AddDemoCommands() {
    demo = {};
    Cmd_AddCommand("record", CL_Record_f);
    Cmd_AddCommand("stop", CL_Stop_f);
    Cmd_AddCommand("playdemo", CL_PlayDemo_f);
    Cmd_AddCommand("timedemo", CL_TimeDemo_f);
}

int CL_GetMessage() {
    if (cls.demoplayback) return ReadDemoBlock();
    int r;
    for (;;) {
        r = NET_GetMessage(cls.netcon);
        if (r != 1 && r != 2) return r;
        // A lone nop is the server's keepalive while this client loads.
        if (net_received.length == 1 && net_received.data[0] == svc_nop) {
            Con_Print("<-- server to client keepalive\n");
            continue;
        }
        break;
    }
    if (cls.demorecording) CL_RecordDemoBlock();
    return r;
}

void CL_RecordDemoBlock() { WriteRecord(net_received.data, net_received.length); }

void CL_StopRecording() {
    if (!cls.demorecording) return;
    const uint8_t disconnect = svc_disconnect;
    WriteRecord(&disconnect, 1);
    if (!cls.demorecording) return;  // the write failed and closed the file
    FILE* f = cls.demofile;
    cls.demofile = nullptr;
    cls.demorecording = false;
    Plat_SyncFile(f);
    fclose(f);
    Con_Print("Completed demo\n");
}

void CL_EndPlayback() {
    if (!cls.demoplayback) return;
    if (cls.demofile) fclose(cls.demofile);
    cls.demofile = nullptr;
    demo.remaining = 0;
    cls.demoplayback = false;
    cls.state = ca_disconnected;
    if (cls.timedemo) EndTimeDemo();
}

void CL_PlayNextDemo() {
    if (cls.demonum == -1) return;
    SCR_ShowLoadingPlaque();
    if (cls.demonum < 0 || cls.demonum >= CL_MAX_DEMOS || !cls.demos[cls.demonum][0]) {
        cls.demonum = 0;
        if (!cls.demos[0][0]) {
            Con_Print("No demos listed with startdemos\n");
            cls.demonum = -1;
            return;
        }
    }
    Cbuf_PrependText(Str_Format("playdemo %s\n", cls.demos[cls.demonum]));
    ++cls.demonum;
}
