#include <quorvel/connector/HttpClient.h>
#include <quorvel/connector/RequestTargets.h>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "ReferenceSimulator.h"
#include "TempDir.h"
#include "TestUtilities.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using QuorvelOmniverseConnector::HttpClient;
using QuorvelOmniverseConnector::RequestTargets;
using namespace std::chrono_literals;

constexpr size_t kBodyLimit = 8 * 1024 * 1024;
const std::string kUntouched = "untouched";
const std::string kUnable = "Unable to perform request...";

// Files served by `openssl s_server -WWW` (body only) and `-HTTP` (whole response) and the
// certificate: self-signed, for a host name that is neither the address nor "localhost".
class ServedFiles {
  public:
    ServedFiles() {
        if (!qvtest::runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2"
                                " -subj /CN=other.example -addext subjectAltName=DNS:other.example"
                                " -keyout " +
                                _dir.file("key.pem") + " -out " + _dir.file("cert.pem") +
                                " >/dev/null 2>&1")) {
            throw std::runtime_error("cannot make a test certificate with openssl req");
        }
        _dir.write("hello.txt", "hello");
        _dir.write("empty.txt", "");
        _dir.write("exact.bin", std::string(kBodyLimit, 'x'));
        _dir.write("over.bin", std::string(kBodyLimit + 1, 'x'));
        _dir.write("exact.http", response("200 OK", std::string(kBodyLimit, 'x')));
        _dir.write("over.http", response("200 OK", std::string(kBodyLimit + 1, 'x')));
        _dir.write("status204.http", "HTTP/1.0 204 No Content\r\n\r\n");
        _dir.write("status299.http", response("299 Odd", "odd"));
        _dir.write("status520.http", response("520 Odd", "odd"));
    }
    static std::string response(const std::string& status, const std::string& body) {
        return "HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
    const qvtest::TempDir& dir() const { return _dir; }

  private:
    qvtest::TempDir _dir;
};

const ServedFiles& files() {
    static const ServedFiles instance;
    return instance;
}

// A server child with the port it listens on; stopped when it goes out of scope.
struct Server {
    std::unique_ptr<qvtest::ChildProcess> process;
    std::unique_ptr<qvtest::ReferenceSimulator> simulator;  // set for the reference simulator
    std::string port;
};

Server startOpenssl(const std::vector<std::string>& options) {
    const qvtest::TempDir& dir = files().dir();
    std::vector<std::string> argv = {
        "openssl", "s_server",           "-accept", "127.0.0.1:0",
        "-cert",   dir.file("cert.pem"), "-key",    dir.file("key.pem")};
    argv.insert(argv.end(), options.begin(), options.end());
    Server server;
    server.process = std::make_unique<qvtest::ChildProcess>(argv, dir.path().string(),
                                                            dir.file("s_server.stderr"));
    server.port = server.process->waitForPort("ACCEPT ");
    return server;
}

Server startSimulator(const std::vector<std::string>& options,
                      const std::string& password = "secret") {
    Server server;
    server.simulator = std::make_unique<qvtest::ReferenceSimulator>(options, password);
    server.port = server.simulator->portText();
    return server;
}

// A client that completes the handshake with this server under the given options proves the
// server is up and speaks what the case says, so a failure of ours is ours.
bool controlHandshake(const std::string& port, const std::string& options) {
    return qvtest::runCommand("openssl s_client -connect 127.0.0.1:" + port + " " + options +
                              " </dev/null >/dev/null 2>&1");
}

// Texts after the prefix of the error lines that `function` logged.
std::vector<std::string> errorLines(const std::string& printed, const std::string& function) {
    return qvtest::LogCapture::messagesIn(printed, "ERROR", function);
}

struct Outcome {
    bool ok;
    std::string out;
    std::string printed;
};

Outcome fetch(HttpClient& client, const std::string& target, std::string out = kUntouched) {
    qvtest::LogCapture capture;
    const bool ok = client.getData(target, out);
    return {ok, out, capture.text()};
}

void expectTransportFailure(const Outcome& outcome) {
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.out, kUntouched);
    const std::vector<std::string> lines = errorLines(outcome.printed, "getData");
    ASSERT_EQ(lines.size(), 1u) << outcome.printed;
    EXPECT_EQ(lines[0].rfind(kUnable, 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), kUnable.size()) << "no error text after the fixed words";
}

// A loopback port with nothing listening.
std::string closedPort() {
    return std::to_string(qvtest::freeLoopbackPort());
}

// --- TLS: versions, certificates, server name ---------------------------------------------

TEST(HttpClientTls, OnlyTls12IsSpokenAndAnyCertificateIsAccepted) {
    struct Case {
        const char* name;
        bool simulator;
        std::vector<std::string> serverOptions;  // openssl s_server options or simulator --tls
        std::string controlOptions;
        bool accepted;
    };
    const std::string legacy = "-cipher DEFAULT:@SECLEVEL=0";
    const Case cases[] = {
        {"openssl TLS 1.2, self-signed for other.example", false, {"-tls1_2"}, "-tls1_2", true},
        {"openssl TLS 1.3 only", false, {"-tls1_3"}, "-tls1_3", false},
        {"openssl TLS 1.1 only",
         false,
         {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"},
         "-tls1_1 " + legacy,
         false},
        {"simulator TLS 1.2", true, {"--tls", "1.2"}, "-tls1_2", true},
        {"simulator TLS 1.3 only", true, {"--tls", "1.3"}, "-tls1_3", false},
        {"simulator TLS 1.1 only", true, {"--tls", "1.1"}, "-tls1_1 " + legacy, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = c.serverOptions;
        if (!c.simulator) {
            options.push_back("-WWW");
        }
        Server server = c.simulator ? startSimulator(options) : startOpenssl(options);
        ASSERT_TRUE(controlHandshake(server.port, c.controlOptions))
            << "the server does not speak the version under test";

        HttpClient client("127.0.0.1", server.port);
        const std::string target = c.simulator ? RequestTargets::connect("secret") : "/hello.txt";
        if (c.accepted) {
            const Outcome outcome = fetch(client, target, "");
            EXPECT_TRUE(outcome.ok) << outcome.printed;
            EXPECT_EQ(outcome.out, c.simulator ? outcome.out : "hello");
            EXPECT_FALSE(outcome.out.empty());
        } else {
            expectTransportFailure(fetch(client, target));
        }
    }
}

// Each request makes a full handshake on its own connection, also after the first: nothing of
// an earlier session is offered again (the server's status page says "New" or "Reused").
TEST(HttpClientTls, EveryRequestMakesAFullHandshake) {
    Server server = startOpenssl({"-tls1_2", "-www"});
    HttpClient client("127.0.0.1", server.port);
    for (int request = 0; request < 3; ++request) {
        SCOPED_TRACE("request " + std::to_string(request));
        const Outcome outcome = fetch(client, "/", "");
        ASSERT_TRUE(outcome.ok) << outcome.printed;
        EXPECT_NE(outcome.out.find("New, TLSv1.2"), std::string::npos) << outcome.out;
        EXPECT_EQ(outcome.out.find("Reused,"), std::string::npos) << outcome.out;
    }
}

// The server refuses the handshake when a server name other than its own arrives. The client is
// pointed at "localhost", a name it would send if it sent any.
TEST(HttpClientTls, SendsNoServerName) {
    const std::string cert = files().dir().file("cert.pem");
    const std::string key = files().dir().file("key.pem");
    Server server = startOpenssl({"-tls1_2", "-WWW", "-servername", "other.example",
                                  "-servername_fatal", "-cert2", cert, "-key2", key});
    ASSERT_FALSE(controlHandshake(server.port, "-servername localhost"))
        << "the server accepts a foreign server name, so the check below proves nothing";

    HttpClient client("localhost", server.port);
    const Outcome outcome = fetch(client, "/hello.txt", "");
    EXPECT_TRUE(outcome.ok) << outcome.printed;
    EXPECT_EQ(outcome.out, "hello");
}

// --- Bodies: sizes, framing, appending ----------------------------------------------------

TEST(HttpClientBody, BodyLimitIsEightMebibytesWhateverTheFraming) {
    struct Case {
        const char* name;
        bool simulator;
        std::string target;
        size_t size;  // of the body served
        bool accepted;
    };
    const Case cases[] = {
        {"empty, to end of stream", false, "/empty.txt", 0, true},
        {"8 MiB, to end of stream", false, "/exact.bin", kBodyLimit, true},
        {"8 MiB + 1, to end of stream", false, "/over.bin", kBodyLimit + 1, false},
        {"8 MiB, content length", false, "/exact.http", kBodyLimit, true},
        {"8 MiB + 1, content length", false, "/over.http", kBodyLimit + 1, false},
        {"empty, simulator", true, "/empty", 0, true},
        {"8 MiB, simulator", true, "/exact", kBodyLimit, true},
        {"8 MiB + 1, simulator", true, "/over", kBodyLimit + 1, false},
    };
    Server openssl = startOpenssl({"-tls1_2", "-WWW"});
    Server opensslWhole = startOpenssl({"-tls1_2", "-HTTP"});
    Server simulator = startSimulator({"--body-size", "/empty=0", "--body-size",
                                       "/exact=" + std::to_string(kBodyLimit), "--body-size",
                                       "/over=" + std::to_string(kBodyLimit + 1)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool wholeResponse =
            c.target.size() > 5 && c.target.substr(c.target.size() - 5) == ".http";
        const std::string& port =
            c.simulator ? simulator.port : (wholeResponse ? opensslWhole.port : openssl.port);
        HttpClient client("127.0.0.1", port);
        if (c.accepted) {
            const Outcome outcome = fetch(client, c.target, "");
            EXPECT_TRUE(outcome.ok) << outcome.printed;
            EXPECT_EQ(outcome.out.size(), c.size);
            EXPECT_EQ(outcome.printed, "");
        } else {
            expectTransportFailure(fetch(client, c.target));
        }
    }
}

TEST(HttpClientBody, SecondCallAppendsToTheFirst) {
    Server server = startOpenssl({"-tls1_2", "-WWW"});
    HttpClient client("127.0.0.1", server.port);
    std::string out = "head:";
    ASSERT_TRUE(client.getData("/hello.txt", out));
    ASSERT_TRUE(client.getData("/empty.txt", out));
    ASSERT_TRUE(client.getData("/hello.txt", out));
    EXPECT_EQ(out, "head:hellohello");
}

// A body ends at its Content-Length, read up to there however the stream ends after it; without
// one it ends where the stream ends. Only an end announced by a TLS close notification is
// trusted; a bare TCP close may have cut the body short, and an end before the stated length
// always has. The server: tests/support/servers/eof_server.py.
TEST(HttpClientBody, BodyEndsAtItsLengthOrAtAnAnnouncedEndOfStream) {
    struct Case {
        const char* name;
        const char* mode;
        const char* length;  // "-": no Content-Length field
        const char* body;    // null: the request fails with this text in its line
        const char* failure;
    };
    const Case cases[] = {
        {"to the end, close notification", "notify", "-", "to the end", nullptr},
        {"to the end, TCP close only", "abrupt", "-", nullptr, "truncated"},
        {"exact length, close notification", "notify", "10", "to the end", nullptr},
        {"exact length, TCP close only", "abrupt", "10", "to the end", nullptr},
        {"shorter length, TCP close only", "abrupt", "6", "to the", nullptr},
        {"longer length, close notification", "notify", "100", nullptr, "partial message"},
        {"longer length, TCP close only", "abrupt", "100", nullptr, "truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qvtest::TempDir& dir = files().dir();
        Server python;
        python.process = std::make_unique<qvtest::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3",
                                     qvtest::serverFile("eof_server.py").string(),
                                     dir.file("cert.pem"), dir.file("key.pem"), c.mode, c.length},
            dir.path().string(), dir.file("eof_server.stderr"));
        python.port = python.process->waitForPort("listening on ");
        HttpClient client("127.0.0.1", python.port);
        if (c.body != nullptr) {
            const Outcome outcome = fetch(client, "/", "");
            EXPECT_TRUE(outcome.ok) << outcome.printed;
            EXPECT_EQ(outcome.out, c.body);
        } else {
            const Outcome outcome = fetch(client, "/");
            expectTransportFailure(outcome);
            EXPECT_NE(outcome.printed.find(c.failure), std::string::npos) << outcome.printed;
        }
    }
}

// --- Status codes -------------------------------------------------------------------------

TEST(HttpClientStatus, AnythingButTwoHundredFailsWithCodeAndReason) {
    struct Case {
        const char* name;
        bool simulator;
        std::string target;
        int code;
        std::string reason;
    };
    const Case cases[] = {
        {"404", true, RequestTargets::connect("secret"), 404, "Not Found"},
        {"500", true, RequestTargets::sceneParams("k"), 500, "Internal Server Error"},
        {"302 with a Location", true, RequestTargets::frame("k", true), 302, "Found"},
        {"204 is a success code but not 200", false, "/status204.http", 204, "No Content"},
        {"299, a code without a name", false, "/status299.http", 299, "<unknown-status>"},
        {"520, a code without a name", false, "/status520.http", 520, "<unknown-status>"},
    };
    Server simulator = startSimulator({"--status", "/connect=404", "--status", "/omni_params=500",
                                       "--status", "/omni_frame=302"});
    Server openssl = startOpenssl({"-tls1_2", "-HTTP"});
    size_t simulatorRequests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client("127.0.0.1", c.simulator ? simulator.port : openssl.port);
        const Outcome outcome = fetch(client, c.target);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.out, kUntouched);
        // The bare code comes first, on a line of its own, then the two error lines.
        EXPECT_EQ(outcome.printed.rfind(std::to_string(c.code) + "\n", 0), 0u) << outcome.printed;
        const std::vector<std::string> lines = errorLines(outcome.printed, "getData");
        ASSERT_EQ(lines.size(), 2u) << outcome.printed;
        EXPECT_EQ(lines[0], "Received non-200 status: " + std::to_string(c.code));
        EXPECT_EQ(lines[1], c.reason);
        if (c.simulator) {
            ++simulatorRequests;
            // One request each: a redirect is not followed.
            EXPECT_EQ(simulator.simulator->requests().size(), simulatorRequests);
        }
    }
}

// --- What goes on the wire ----------------------------------------------------------------

// The password reaches the simulator unchanged (it accepts only its own password), and every
// request carries exactly one header field.
TEST(HttpClientWire, RequestLineAndSingleHeaderFieldAsSimulatorSeesThem) {
    const std::string password = "a&b#c%d e+f";
    Server server = startSimulator({}, password);

    HttpClient client("127.0.0.1", server.port);
    ASSERT_TRUE(client.setAuthKey(password));
    const std::string key = client.getAuthKey();
    ASSERT_FALSE(key.empty());
    std::string params;
    ASSERT_TRUE(client.getData(RequestTargets::sceneParams(key), params));

    const auto entries = server.simulator->requests();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].line, "GET /connect?version=2&password=" + password + " HTTP/1.0");
    EXPECT_EQ(entries[1].line, "GET /omni_params?authKey=" + key + " HTTP/1.0");
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.fields, std::vector<std::string>{"User-Agent: Boost.Beast/347"});
    }
}

// The exact bytes, seen by a plain TLS server that prints what it receives and sends what it
// reads on its stdin.
TEST(HttpClientWire, ExactRequestBytes) {
    Server server = startOpenssl({"-tls1_2"});
    // Queued before the client connects; the server sends it once the session is up.
    server.process->writeStdin(ServedFiles::response("200 OK", "pong"));
    HttpClient client("127.0.0.1", server.port);
    std::string out;
    ASSERT_TRUE(client.getData(RequestTargets::frame("k#1", true), out));
    EXPECT_EQ(out, "pong");

    const std::string& seen = server.process->readUntil("\r\n\r\n", 30s);
    const size_t start = seen.find("GET ");
    ASSERT_NE(start, std::string::npos) << seen;
    const size_t end = seen.find("\r\n\r\n", start);
    ASSERT_NE(end, std::string::npos) << seen;
    EXPECT_EQ(seen.substr(start, end + 4 - start),
              "GET /omni_frame?authKey=k#1&fullframe=true HTTP/1.0\r\n"
              "User-Agent: Boost.Beast/347\r\n\r\n");
}

// A line break in a value would split the request line and smuggle in header fields.
TEST(HttpClientWire, TargetWithLineBreakIsRefusedBeforeSending) {
    Server server = startSimulator({});
    HttpClient client("127.0.0.1", server.port);
    for (const std::string& bad :
         {std::string("\r\nX-Injected: 1"), std::string("\nX: 1"), std::string("a\0b", 3)}) {
        const Outcome outcome = fetch(client, RequestTargets::connect("secret" + bad));
        expectTransportFailure(outcome);
        EXPECT_NE(outcome.printed.find("control character"), std::string::npos);
    }
    std::string out;
    ASSERT_TRUE(client.getData(RequestTargets::connect("secret"), out));
    EXPECT_EQ(server.simulator->requests().size(), 1u) << "a refused target reached the server";
}

// The password and the key are secrets: no log line of a failed request repeats them, whatever
// made it fail. A refused control character is named by its code and position instead.
TEST(HttpClientWire, NoLogLineRepeatsThePasswordOrTheKey) {
    const std::string password = "pw-SECRET-1";
    const std::string key = "key-SECRET-2";
    const std::string connectPrefix = RequestTargets::connect("");
    const std::string framePrefix = "/omni_frame?authKey=";
    struct Case {
        const char* name;
        std::string target;
        std::string reason;  // expected in the line; empty: any
    };
    const Case cases[] = {
        {"CR in the password", RequestTargets::connect(password + "\r"),
         "code 13) at position " + std::to_string(connectPrefix.size() + password.size())},
        {"LF inside the password", RequestTargets::connect("pw-SEC\nRET-1"),
         "code 10) at position " + std::to_string(connectPrefix.size() + 6)},
        {"NUL in the key", RequestTargets::frame(key + std::string(1, '\0'), true),
         "code 0) at position " + std::to_string(framePrefix.size() + key.size())},
        {"refused by the server", RequestTargets::connect(password), ""},
        {"key refused by the server", RequestTargets::frame(key, false), ""},
    };
    Server server = startSimulator({"--status", "/connect=403", "--status", "/omni_frame=403"});
    HttpClient client("127.0.0.1", server.port);
    HttpClient unreachable("127.0.0.1", closedPort());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (HttpClient* used : {&client, &unreachable}) {
            const Outcome outcome = fetch(*used, c.target);
            EXPECT_FALSE(outcome.ok);
            EXPECT_EQ(outcome.printed.find("SECRET"), std::string::npos) << outcome.printed;
            EXPECT_EQ(outcome.printed.find("SEC\nRET"), std::string::npos) << outcome.printed;
            if (!c.reason.empty()) {
                EXPECT_NE(outcome.printed.find(c.reason), std::string::npos) << outcome.printed;
            }
        }
    }
}

// --- Transport failures and the time bound ------------------------------------------------

// A loopback listener that never accepts: the kernel completes the TCP connection from its
// backlog, and then nothing ever answers the TLS client hello.
class SilentListener {
  public:
    SilentListener() : _fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(_fd, 8) != 0 ||
            getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot open a loopback listener");
        }
        _port = std::to_string(ntohs(address.sin_port));
    }
    ~SilentListener() { close(_fd); }
    const std::string& port() const { return _port; }

  private:
    int _fd;
    std::string _port;
};

TEST(HttpClientTransport, UnreachableServersFailWithTheLine) {
    struct Case {
        const char* name;
        std::string host;
        std::string port;
    };
    const Case cases[] = {
        {"connection refused", "127.0.0.1", closedPort()},
        {"host name that does not resolve", "no-such-host.invalid", "4566"},
        {"unknown service name", "127.0.0.1", "no-such-service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(c.host, c.port);
        expectTransportFailure(fetch(client, "/hello.txt"));
    }
}

TEST(HttpClientTransport, BrokenServersFailWithTheLine) {
    struct Case {
        const char* name;
        std::vector<std::string> simulatorOptions;  // empty: a plain HTTP server instead
        std::string target;
    };
    const Case cases[] = {
        {"plain HTTP server", {}, "/"},
        {"closed before any response",
         {"--close", "/omni_frame"},
         RequestTargets::frame("k", false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        if (c.simulatorOptions.empty()) {
            server.process = std::make_unique<qvtest::ChildProcess>(
                std::vector<std::string>{"/usr/bin/python3", "-u", "-m", "http.server", "0",
                                         "--bind", "127.0.0.1"},
                files().dir().path().string(), files().dir().file("http.stderr"));
            const std::string& banner = server.process->readUntil(") ...", 30s);
            const std::smatch port = [&] {
                std::smatch m;
                std::regex_search(banner, m, std::regex(R"(port (\d+))"));
                return m;
            }();
            ASSERT_FALSE(port.empty()) << banner;
            server.port = port[1];
        } else {
            server = startSimulator(c.simulatorOptions);
        }
        HttpClient client("127.0.0.1", server.port);
        expectTransportFailure(fetch(client, c.target));
    }
}

// Every wait is bounded: a server that stalls at any point costs the caller the bound, and the
// call then fails like any broken connection.
TEST(HttpClientTransport, StalledServerFailsWithinTheBound) {
    SilentListener silent;
    Server handshakesOnly = startOpenssl({"-tls1_2"});  // gets no reply to send on its stdin
    Server delayed = startSimulator({"--delay", "*=3600"});
    struct Case {
        const char* name;
        std::string port;
    };
    const Case cases[] = {
        {"accepts, never completes the handshake", silent.port()},
        {"completes the handshake, never answers", handshakesOnly.port},
        {"reads the request, never answers", delayed.port},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client("127.0.0.1", c.port, 300ms);
        const Outcome outcome = fetch(client, RequestTargets::sceneParams("k"));
        expectTransportFailure(outcome);
    }
}

TEST(HttpClientTransport, NonPositiveBoundIsRefused) {
    for (const auto bound : {0ms, -5ms}) {
        EXPECT_THROW(HttpClient("127.0.0.1", "4566", bound), std::invalid_argument);
        EXPECT_THROW(HttpClient("127.0.0.1", "4566", 100ms, bound), std::invalid_argument);
    }
}

// A TLS server that sends a 200 response of `pieces` pieces of 1000 bytes, `gap` ms apart, with
// a pause of `stall` ms before the middle piece: GET /drip?pieces=N&gap=MS&stall=MS.
Server startDripServer() {
    const qvtest::TempDir& dir = files().dir();
    Server server;
    server.process = std::make_unique<qvtest::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", qvtest::serverFile("drip_server.py").string(),
                                 dir.file("cert.pem"), dir.file("key.pem")},
        dir.path().string(), dir.file("drip_server.stderr"));
    server.port = server.process->waitForPort("listening on ");
    return server;
}

std::string dripTarget(int pieces, int gapMs, int stallMs) {
    return "/drip?pieces=" + std::to_string(pieces) + "&gap=" + std::to_string(gapMs) +
           "&stall=" + std::to_string(stallMs);
}

// The inactivity bound applies to each wait, not to the whole transfer: a body that keeps coming
// is read to its end however long it takes, up to the cap on the whole request. Small limits
// stand in for the defaults (5 s and 120 s) to keep the test short.
TEST(HttpClientTransport, SlowButSteadyBodyCompletesAndAStallFails) {
    struct Case {
        const char* name;
        std::string target;
        std::chrono::milliseconds cap;
        std::string failure;  // empty: the whole body arrives
    };
    const Case cases[] = {
        {"50 pieces 30 ms apart, 1.5 s in all", dripTarget(50, 30, 0),
         HttpClient::kDefaultRequestCap, ""},
        {"a 1.5 s pause in the middle", dripTarget(10, 0, 1500), HttpClient::kDefaultRequestCap,
         "read: no progress for 300 ms"},
        {"steady, but longer than the cap", dripTarget(50, 30, 0), 700ms,
         "read: request not done within 700 ms"},
    };
    Server server = startDripServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client("127.0.0.1", server.port, 300ms, c.cap);
        if (c.failure.empty()) {
            const Outcome outcome = fetch(client, c.target, "");
            EXPECT_TRUE(outcome.ok) << outcome.printed;
            EXPECT_EQ(outcome.out.size(), 50u * 1000u);
            EXPECT_EQ(outcome.out.substr(0, 12), "012345678901");
        } else {
            const Outcome outcome = fetch(client, c.target);
            expectTransportFailure(outcome);
            EXPECT_NE(outcome.printed.find(c.failure), std::string::npos) << outcome.printed;
        }
    }
}

// A step of a task bounded as a whole (prepare) ends at the task's end, however steadily the
// server keeps sending.
TEST(HttpClientTransport, CallersEndCutsASteadyRequestShort) {
    Server server = startDripServer();
    HttpClient client("127.0.0.1", server.port, 300ms);
    qvtest::LogCapture capture;
    std::string out = kUntouched;
    HttpClient::Report report;
    EXPECT_FALSE(client.getData(dripTarget(50, 30, 0), out, report, nullptr,
                                HttpClient::Clock::now() + 500ms));
    const Outcome outcome{false, out, capture.text()};
    expectTransportFailure(outcome);
    EXPECT_NE(outcome.printed.find("read: the caller's time limit ran out"), std::string::npos)
        << outcome.printed;
    EXPECT_TRUE(report.wentOut);
}

// Whether a failed request may have reached the server: a command that toggles something is
// sent again only when it certainly did not.
TEST(HttpClientTransport, ReportTellsWhetherAFailedRequestWentOut) {
    SilentListener silent;
    Server delayed = startSimulator({"--delay", "*=3600"});
    Server failing = startSimulator({"--status", "/omni_start_stop=500"});
    struct Case {
        const char* name;
        std::string port;
        bool wentOut;
        int status;
    };
    const Case cases[] = {
        {"connection refused", closedPort(), false, 0},
        {"no handshake", silent.port(), false, 0},
        {"no answer", delayed.port, true, 0},
        {"answered with a failure", failing.port, true, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client("127.0.0.1", c.port, 300ms);
        qvtest::LogCapture capture;
        std::string out;
        HttpClient::Report report;
        EXPECT_FALSE(client.getData(RequestTargets::startStop("k"), out, report));
        EXPECT_EQ(report.wentOut, c.wentOut);
        EXPECT_EQ(report.status, c.status);
    }
}

// The fetch thread passes its run flag: once it turns false, a request in any wait ends soon,
// long before the inactivity bound, and a request is not begun at all.
TEST(HttpClientTransport, RunFlagEndsARequestEarly) {
    Server drip = startDripServer();
    SilentListener silent;
    struct Case {
        const char* name;
        std::string port;
        std::string target;
        bool clearedBefore;  // false: cleared while the request waits
        std::string step;
    };
    const Case cases[] = {
        {"flag already false", drip.port, dripTarget(1, 0, 0), true, "request: cancelled"},
        {"waiting for the handshake", silent.port(), "/", false, "handshake: cancelled"},
        {"waiting in the middle of the body", drip.port, dripTarget(4, 0, 60000), false,
         "read: cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Far longer than any test runs: only the flag can end these requests.
        HttpClient client("127.0.0.1", c.port, 600s, 600s);
        std::atomic<bool> keepGoing(!c.clearedBefore);
        std::thread clearer([&keepGoing] {
            std::this_thread::sleep_for(300ms);
            keepGoing = false;
        });
        qvtest::LogCapture capture;
        std::string out = kUntouched;
        const bool ok = client.getData(c.target, out, &keepGoing);
        clearer.join();
        const Outcome outcome{ok, out, capture.text()};
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.out, kUntouched);
        // Ended on purpose: an info line, no error line.
        EXPECT_TRUE(errorLines(outcome.printed, "getData").empty()) << outcome.printed;
        EXPECT_NE(outcome.printed.find("Request ended early: " + std::string(c.step)),
                  std::string::npos)
            << outcome.printed;
    }
}

// --- Authentication -----------------------------------------------------------------------

TEST(HttpClientAuth, OnlyAVersionTwoAnswerYieldsAKey) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool accepted;
        std::string key;
        bool versionLine;  // "Unsupported Quorvel version" expected
    };
    const Case cases[] = {
        {"V2/ and a key", {"--body", "/connect=V2/abc"}, true, "abc", false},
        {"key kept verbatim", {"--body", "/connect=V2/ a/b "}, true, " a/b ", false},
        {"V2/ alone: empty key", {"--body", "/connect=V2/"}, true, "", false},
        {"lower-case prefix", {"--body", "/connect=v2/x"}, false, "", true},
        {"other version", {"--body", "/connect=V3/x"}, false, "", true},
        {"prefix without slash", {"--body", "/connect=V2"}, false, "", true},
        {"empty answer", {"--body", "/connect="}, false, "", true},
        {"404", {"--status", "/connect=404"}, false, "", false},
        {"500", {"--status", "/connect=500"}, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server = startSimulator(c.options);
        HttpClient client("127.0.0.1", server.port);
        qvtest::LogCapture capture;
        const bool ok = client.setAuthKey("secret");
        const std::string printed = capture.text();
        EXPECT_EQ(ok, c.accepted) << printed;
        EXPECT_EQ(client.getAuthKey(), c.key);
        const std::vector<std::string> lines = errorLines(printed, "setAuthKey");
        if (c.versionLine) {
            EXPECT_EQ(lines, std::vector<std::string>{"Unsupported Quorvel version"});
        } else {
            EXPECT_TRUE(lines.empty()) << printed;
        }
        if (c.accepted) {
            EXPECT_EQ(printed, "");
        }
    }
}

// A second Connect on the same client replaces the key rather than appending the new answer.
TEST(HttpClientAuth, SecondConnectReplacesTheKey) {
    Server server = startSimulator({"--body", "/connect=V2/abc"});
    HttpClient client("127.0.0.1", server.port);
    ASSERT_TRUE(client.setAuthKey("secret"));
    ASSERT_TRUE(client.setAuthKey("secret"));
    EXPECT_EQ(client.getAuthKey(), "abc");
}

// --- Host-name lookups -------------------------------------------------------------------

// A host name is looked up once, not per request, and again only after a connection failed;
// no lookup thread is left behind.
TEST(HttpClientLookup, HostNameIsLookedUpOncePerClientAndAgainAfterAFailedConnection) {
    const size_t threadsBefore = qvtest::threadCountBaseline();
    Server server = startOpenssl({"-tls1_2", "-WWW"});
    {
        HttpClient client("localhost", server.port);
        for (int i = 0; i < 20; ++i) {
            std::string out;
            ASSERT_TRUE(client.getData("/hello.txt", out)) << "request " << i;
            EXPECT_EQ(out, "hello");
        }
        EXPECT_EQ(client.hostLookupCount(), 1u);

        server.process->stop();
        EXPECT_FALSE(fetch(client, "/hello.txt").ok);
        EXPECT_EQ(client.hostLookupCount(), 1u) << "the failed connection used the kept addresses";
        EXPECT_FALSE(fetch(client, "/hello.txt").ok);
        EXPECT_EQ(client.hostLookupCount(), 2u) << "no new lookup after a failed connection";
    }
    EXPECT_EQ(qvtest::threadCountSettled(threadsBefore), threadsBefore);
}

// An address literal needs no lookup at all.
TEST(HttpClientLookup, AddressLiteralIsNeverLookedUp) {
    Server server = startOpenssl({"-tls1_2", "-WWW"});
    HttpClient client("127.0.0.1", server.port);
    std::string out;
    ASSERT_TRUE(client.getData("/hello.txt", out));
    EXPECT_EQ(client.hostLookupCount(), 0u);
}

// --- Concurrency --------------------------------------------------------------------------

// The fetch thread and the application thread share one client.
TEST(HttpClientConcurrency, TwoThreadsShareOneClient) {
    Server server = startSimulator({"--body", "/a=alpha", "--body", "/b=beta"});
    const auto client = HttpClient::makePtr("127.0.0.1", server.port);
    constexpr int kRequests = 10;
    auto run = [&client](const std::string& target, std::vector<std::string>& bodies) {
        for (int i = 0; i < kRequests; ++i) {
            std::string out;
            if (client->getData(target, out)) {
                bodies.push_back(out);
            }
        }
    };
    std::vector<std::string> alpha;
    std::vector<std::string> beta;
    std::thread first(run, "/a", std::ref(alpha));
    std::thread second(run, "/b", std::ref(beta));
    first.join();
    second.join();
    EXPECT_EQ(alpha, std::vector<std::string>(kRequests, "alpha"));
    EXPECT_EQ(beta, std::vector<std::string>(kRequests, "beta"));
}

}  // namespace
