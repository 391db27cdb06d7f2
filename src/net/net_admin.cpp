// Remote administration: the remote console over UDP (`rcon`, checked with a
// keyed hash of a one-time challenge, never the password itself), the local
// control socket (-control PATH, a Unix-domain socket of mode 0600), and the
// queue of console lines both hand to the host, which runs them and answers
// with their output.
//
// The remote console speaks connectionless text packets that begin with four
// 0xFF bytes, on the server's accept port:
//   client: "rconChallenge"
//   server: "rconChallengeResponse <32 hex digits>"
//   client: "rcon <challenge> <64 hex digits: crypto_auth of "<challenge> <command>"> <command>"
//   server: "print\n<output>" (as many packets as the output needs)
// The key is a BLAKE2b hash of rcon_password. A challenge is good for one
// answer from the address it was given to, for CHALLENGE_SECONDS; every
// address has a budget of packets and of wrong passwords.
#include "net/net_local.h"

#include "console/console.h"
#include "sys/sys.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Cvar rcon_password = {"rcon_password", ""};
Cvar rcon_address = {"rcon_address", ""};

char net_connected_host[NET_NAMELEN];

namespace {

constexpr int CHALLENGE_BYTES = 16;
constexpr int CHALLENGE_SLOTS = 64;
constexpr double CHALLENGE_SECONDS = 10.0;
constexpr int LIMIT_SLOTS = 128;
constexpr double LIMIT_BURST = 20;           // packets an address may send at once
constexpr double LIMIT_RATE = 10;            // and then per second
constexpr int LIMIT_FAILURES = 5;            // failed answers an address may give
constexpr double LIMIT_FAILURE_SECONDS = 60; // within this long before it is shut out
constexpr double LIMIT_BLOCK_SECONDS = 60;   // for this long
constexpr int QUEUE_SLOTS = 8;
constexpr int REPLY_CHUNK = 1200;            // output bytes per reply packet
constexpr double CLIENT_WAIT_SECONDS = 3.0;  // the rcon client waits this long for each step
constexpr int CONTROL_CONNECTIONS = 4;
constexpr int CONTROL_OUTPUT = 65536;

const uint8_t OOB[4] = {0xFF, 0xFF, 0xFF, 0xFF};

struct Challenge {
    bool live;
    NetAddress addr;
    int lan;
    char text[CHALLENGE_BYTES * 2 + 1];
    double issued;
};

struct Limit {
    bool used;
    NetAddress addr;   // the host; the port is not compared
    int lan;
    double tokens;
    double last;       // net_now of the last packet
    int failures;
    double first_failure;
    double blocked_until;
};

struct Queued {
    bool used;
    NetRemoteCommand command;
};

struct ControlConnection {
    int fd;                       // -1: free
    int generation;
    char input[NET_REMOTE_LINE];
    int input_length;
    bool discarding;              // the line being read was too long: dropped up to its end
    bool input_ended;             // the peer shut its side: closed once answered
    int pending;                  // lines queued and not yet answered
    char output[CONTROL_OUTPUT];
    int output_length;
};

struct RconClient {
    bool active;
    int stage;                    // 1 waiting for the challenge, 2 reading the output
    int socket;
    NetAddress server;
    double deadline;
    char line[NET_REMOTE_LINE];
    PollProcedure poll;
};

struct AdminState {
    Challenge challenges[CHALLENGE_SLOTS];
    Limit limits[LIMIT_SLOTS];
    Queued queue[QUEUE_SLOTS];
    int queue_head;
    int next_id;
    uint8_t key[crypto_auth_KEYBYTES];
    char key_source[256];         // the password the key was made from
    bool sodium_ready;
    int control_listen;           // -1: none
    char control_path[108];
    ControlConnection control[CONTROL_CONNECTIONS];
    RconClient client;
    uint8_t packet[NET_HEADERSIZE + NET_MAXDATAGRAM];  // received by the rcon client
    uint8_t out[NET_MAXDATAGRAM];                      // sent
};

AdminState admin = {.control_listen = -1};

bool SodiumReady() {
    if (!admin.sodium_ready) admin.sodium_ready = sodium_init() >= 0;
    return admin.sodium_ready;
}

// The key made from the password: the same on both sides, never sent.
const uint8_t* PasswordKey() {
    if (std::strcmp(admin.key_source, rcon_password.string) != 0) {
        Str_CopyBounded(admin.key_source, rcon_password.string, sizeof admin.key_source);
        static const char context[] = "vrenk remote console";
        crypto_generichash(admin.key, sizeof admin.key, reinterpret_cast<const uint8_t*>(rcon_password.string),
                           std::strlen(rcon_password.string), reinterpret_cast<const uint8_t*>(context),
                           sizeof context - 1);
    }
    return admin.key;
}

void Mac(const char* challenge, const char* command, char* out_hex) {
    char message[NET_REMOTE_LINE + CHALLENGE_BYTES * 2 + 2];
    int n = snprintf(message, sizeof message, "%s %s", challenge, command);
    uint8_t mac[crypto_auth_BYTES];
    crypto_auth(mac, reinterpret_cast<const uint8_t*>(message), static_cast<unsigned long long>(n), PasswordKey());
    sodium_bin2hex(out_hex, crypto_auth_BYTES * 2 + 1, mac, sizeof mac);
}

bool SameHost(int lan, const NetAddress& a, const NetAddress& b) {
    return lan_drivers[lan].addr_compare(&a, &b) >= 0;
}

void SendText(int lan, int socket, const NetAddress* to, const char* text, int length) {
    if (length > NET_MAXDATAGRAM - 4) length = NET_MAXDATAGRAM - 4;
    std::memcpy(admin.out, OOB, 4);
    std::memcpy(admin.out + 4, text, static_cast<size_t>(length));
    lan_drivers[lan].write(socket, admin.out, length + 4, to);
}

// The budget of the sending address: false when it has none left (or is shut out).
bool TakeToken(int lan, const NetAddress& from, Limit** out) {
    Limit* slot = nullptr;
    Limit* oldest = &admin.limits[0];
    for (Limit& l : admin.limits) {
        if (l.used && l.lan == lan && SameHost(lan, l.addr, from)) {
            slot = &l;
            break;
        }
        if (!l.used) oldest = &l;
        else if (oldest->used && l.last < oldest->last && l.blocked_until < net_now) oldest = &l;
    }
    if (!slot) {
        slot = oldest;
        *slot = {.used = true, .addr = from, .lan = lan, .tokens = LIMIT_BURST, .last = net_now};
    }
    *out = slot;
    slot->tokens += (net_now - slot->last) * LIMIT_RATE;
    if (slot->tokens > LIMIT_BURST) slot->tokens = LIMIT_BURST;
    slot->last = net_now;
    if (slot->blocked_until > net_now) return false;
    if (slot->tokens < 1) return false;
    slot->tokens -= 1;
    return true;
}

void NoteFailure(Limit* l, const char* address) {
    if (net_now - l->first_failure > LIMIT_FAILURE_SECONDS) {
        l->first_failure = net_now;
        l->failures = 0;
    }
    if (++l->failures >= LIMIT_FAILURES) {
        l->blocked_until = net_now + LIMIT_BLOCK_SECONDS;
        l->failures = 0;
        Con_Print("rcon: %s shut out for %d seconds after %d failed attempts\n", address,
                  static_cast<int>(LIMIT_BLOCK_SECONDS), LIMIT_FAILURES);
        Log_Event("rcon shut out %s after %d failed attempts", address, LIMIT_FAILURES);
    }
}

// A refused answer is logged; it counts as a failed attempt of its address only
// when `proven`: a wrong signature on a live challenge handed to that very
// address, which only a sender that received the challenge can give. Anything
// else may carry a forged source address and so counts against nobody (it still
// spends the address's packet budget).
void Refuse(Limit* l, const char* address, const char* why, bool proven = false) {
    Con_Print("rcon: refused from %s: %s\n", address, why);
    Log_Event("rcon refused from %s: %s", address, why);
    if (proven) NoteFailure(l, address);
}

bool Enqueue(const NetRemoteCommand& c) {
    for (int i = 0; i < QUEUE_SLOTS; ++i) {
        Queued& q = admin.queue[(admin.queue_head + i) % QUEUE_SLOTS];
        if (q.used) continue;
        q.used = true;
        q.command = c;
        q.command.id = ++admin.next_id;
        return true;
    }
    return false;
}

void IssueChallenge(int lan, int socket, const NetAddress& from) {
    Challenge* slot = &admin.challenges[0];
    for (Challenge& c : admin.challenges) {
        if (!c.live || net_now - c.issued > CHALLENGE_SECONDS) {
            slot = &c;
            break;
        }
        if (c.issued < slot->issued) slot = &c;
    }
    uint8_t random[CHALLENGE_BYTES];
    randombytes_buf(random, sizeof random);
    *slot = {.live = true, .addr = from, .lan = lan, .text = {}, .issued = net_now};
    sodium_bin2hex(slot->text, sizeof slot->text, random, sizeof random);
    char reply[64];
    int n = snprintf(reply, sizeof reply, "rconChallengeResponse %s", slot->text);
    SendText(lan, socket, &from, reply, n);
}

bool IsHex(const char* p, int n) {
    for (int i = 0; i < n; ++i) {
        char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Whether a command line names rcon_password: such a line carries a password, so
// it is never printed, logged or sent.
bool NamesPassword(const char* line) {
    static const char name[] = "rcon_password";
    for (const char* p = line; *p; ++p) {
        if (!Str_CompareNoCaseN(p, name, sizeof name - 1)) return true;
    }
    return false;
}

// "rcon <challenge> <mac> <command>": checked, then queued for the host.
void Answer(int lan, int socket, const NetAddress& from, const char* address, const char* text, int length,
            Limit* limit) {
    constexpr int C = CHALLENGE_BYTES * 2, M = crypto_auth_BYTES * 2;
    const char* p = text + 5;  // after "rcon "
    int rest = length - 5;
    if (rest < C + 1 + M + 2 || p[C] != ' ' || p[C + 1 + M] != ' ' || !IsHex(p, C) || !IsHex(p + C + 1, M)) {
        Refuse(limit, address, "malformed answer");
        return;
    }
    const char* command = p + C + M + 2;
    int command_length = rest - (C + M + 2);
    if (command_length >= NET_REMOTE_LINE) {
        Refuse(limit, address, "command too long");
        return;
    }
    for (int i = 0; i < command_length; ++i) {
        if (command[i] == 0 || command[i] == '\n' || command[i] == '\r') {
            Refuse(limit, address, "control bytes in the command");
            return;
        }
    }
    char challenge[C + 1];
    std::memcpy(challenge, p, C);
    challenge[C] = 0;
    Challenge* found = nullptr;
    for (Challenge& c : admin.challenges) {
        if (c.live && c.lan == lan && !std::strcmp(c.text, challenge) &&
            lan_drivers[lan].addr_compare(&c.addr, &from) == 0) {
            found = &c;
            break;
        }
    }
    if (!found) {
        Refuse(limit, address, "unknown or used challenge");
        return;
    }
    found->live = false;  // one answer per challenge, right or wrong
    if (net_now - found->issued > CHALLENGE_SECONDS) {
        Refuse(limit, address, "challenge expired");
        return;
    }
    NetRemoteCommand c = {};
    std::memcpy(c.line, command, static_cast<size_t>(command_length));
    c.line[command_length] = 0;
    char expected[M + 1];
    Mac(challenge, c.line, expected);
    if (sodium_memcmp(expected, p + C + 1, M) != 0) {
        Refuse(limit, address, "wrong password", true);
        return;
    }
    c.kind = NET_REMOTE_RCON;
    c.lan = lan;
    c.socket = socket;
    c.addr = from;
    Str_CopyBounded(c.from, address, sizeof c.from);
    const char* shown = NamesPassword(c.line) ? "(a line naming rcon_password, not shown)" : c.line;
    Con_Print("rcon from %s: %s\n", address, shown);
    Log_Event("rcon from %s: %s", address, shown);
    if (!Enqueue(c)) SendText(lan, socket, &from, "print\nrcon: the server is busy, try again\n", 41);
}

// ---- control socket ----

void CloseControl(ControlConnection& c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    ++c.generation;
    c.input_length = c.output_length = c.pending = 0;
    c.discarding = c.input_ended = false;
}

void AppendOutput(ControlConnection& c, const char* text, int length) {
    int room = CONTROL_OUTPUT - c.output_length;
    if (length > room) length = room;
    std::memcpy(c.output + c.output_length, text, static_cast<size_t>(length));
    c.output_length += length;
}

void FlushControl(ControlConnection& c) {
    while (c.fd >= 0 && c.output_length > 0) {
        ssize_t n = send(c.fd, c.output, static_cast<size_t>(c.output_length), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            CloseControl(c);
            return;
        }
        std::memmove(c.output, c.output + n, static_cast<size_t>(c.output_length - n));
        c.output_length -= static_cast<int>(n);
    }
}

void ControlLine(ControlConnection& c, int index) {
    c.input[c.input_length] = 0;
    int length = c.input_length;
    c.input_length = 0;
    if (length > 0 && c.input[length - 1] == '\r') c.input[--length] = 0;
    if (length == 0) return;
    NetRemoteCommand command = {};
    command.kind = NET_REMOTE_CONTROL;
    command.connection = index;
    command.generation = c.generation;
    Str_CopyBounded(command.line, c.input, sizeof command.line);
    Str_CopyBounded(command.from, "control socket", sizeof command.from);
    if (Enqueue(command)) {
        ++c.pending;
    } else {
        static const char busy[] = "busy: too many lines waiting, this one was dropped\n";
        AppendOutput(c, busy, sizeof busy - 1);
    }
}

void ReadControl(ControlConnection& c, int index) {
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            c.input_ended = true;
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) CloseControl(c);
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            char ch = buffer[i];
            if (ch == '\n') {
                if (c.discarding) c.discarding = false;
                else ControlLine(c, index);
                continue;
            }
            if (c.discarding) continue;
            if (c.input_length >= NET_REMOTE_LINE - 1) {
                static const char cut[] = "line too long (at most 1023 bytes): dropped\n";
                AppendOutput(c, cut, sizeof cut - 1);
                Con_Print("control socket: a line over %d bytes was dropped\n", NET_REMOTE_LINE - 1);
                c.input_length = 0;
                c.discarding = true;
                continue;
            }
            c.input[c.input_length++] = ch == 0 ? ' ' : ch;
        }
        if (c.pending >= QUEUE_SLOTS) return;  // the rest waits in the socket
    }
}

// ---- rcon client ----

void EndClient(const char* message) {
    if (message) Con_Print("%s", message);
    if (admin.client.socket >= 0) lan_drivers[LAN_DRIVER_UDP].close_socket(admin.client.socket);
    admin.client.socket = -1;
    admin.client.active = false;
}

// Peer text on the console loses its control bytes (line ends stay).
void PrintPeerOutput(const char* text, int length) {
    char clean[REPLY_CHUNK + 1];
    int n = 0;
    for (int i = 0; i < length && n < REPLY_CHUNK; ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch < 32 && ch != '\n') continue;
        clean[n++] = static_cast<char>(ch);
    }
    clean[n] = 0;
    Con_Print("%s", clean);
}

void ClientPoll(void*) {
    RconClient& rc = admin.client;
    if (!rc.active) return;
    const LanDriver& udp = lan_drivers[LAN_DRIVER_UDP];
    for (int i = 0; i < 64; ++i) {
        NetAddress from;
        int n = udp.read(rc.socket, admin.packet, sizeof admin.packet - 1, &from);
        if (n <= 0) break;
        if (udp.addr_compare(&from, &rc.server) != 0 || n < 4 || std::memcmp(admin.packet, OOB, 4) != 0) continue;
        admin.packet[n] = 0;
        const char* text = reinterpret_cast<const char*>(admin.packet + 4);
        int length = n - 4;
        constexpr int C = CHALLENGE_BYTES * 2;
        if (rc.stage == 1 && length == 22 + C && !std::strncmp(text, "rconChallengeResponse ", 22) &&
            IsHex(text + 22, C)) {
            char challenge[C + 1];
            std::memcpy(challenge, text + 22, C);
            challenge[C] = 0;
            char mac[crypto_auth_BYTES * 2 + 1];
            Mac(challenge, rc.line, mac);
            char answer[NET_REMOTE_LINE + 128];
            int m = snprintf(answer, sizeof answer, "rcon %s %s %s", challenge, mac, rc.line);
            SendText(LAN_DRIVER_UDP, rc.socket, &rc.server, answer, m);
            rc.stage = 2;
            rc.deadline = net_now + CLIENT_WAIT_SECONDS;
        } else if (rc.stage == 2 && length >= 6 && !std::strncmp(text, "print\n", 6)) {
            PrintPeerOutput(text + 6, length - 6);
            rc.deadline = net_now + 0.5;  // more of the output may follow
        }
    }
    if (net_now > rc.deadline) {
        EndClient(rc.stage == 1 ? "rcon: no answer from the server\n" : nullptr);
        return;
    }
    NET_SchedulePoll(&rc.poll, 0.02);
}

void Rcon_f() {
    if (Cmd_ArgCount() < 2) {
        Con_Print("rcon <command line> : runs a command on the server named by rcon_address (else the one connected to)\n");
        return;
    }
    if (!rcon_password.string[0]) {
        Con_Print("rcon: set rcon_password first\n");
        return;
    }
    if (!lan_drivers[LAN_DRIVER_UDP].initialized || !SodiumReady()) {
        Con_Print("rcon: UDP is not available\n");
        return;
    }
    const char* target = rcon_address.string[0] ? rcon_address.string : nullptr;
    if (!target) {
        bool connected = false;
        for (vsocket* s = NET_ActiveSockets(); s; s = s->next) connected |= s->driver == NET_DRIVER_DATAGRAM;
        if (connected && net_connected_host[0]) target = net_connected_host;
    }
    if (!target) {
        Con_Print("rcon: not connected to a network server; set rcon_address\n");
        return;
    }
    const char* line = Cmd_ArgsRest();
    if (Str_Length(line) >= NET_REMOTE_LINE) {
        Con_Print("rcon: the command is too long\n");
        return;
    }
    if (NamesPassword(line)) {
        // The command travels signed but readable: a new password would cross the network in the clear.
        Con_Print("rcon: rcon_password is not sent over the network; change it on the server itself\n");
        return;
    }
    const LanDriver& udp = lan_drivers[LAN_DRIVER_UDP];
    NetAddress server;
    if (udp.get_addr_from_name(target, &server) == -1) {
        Con_Print("rcon: cannot find %s\n", target);
        return;
    }
    if (admin.client.active) EndClient("rcon: the previous command's output is no longer awaited\n");
    RconClient& rc = admin.client;
    rc.socket = udp.open_socket(0);
    if (rc.socket == -1) {
        Con_Print("rcon: no socket\n");
        return;
    }
    rc.active = true;
    rc.stage = 1;
    rc.server = server;
    rc.deadline = NET_Clock() + CLIENT_WAIT_SECONDS;
    Str_CopyBounded(rc.line, line, sizeof rc.line);
    SendText(LAN_DRIVER_UDP, rc.socket, &server, "rconChallenge", 13);
    rc.poll = {nullptr, 0, ClientPoll, nullptr};
    NET_SchedulePoll(&rc.poll, 0.02);
}

}  // namespace

// ============================================================================
// Server side
// ============================================================================

void NET_AdminStart() {
    Cvar_RegisterVariable(&rcon_password);
    Cvar_RegisterVariable(&rcon_address);
    Cmd_AddCommand("rcon", Rcon_f);
    NET_MasterStart();
    NET_MetricsStart();
    admin.client.socket = -1;
    for (ControlConnection& c : admin.control) c.fd = -1;
}

bool NET_OutOfBand(int lan, int socket, const NetAddress& from, const uint8_t* data, int length) {
    if (length < 4 || std::memcmp(data, OOB, 4) != 0) return false;
    const char* text = reinterpret_cast<const char*>(data + 4);
    int n = length - 4;
    bool challenge = n == 13 && !std::memcmp(text, "rconChallenge", 13);
    bool answer = n > 5 && !std::memcmp(text, "rcon ", 5);
    if (!challenge && !answer) return NET_MasterPacket(lan, socket, from, text, n);
    if (!rcon_password.string[0] || !SodiumReady()) return true;  // the remote console is off: no answer
    char address[NET_NAMELEN];
    Str_CopyBounded(address, lan_drivers[lan].addr_to_string(&from), sizeof address);
    Limit* limit = nullptr;
    if (!TakeToken(lan, from, &limit)) return true;
    if (challenge) IssueChallenge(lan, socket, from);
    else Answer(lan, socket, from, address, text, n, limit);
    return true;
}

bool NET_AddressBudget(int lan, const NetAddress& from) {
    Limit* limit = nullptr;
    return TakeToken(lan, from, &limit);
}

bool NET_TakeRemoteCommand(NetRemoteCommand* out) {
    for (int i = 0; i < QUEUE_SLOTS; ++i) {
        Queued& q = admin.queue[(admin.queue_head + i) % QUEUE_SLOTS];
        if (!q.used) continue;
        // The oldest first: the ids grow as lines are queued.
        Queued* best = &q;
        for (Queued& other : admin.queue) {
            if (other.used && other.command.id < best->command.id) best = &other;
        }
        *out = best->command;
        best->used = false;
        return true;
    }
    return false;
}

void NET_AnswerRemoteCommand(const NetRemoteCommand& c, const char* text, int length) {
    if (c.kind == NET_REMOTE_RCON) {
        if (!lan_drivers[c.lan].initialized) return;
        char packet[REPLY_CHUNK + 8];
        int at = 0;
        do {
            int piece = length - at > REPLY_CHUNK ? REPLY_CHUNK : length - at;
            std::memcpy(packet, "print\n", 6);
            std::memcpy(packet + 6, text + at, static_cast<size_t>(piece));
            SendText(c.lan, c.socket, &c.addr, packet, piece + 6);
            at += piece;
        } while (at < length);
        return;
    }
    if (c.connection < 0 || c.connection >= CONTROL_CONNECTIONS) return;
    ControlConnection& conn = admin.control[c.connection];
    if (conn.fd < 0 || conn.generation != c.generation) return;
    AppendOutput(conn, text, length);
    if (conn.pending > 0) --conn.pending;
    FlushControl(conn);
}

bool NET_ControlOpen(const char* path) {
    if (admin.control_listen >= 0) return true;
    if (Str_Length(path) >= static_cast<int>(sizeof admin.control_path)) {
        Con_Print("-control: the path %s is too long for a socket\n", path);
        return false;
    }
    // A socket left by an earlier run is replaced; anything else at the path is not.
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            Con_Print("-control: %s exists and is not a socket\n", path);
            return false;
        }
        unlink(path);
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    Str_CopyBounded(a.sun_path, path, sizeof a.sun_path);
    // Created with no access for others from the first moment, then 0600.
    mode_t old_mask = umask(0177);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    umask(old_mask);
    if (bound != 0 || chmod(path, 0600) != 0 || listen(fd, 4) != 0) {
        Con_Print("-control: cannot open %s: %s\n", path, strerror(errno));
        close(fd);
        return false;
    }
    admin.control_listen = fd;
    Str_CopyBounded(admin.control_path, path, sizeof admin.control_path);
    Con_Print("Control socket %s\n", path);
    return true;
}

void NET_AdminFrame() {
    NET_MasterFrame();
    NET_MetricsFrame();
    if (admin.control_listen < 0) return;
    for (;;) {
        int fd = accept(admin.control_listen, nullptr, nullptr);
        if (fd < 0) break;
        ControlConnection* slot = nullptr;
        for (ControlConnection& c : admin.control) {
            if (c.fd < 0) {
                slot = &c;
                break;
            }
        }
        if (!slot) {
            static const char full[] = "busy: too many control connections\n";
            ssize_t ignored = send(fd, full, sizeof full - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)ignored;
            close(fd);
            continue;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        CloseControl(*slot);  // a new generation: answers owed to an earlier peer are dropped
        slot->fd = fd;
    }
    for (int i = 0; i < CONTROL_CONNECTIONS; ++i) {
        ControlConnection& c = admin.control[i];
        if (c.fd < 0) continue;
        if (!c.input_ended) ReadControl(c, i);
        FlushControl(c);
        // A peer that said all it had is let go once its lines are answered.
        if (c.fd >= 0 && c.input_ended && c.pending == 0 && c.output_length == 0) CloseControl(c);
    }
}

void NET_AdminStop() {
    NET_MetricsStop();
    for (ControlConnection& c : admin.control) {
        FlushControl(c);
        CloseControl(c);
    }
    if (admin.control_listen >= 0) {
        close(admin.control_listen);
        unlink(admin.control_path);
        admin.control_listen = -1;
    }
    if (admin.client.active) EndClient(nullptr);
    for (Queued& q : admin.queue) q.used = false;
}
