// Per-request cost of HttpClient::getData beside curl fetching the same URLs from the same
// loopback nginx, both with TLS 1.2, HTTP/1.0 and a new connection and full handshake per request.
// Usage: http_client_bench [rounds (15)] [requests per batch (50)]; prints wall and CPU time per
// request, medians over the rounds, and the ratio HttpClient / curl.

#include <quorvel/connector/HttpClient.h>
#include <quorvel/connector/RequestTargets.h>

#include "ChildProcess.h"
#include "ReferenceSimulator.h"
#include "TempDir.h"
#include "TestUtilities.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using QuorvelOmniverseConnector::HttpClient;
using QuorvelOmniverseConnector::RequestTargets;
using Clock = std::chrono::steady_clock;

// Wall seconds on the steady clock, which no clock adjustment can move backwards during a batch.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User plus system CPU seconds of this process, or of its waited-for children. On a loaded
// machine this moves far less than wall time, since waiting for the CPU is not counted.
double cpuSeconds(int who) {
    // `who` is RUSAGE_SELF for HttpClient batches or RUSAGE_CHILDREN for curl batches. Seconds and
    // microseconds are summed apart, so a microsecond sum past one million still comes out right:
    // 1 s + 600000 us user and 500000 us system give 2.1.
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Wall and CPU seconds of one measured batch.
struct Cost {
    // Seconds in both fields; a batch's total, or a single request's share after division.
    double wall;
    double cpu;
    // Subtraction removes the one-URL curl run from the many-URL run; division turns a batch into
    // a per-request cost.
    Cost operator-(const Cost& other) const { return {wall - other.wall, cpu - other.cpu}; }
    Cost operator/(double n) const { return {wall / n, cpu / n}; }
};

bool accepting(const std::string& port) {
    // A fresh socket per call, closed whatever the outcome: success only means something accepts
    // on the loopback port, which is enough to poll for nginx being up. std::stoi throws on a port
    // text that is not a number.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The 10,000-element frame document exactly as the reference simulator serves it.
std::string fetchSyntheticFrame() {
    // The simulator lives only inside this function, so the frame is fetched and copied out before
    // it stops.
    const qvtest::ReferenceSimulator simulator({"--synthetic", "10000"}, "pw");
    HttpClient client("127.0.0.1", simulator.portText(), std::chrono::seconds(60));
    std::string frame;
    // The key must be set before getAuthKey builds the request target; the short circuit skips the
    // fetch when setting fails.
    if (!client.setAuthKey("pw") ||
        !client.getData(RequestTargets::frame(client.getAuthKey(), true), frame)) {
        throw std::runtime_error("cannot fetch a frame from the simulator");
    }
    return frame;
}

// Cost of `count` fetches of `target` by one client, each with a fresh output string as the
// session core does.
Cost timeClient(HttpClient& client, const std::string& target, int count, size_t size) {
    // Both starting points are taken just before the loop, so setup outside it is not in the cost.
    const double cpu = cpuSeconds(RUSAGE_SELF);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        // A new string per request, so every fetch pays for growing its own buffer.
        std::string out;
        // A short or failed body throws, which ends the whole run through main's catch.
        if (!client.getData(target, out) || out.size() != size) {
            throw std::runtime_error("HttpClient fetch of " + target + " failed");
        }
    }
    return {secondsSince(start), cpuSeconds(RUSAGE_SELF) - cpu};
}

// Cost of one curl process fetching the URLs of its config file (plus the shell that starts it).
Cost timeCurl(const std::string& configFile) {
    // Children count only once reaped, so the difference covers the shell and curl that runCommand
    // started.
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    const Clock::time_point start = Clock::now();
    if (!qvtest::runCommand("exec curl -K " + configFile + " >/dev/null 2>&1")) {
        throw std::runtime_error("curl failed with " + configFile);
    }
    return {secondsSince(start), cpuSeconds(RUSAGE_CHILDREN) - cpu};
}

std::string writeCurlConfig(const qvtest::TempDir& dir, const std::string& name,
                            const std::string& url, int count) {
    // insecure accepts the self-signed certificate; TLS is held at 1.2 both ways; http1.0 and
    // no-sessionid make every URL a new connection and full handshake, as HttpClient does; fail
    // turns HTTP errors into a nonzero exit.
    std::string config =
        "insecure\ntlsv1.2\ntls-max = \"1.2\"\nhttp1.0\nno-sessionid\nsilent\nfail\n";
    for (int i = 0; i < count; ++i) {
        // Each URL gets its own output line, so every body is discarded rather than printed.
        config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
    }
    dir.write(name, config);
    return dir.file(name);
}

// Sorts a copy; an even count averages the middle two, so {3,1,4,2} gives (2+3)/2 = 2.5. Every
// vector here holds at least one round.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // std::atoi gives 0 for text that is not a number, which the clamp turns into 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    try {
        qvtest::TempDir dir;
        // A self-signed key and certificate for nginx's TLS, written into the temporary directory.
        if (!qvtest::runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2"
                                " -subj /CN=bench.example -keyout " +
                                dir.file("key.pem") + " -out " + dir.file("cert.pem") +
                                " >/dev/null 2>&1")) {
            throw std::runtime_error("openssl req failed");
        }
        std::filesystem::create_directories(dir.path() / "www");
        // A repeating alphabet rather than one letter: byte 27 is 27 % 26 = 1, so 'b'.
        std::string small(50 * 1024, 'x');
        for (size_t i = 0; i < small.size(); ++i) {
            small[i] = static_cast<char>('a' + i % 26);
        }
        dir.write("www/small.bin", small);
        // The frame is fetched and stored before nginx starts, so nginx serves its exact bytes.
        const std::string frame = fetchSyntheticFrame();
        dir.write("www/frame.json", frame);

        const std::string port = std::to_string(qvtest::freeLoopbackPort());
        dir.write("nginx.conf",
                  qvtest::serverConfig("nginx-files.conf", dir.path().string(), port));
        qvtest::ChildProcess nginx({"nginx", "-e", dir.file("nginx-error.log"), "-p",
                                    dir.path().string(), "-c", dir.file("nginx.conf")},
                                   dir.path().string(), dir.file("nginx.stderr"));
        // Up to 500 tries 10 ms apart, about 5 seconds, before giving up.
        for (int i = 0; i < 500 && !accepting(port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Checked once more, since the loop also ends when its tries run out.
        if (!accepting(port)) {
            throw std::runtime_error("nginx did not start: " + nginx.errors());
        }

        struct Body {
            const char* name;
            std::string path;
            size_t size;
        };
        const Body bodies[] = {{"50 KB body", "/small.bin", small.size()},
                               {"10,000-element frame", "/frame.json", frame.size()}};
        // One client for every request of every body, as the session core keeps one.
        HttpClient client("127.0.0.1", port, std::chrono::seconds(30));

        std::printf("nginx on 127.0.0.1:%s, %d rounds of %d requests per client and body\n",
                    port.c_str(), rounds, count);
        std::printf(
            "curl per request excludes its process start: (cost(%d+1 URLs) - cost(1)) / %d\n",
            count, count);
        for (const Body& body : bodies) {
            const std::string url = "https://127.0.0.1:" + port + body.path;
            // count + 1 URLs less one URL leaves count requests with process start cancelled: with
            // 50, 51 fetches minus 1 fetch is 50.
            const std::string many = writeCurlConfig(dir, "many.curl", url, count + 1);
            const std::string one = writeCurlConfig(dir, "one.curl", url, 1);
            // Warm both: page cache, nginx, the dynamic loader.
            timeClient(client, body.path, 10, body.size);
            timeCurl(many);

            std::vector<double> ourWall;
            std::vector<double> curlWall;
            std::vector<double> wallRatios;
            std::vector<double> ourCpu;
            std::vector<double> curlCpu;
            std::vector<double> cpuRatios;
            // Ratios are taken per round and their median reported, rather than a ratio of the
            // medians.
            for (int r = 0; r < rounds; ++r) {
                // Interleaved, so that load from other processes hits both alike.
                const Cost mine = timeClient(client, body.path, count, body.size) / count;
                const Cost theirs = (timeCurl(many) - timeCurl(one)) / count;
                // Stored in microseconds per request for printing.
                ourWall.push_back(mine.wall * 1e6);
                curlWall.push_back(theirs.wall * 1e6);
                wallRatios.push_back(mine.wall / theirs.wall);
                ourCpu.push_back(mine.cpu * 1e6);
                curlCpu.push_back(theirs.cpu * 1e6);
                cpuRatios.push_back(mine.cpu / theirs.cpu);
            }
            std::printf("%s, %zu bytes\n", body.name, body.size);
            std::printf(
                "  wall: HttpClient %8.1f us/request, curl %8.1f us/request, ratio %.3f "
                "(median of per-round ratios; rounds ranged %.3f to %.3f)\n",
                median(ourWall), median(curlWall), median(wallRatios),
                *std::min_element(wallRatios.begin(), wallRatios.end()),
                *std::max_element(wallRatios.begin(), wallRatios.end()));
            std::printf(
                "  CPU:  HttpClient %8.1f us/request, curl %8.1f us/request, ratio %.3f "
                "(median of per-round ratios; rounds ranged %.3f to %.3f)\n",
                median(ourCpu), median(curlCpu), median(cpuRatios),
                *std::min_element(cpuRatios.begin(), cpuRatios.end()),
                *std::max_element(cpuRatios.begin(), cpuRatios.end()));
        }
    } catch (const std::exception& e) {
        // Any throw from setup, fetching or curl ends here with exit status 1.
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
