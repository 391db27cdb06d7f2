// Remote administration of a real dedicated server: the remote console over
// UDP (answered by the engine's own `rcon` client, and by hand-made packets
// for replays, floods and oversized ones) and the control socket (socat and
// vrenk-ctl).
#include "engine/process.h"
#include "support/game_files.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// (A word of the command line is cut at a "-" in it, so none here.)
const std::string kPassword = "CorrectHorse7731";

// A UDP socket bound to a loopback address of its choice.
class Udp {
public:
    explicit Udp(const char* ip) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        timeval tv = {0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Udp() { close(fd_); }
    void Send(int port, const std::string& text) const {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        std::string packet = "\xff\xff\xff\xff" + text;
        sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The text of the next packet (after its four 0xFF bytes), "" after `seconds`.
    std::string Receive(double seconds = 2) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        char buffer[70000];
        while (std::chrono::steady_clock::now() < deadline) {
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n >= 4) return std::string(buffer + 4, static_cast<size_t>(n - 4));
        }
        return "";
    }
    // Everything that arrives within `seconds`.
    std::string ReceiveAll(double seconds) const {
        std::string all;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) all += Receive(0.1);
        return all;
    }

private:
    int fd_ = -1;
};

std::string Answer(const std::string& challenge, const std::string& command, const std::string& password) {
    uint8_t key[crypto_auth_KEYBYTES];
    static const char context[] = "vrenk remote console";
    crypto_generichash(key, sizeof key, reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                       reinterpret_cast<const uint8_t*>(context), sizeof context - 1);
    std::string message = challenge + " " + command;
    uint8_t mac[crypto_auth_BYTES];
    crypto_auth(mac, reinterpret_cast<const uint8_t*>(message.data()), message.size(), key);
    char hex[crypto_auth_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return "rcon " + challenge + " " + hex + " " + command;
}

// The challenge the server hands to `udp`, "" when none comes.
std::string GetChallenge(const Udp& udp, int port, double seconds = 2) {
    udp.Send(port, "rconChallenge");
    std::string reply = udp.Receive(seconds);
    const std::string head = "rconChallengeResponse ";
    if (reply.compare(0, head.size(), head) != 0) return "";
    return reply.substr(head.size());
}

// A relay between the engine's rcon client and the server that keeps every
// byte that passes: the capture of the traffic.
class Relay {
public:
    Relay(int listen_port, int server_port) : server_port_(server_port) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(listen_port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        up_ = socket(AF_INET, SOCK_DGRAM, 0);
        timeval tv = {0, 20000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(up_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] { Run(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
        close(fd_);
        close(up_);
    }
    std::string Captured() {
        std::lock_guard<std::mutex> hold(lock_);
        return captured_;
    }

private:
    void Run() {
        char buffer[70000];
        sockaddr_in client = {};
        sockaddr_in server = {};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(server_port_));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        while (!stop_) {
            socklen_t len = sizeof client;
            ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &len);
            if (n > 0) {
                Keep(buffer, n);
                sendto(up_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
            }
            n = recv(up_, buffer, sizeof buffer, 0);
            if (n > 0) {
                Keep(buffer, n);
                sendto(fd_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
            }
        }
    }
    void Keep(const char* data, ssize_t n) {
        std::lock_guard<std::mutex> hold(lock_);
        captured_.append(data, static_cast<size_t>(n));
    }
    int fd_ = -1, up_ = -1, server_port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::string captured_;
};

class Admin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        std::string pattern = (fs::temp_directory_path() / "vrenk-admin-XXXXXX").string();
        base_ = mkdtemp(pattern.data());
        port_ = 32000 + static_cast<int>(getpid() % 1000);
        game_files::CopyShipped(GAME_DIR, fs::path(base_) / "server/zk1");
    }
    void TearDown() override {
        server_.reset();
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    void StartServer(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {VRENK_EXE, "-dedicated", "-port", std::to_string(port_), "-basedir",
                                         (fs::path(base_) / "server").string(), "+sv_logfile", "events.log"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"+map", "dm1"});
        server_ = std::make_unique<BackgroundProcess>(argv, (fs::path(base_) / "server.txt").string());
        ASSERT_TRUE(ServerRunsLevel(*server_, "dm1")) << server_->Output();
    }
    // A headless client that runs `script` and quits; its console log.
    std::string RunClient(const std::string& script) {
        fs::path dir = fs::path(base_) / "client";
        if (!fs::exists(dir)) game_files::CopyShipped(GAME_DIR, dir / "zk1");
        fs::remove(dir / "zk1/vconsole.log");
        std::ofstream(dir / "zk1/session.cfg")
            << "alias w10 \"wait;wait;wait;wait;wait;wait;wait;wait;wait;wait\"\n"
            << "alias w100 \"w10;w10;w10;w10;w10;w10;w10;w10;w10;w10\"\n"
            << script << "\nw100\nw100\nquit\n";
        ProcessResult r = RunProcess({VRENK_EXE, "-headless", "-condebug", "-port", std::to_string(port_ + 2), "-basedir", dir.string(), "+exec",
                                      "session.cfg"},
                                     "", dir.string(), 60);
        EXPECT_FALSE(r.timed_out) << r.output;
        return ReadWholeFile(dir / "zk1/vconsole.log");
    }
    std::string EventLog() { return ReadWholeFile(fs::path(base_) / "server/zk1/events.log"); }

    std::string base_;
    int port_ = 0;
    std::unique_ptr<BackgroundProcess> server_;
};

// The engine's client runs `status` with the right password and sees its text;
// with a wrong one it sees nothing and the server logs the refusal. The
// password is neither in the traffic nor in any log.
TEST_F(Admin, RconRunsTheCommandForTheRightPasswordOnly) {
    StartServer({"+rcon_password", kPassword});
    Relay relay(port_ + 1, port_);
    std::string right = RunClient("rcon_password " + kPassword + "\nrcon_address \"127.0.0.1:" +
                                  std::to_string(port_ + 1) + "\"\nrcon status\n");
    EXPECT_NE(right.find("map:     dm1"), std::string::npos) << right;
    EXPECT_NE(right.find("players: 0 active"), std::string::npos) << right;

    std::string wrong = RunClient("rcon_password notthepassword\nrcon_address \"127.0.0.1:" +
                                  std::to_string(port_ + 1) + "\"\nrcon status\n");
    EXPECT_EQ(wrong.find("map:     dm1"), std::string::npos) << wrong;
    EXPECT_TRUE(server_->WaitFor("rcon: refused from 127.0.0.1:", 5)) << server_->Output();
    EXPECT_NE(server_->Output().find("wrong password"), std::string::npos) << server_->Output();

    std::string log = EventLog();
    EXPECT_NE(log.find(" rcon from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find(": status"), std::string::npos) << log;
    EXPECT_NE(log.find(" rcon refused from 127.0.0.1:"), std::string::npos) << log;
    std::string captured = relay.Captured();
    EXPECT_NE(captured.find("rconChallengeResponse"), std::string::npos) << "the relay saw the exchange";
    EXPECT_NE(captured.find("map:     dm1"), std::string::npos);
    for (const std::string& where : {captured, log, server_->Output()}) {
        EXPECT_EQ(where.find(kPassword), std::string::npos) << where;
        EXPECT_EQ(where.find("notthepassword"), std::string::npos) << where;
    }
}

// An answer works once: sent again it is refused, and so is one for a
// challenge that was never given or one given to another address.
TEST_F(Admin, RconAnswersCannotBeReplayed) {
    StartServer({"+rcon_password", kPassword});
    Udp one("127.0.0.1"), two("127.0.0.2");
    std::string challenge = GetChallenge(one, port_);
    ASSERT_EQ(challenge.size(), 32u);
    std::string answer = Answer(challenge, "echo replay-probe", kPassword);
    one.Send(port_, answer);
    EXPECT_EQ(one.ReceiveAll(0.5), "print\nreplay-probe \n");
    one.Send(port_, answer);
    EXPECT_EQ(one.ReceiveAll(0.5), "") << "a replayed answer runs nothing";

    std::string other = GetChallenge(one, port_);
    two.Send(port_, Answer(other, "echo stolen", kPassword));
    EXPECT_EQ(two.ReceiveAll(0.5), "") << "a challenge works only for the address it was given to";
    one.Send(port_, Answer(std::string(32, 'a'), "echo invented", kPassword));
    EXPECT_EQ(one.ReceiveAll(0.5), "");
    std::string out = server_->Output();
    EXPECT_EQ(out.find("stolen \n"), std::string::npos) << out;
    EXPECT_NE(out.find("unknown or used challenge"), std::string::npos) << out;
}

// A line naming rcon_password carries a password: a signed one still runs on
// the server but is neither printed nor logged, and the engine's client never
// sends one.
TEST_F(Admin, RconLinesNamingThePasswordAreNeverShown) {
    StartServer({"+rcon_password", kPassword});
    Udp one("127.0.0.1");
    const std::string fresh = "NewSecret4412";
    std::string challenge = GetChallenge(one, port_);
    one.Send(port_, Answer(challenge, "rcon_password " + fresh, kPassword));
    one.ReceiveAll(0.5);
    challenge = GetChallenge(one, port_);
    one.Send(port_, Answer(challenge, "echo changed", fresh));
    EXPECT_EQ(one.ReceiveAll(0.5), "print\nchanged \n") << "the signed line ran";
    std::string log = EventLog();
    EXPECT_NE(log.find("(a line naming rcon_password, not shown)"), std::string::npos) << log;
    for (const std::string& where : {log, server_->Output()}) EXPECT_EQ(where.find(fresh), std::string::npos) << where;

    std::string client = RunClient("rcon_password " + kPassword + "\nrcon_address \"127.0.0.1:" +
                                   std::to_string(port_) + "\"\nrcon rcon_password other\n");
    EXPECT_NE(client.find("rcon: rcon_password is not sent over the network"), std::string::npos) << client;
}

// A guesser answering fresh challenges is shut out after five wrong passwords
// and its flood of a thousand more guesses in a second gets nothing (the right
// password included), while a second address still gets in; a 64 KB packet and
// a command over the line limit are refused; the server runs on throughout.
TEST_F(Admin, RconFloodsAndOversizedPacketsAreCutOff) {
    StartServer({"+rcon_password", kPassword});
    Udp flooder("127.0.0.1"), other("127.0.0.2");
    int answered = 0;
    std::string challenge;
    for (std::string next; answered < 20 && !(next = GetChallenge(flooder, port_, 0.5)).empty(); ++answered) {
        challenge = next;
        flooder.Send(port_, Answer(challenge, "echo guess", "guess" + std::to_string(answered)));
    }
    EXPECT_EQ(answered, 5) << "challenges handed out before the shut-out";
    ASSERT_FALSE(challenge.empty());
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
        flooder.Send(port_, i % 2 ? "rconChallenge" : Answer(challenge, "echo guess", "guess" + std::to_string(i)));
        if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(90));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(flooder.ReceiveAll(0.5), "") << "nothing answers the flood";
    EXPECT_EQ(GetChallenge(flooder, port_), "") << "the flooding address is shut out";
    EXPECT_TRUE(server_->WaitFor("rcon: 127.0.0.1:", 5)) << server_->Output();
    EXPECT_NE(server_->Output().find("shut out for 60 seconds"), std::string::npos) << server_->Output();

    std::string fresh = GetChallenge(other, port_);
    ASSERT_FALSE(fresh.empty()) << "a second address still gets a challenge";
    other.Send(port_, Answer(fresh, "echo second-address", kPassword));
    EXPECT_EQ(other.ReceiveAll(0.5), "print\nsecond-address \n");

    // 64 KB in one datagram, and a well-formed answer whose command is too long.
    other.Send(port_, "rcon " + std::string(65000, 'x'));
    std::string long_challenge = GetChallenge(other, port_);
    other.Send(port_, Answer(long_challenge, "echo " + std::string(2000, 'y'), kPassword));
    EXPECT_EQ(other.ReceiveAll(0.5), "");
    EXPECT_TRUE(server_->WaitFor("command too long", 5)) << server_->Output().substr(0, 4000);
    std::string last = GetChallenge(other, port_);
    other.Send(port_, Answer(last, "status", kPassword));
    EXPECT_NE(other.ReceiveAll(0.5).find("map:     dm1"), std::string::npos) << "the server runs on";
}

// Packets that prove nothing about their source (malformed answers, answers for
// a challenge never given or given to another port) are refused and logged but
// count against nobody: forged with an admin's address they cannot shut the
// admin out.
TEST_F(Admin, RconForgedGarbageDoesNotShutOutTheAdmin) {
    StartServer({"+rcon_password", kPassword});
    Udp forger("127.0.0.1"), admin("127.0.0.1");
    std::string someone_elses = GetChallenge(forger, port_);
    ASSERT_FALSE(someone_elses.empty());
    for (int i = 0; i < 4; ++i) {
        admin.Send(port_, "rcon " + std::string(120, 'z'));
        admin.Send(port_, Answer(std::string(32, static_cast<char>('a' + i)), "echo forged", "guess"));
        admin.Send(port_, Answer(someone_elses, "echo forged", "guess" + std::to_string(i)));
    }
    EXPECT_EQ(admin.ReceiveAll(0.5), "");
    std::string challenge = GetChallenge(admin, port_);
    ASSERT_FALSE(challenge.empty()) << "the admin's address is not shut out\n" << server_->Output();
    admin.Send(port_, Answer(challenge, "echo admin-in", kPassword));
    EXPECT_EQ(admin.ReceiveAll(0.5), "print\nadmin-in \n");
    std::string out = server_->Output();
    EXPECT_NE(out.find("malformed answer"), std::string::npos) << out;
    EXPECT_NE(out.find("unknown or used challenge"), std::string::npos) << out;
    EXPECT_EQ(out.find("shut out"), std::string::npos) << out;
    EXPECT_EQ(out.find("forged \n"), std::string::npos) << out;
}

TEST_F(Admin, RconIsOffWithoutAPassword) {
    StartServer({});
    Udp one("127.0.0.1");
    EXPECT_EQ(GetChallenge(one, port_), "");
    std::string log = RunClient("rcon status\n");
    EXPECT_NE(log.find("rcon: set rcon_password first"), std::string::npos) << log;
}

// The control socket: mode 0600, `status` and `map` through socat and
// vrenk-ctl, nothing for another user, and a 1 MB line cut with a message.
TEST_F(Admin, ControlSocketTakesConsoleLinesFromItsOwnerOnly) {
    std::string path = (fs::path(base_) / "control.sock").string();
    StartServer({"-control", path});
    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ProcessResult socat = RunProcess({"/usr/bin/socat", "-t", "5", "-", "UNIX-CONNECT:" + path}, "status\n", base_, 20);
    EXPECT_EQ(socat.exit_code, 0) << socat.output;
    EXPECT_NE(socat.output.find("map:     dm1"), std::string::npos) << socat.output;

    ProcessResult ctl = RunProcess({VRENK_CTL, path, "map", "start"}, "", base_, 20);
    EXPECT_EQ(ctl.exit_code, 0) << ctl.output;
    ctl = RunProcess({VRENK_CTL, path}, "status\necho two lines\n", base_, 20);
    EXPECT_NE(ctl.output.find("map:     start"), std::string::npos) << ctl.output;
    EXPECT_NE(ctl.output.find("two lines"), std::string::npos) << ctl.output;

    // Another user (nobody) may not connect.
    if (getuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0) {
        fs::permissions(base_, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
        ProcessResult stranger = RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                             VRENK_CTL, path, "status"},
                                            "", base_, 20);
        EXPECT_NE(stranger.exit_code, 0) << stranger.output;
        EXPECT_NE(stranger.output.find("Permission denied"), std::string::npos) << stranger.output;
        EXPECT_EQ(stranger.output.find("map:"), std::string::npos) << stranger.output;
    }

    std::string huge(1 << 20, 'z');
    ctl = RunProcess({VRENK_CTL, path}, huge + "\necho after the long line\n", base_, 30);
    EXPECT_NE(ctl.output.find("line too long"), std::string::npos) << ctl.output.substr(0, 400);
    EXPECT_NE(ctl.output.find("after the long line"), std::string::npos) << ctl.output.substr(0, 400);
    EXPECT_EQ(server_->Quit(10), 0) << server_->Output().substr(0, 4000);
    EXPECT_FALSE(fs::exists(path)) << "the socket goes with the server";
}

}  // namespace
