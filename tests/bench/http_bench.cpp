// The HTTP client against curl over loopback, both against the scripted inventory server: a
// 100 MB multipart upload (POST) and a 100 MB download (GET). Prints the throughput of each
// and the ratio of the client's throughput to curl's (best of three runs each).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "../unit/agent/net/http/peer_server.h"
#include "agent/net/http/http_client.h"

namespace {

constexpr size_t SIZE = 100u * 1024 * 1024;
constexpr int RUNS = 3;

// The steady clock keeps a change of the system time from distorting a measured interval.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool writeFile(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    // The file is closed even after a short write, and a failure to flush buffered bytes shows up
    // only in the result of fclose.
    return fclose(f) == 0 && ok;
}

// The first argument is the program name curl sees as argv[0]. Returns its exit status, 127 when
// it cannot be started, or -1 when a signal ended it.
int runCurl(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("curl", argv.data());
        // Leaves the child without running exit handlers or flushing the stdio buffers it
        // inherited from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One multipart upload of `file` (the data part) with the client. Returns the seconds, or -1.
double clientUpload(uint16_t port, const std::string& file) {
    // Started before the connection object is built, so set-up counts towards the time, as process
    // start does for curl.
    double start = now();
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", port, "/scp/service");
    int32_t code = -1;
    HttpUrlConnection* conn = newHttpUrlConnection(url, nullptr, 60, &code);
    HeaderData* host = newHeaderData("Host", ("127.0.0.1:" + std::to_string(port)).c_str());
    setHostHeader(conn, host);
    double result = -1;
    if (setMethod(conn, HTTP_METHOD_POST) == HTTP_CALL_OK && setRequestMultipart(conn) == HTTP_CALL_OK) {
        Stream* out = getOutputStream(conn);
        std::string text = "1700000000000\r\n<request:ok>\r\n";
        // The && chain stops at the first failing part, and ok then skips the file loop, the
        // closing boundary and the response.
        bool ok = startFirstMultipartBody(out, "text/plain") == MULTIPART_OK &&
                  out->write(out->ctx, text.data(), static_cast<int32_t>(text.size()), 0) > 0 &&
                  startNextMultipartBody(out, "application/octet-stream", "scan", "data.bin") ==
                      MULTIPART_OK;
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        std::string block(1 << 20, '\0');
        ssize_t n;
        // A write that takes fewer bytes than were read clears ok and ends the loop, so a partial
        // upload yields -1 rather than a time.
        while (ok && (n = read(fd, block.data(), block.size())) > 0)
            ok = out->write(out->ctx, block.data(), static_cast<int32_t>(n), 0) == n;
        close(fd);
        ok = ok && endMultipartBody(out) == MULTIPART_OK;
        Stream* in = ok ? getInputStream(conn, &code) : nullptr;
        if (in != nullptr) {
            char buf[4096];
            // The response is drained before the clock is read, so the time covers the whole
            // exchange and not just the sending.
            while (in->read(in->ctx, buf, sizeof buf, 0) > 0) {
            }
            result = now() - start;
        }
    }
    freeHttpUrlConnection(conn);
    free(host);
    free(url);
    return result;
}

// One download of `path` into `target` with the client. Returns the seconds, or -1.
double clientDownload(uint16_t port, const std::string& target) {
    double start = now();
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", port, "/download");
    int32_t code = -1;
    HttpUrlConnection* conn = newHttpUrlConnection(url, nullptr, 60, &code);
    HeaderData* host = newHeaderData("Host", ("127.0.0.1:" + std::to_string(port)).c_str());
    setHostHeader(conn, host);
    double result = -1;
    Stream* in = setMethod(conn, HTTP_METHOD_GET) == HTTP_CALL_OK ? getInputStream(conn, &code) : nullptr;
    if (in != nullptr) {
        int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::string buf(1 << 16, '\0');
        int32_t n;
        size_t total = 0;
        // Each block of up to 64 KiB is written to the file before the next is read, so disk
        // writes are part of the time, as they are in the curl run.
        while ((n = in->read(in->ctx, buf.data(), static_cast<int32_t>(buf.size()), 0)) > 0) {
            if (write(fd, buf.data(), static_cast<size_t>(n)) != n)
                break;
            total += static_cast<size_t>(n);
        }
        close(fd);
        // Only a complete body gives a time; a transfer cut short would otherwise look like a fast
        // one.
        if (total == SIZE)
            result = now() - start;
    }
    freeHttpUrlConnection(conn);
    free(host);
    free(url);
    return result;
}

// A negative time means no result, so it loses to any real one: best(-1, 0.5) and best(0.5, -1)
// are both 0.5, and two failures stay negative.
double best(double a, double b) {
    return a < 0 ? b : (b < 0 ? a : (a < b ? a : b));
}

// Both sides move the same bytes, so the throughput ratio is the inverse of the time ratio. With
// 0.05 s for the client and 0.10 s for curl it prints 2000.0 and 1000.0 MB/s and a ratio of 2.00,
// where above 1 means the client is faster.
void report(const char* what, double ours, double curl) {
    double mb = static_cast<double>(SIZE) / (1024 * 1024);
    printf("%-9s client %8.1f MB/s", what, ours > 0 ? mb / ours : 0.0);
    if (curl > 0)
        printf("   curl %8.1f MB/s   ratio %.2f\n", mb / curl, ours > 0 ? curl / ours : 0.0);
    else
        printf("   curl not available\n");
}

} // namespace

int main() {
    // A writable array, because mkdtemp replaces the X's in place.
    char templ[] = "/tmp/khttpbench.XXXXXX";
    if (mkdtemp(templ) == nullptr)
        return 1;
    std::string dir = templ;
    std::string data(SIZE, '\0');
    // A fixed seed with arithmetic that wraps at 32 bits gives the same bytes on every run. SIZE
    // is a multiple of 4, so the last 4-byte copy ends exactly at the end of the data.
    uint32_t x = 12345;
    for (size_t i = 0; i < SIZE; i += 4) {
        x = x * 1103515245u + 12345u;
        memcpy(&data[i], &x, 4);
    }
    std::string file = dir + "/data.bin";
    if (!writeFile(file, data))
        return 1;
    // The same multipart body curl sends.
    std::string B = MULTIPART_BOUNDARY;
    // curl posts this ready-made body from a file, while the client frames the parts itself as it
    // sends them.
    std::string body = B + "\r\nContent-Type: text/plain\r\n\r\n1700000000000\r\n<request:ok>\r\n"
                           "\r\n" + B + "\r\nContent-Disposition: form-data; name=\"scan\"; "
                           "filename=\"data.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                       data + "\r\n" + B + "--\r\n";
    std::string bodyFile = dir + "/body.bin";
    if (!writeFile(bodyFile, body))
        return 1;
    // clear alone keeps the capacity; shrinking as well asks for the roughly 200 MB held by both
    // strings to be given back before the timed runs.
    body.clear();
    body.shrink_to_fit();
    data.clear();
    data.shrink_to_fit();

    // The download path serves the same file that the client uploads, so both directions move SIZE
    // bytes of payload.
    PeerServer server("{\"paths\": {\"/download\": {\"status\": \"200 OK\", \"file\": \"" + file + "\"}}}");
    if (server.port() == 0)
        return 1;
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    // Without curl its two times stay at -1, and the report then shows the client's figures alone.
    bool haveCurl = system("command -v curl >/dev/null 2>&1") == 0;

    double upOurs = -1, upCurl = -1, downOurs = -1, downCurl = -1;
    // Client and curl take turns within each round, so a passing load on the host is less likely
    // to hit only one of them.
    for (int i = 0; i < RUNS; ++i) {
        upOurs = best(upOurs, clientUpload(server.port(), file));
        if (haveCurl) {
            double s = now();
            // The options silence curl, make it speak HTTP/1.0, discard the response and send the
            // file's bytes unaltered. A failed run leaves the best time so far as it was.
            if (runCurl({"curl", "-s", "-0", "-o", "/dev/null", "-H",
                         "Content-Type: multipart/mixed; boundary=" + B, "--data-binary",
                         "@" + bodyFile, base + "/scp/service"}) == 0)
                upCurl = best(upCurl, now() - s);
        }
        downOurs = best(downOurs, clientDownload(server.port(), dir + "/got.bin"));
        if (haveCurl) {
            double s = now();
            if (runCurl({"curl", "-s", "-0", "-o", dir + "/curl.bin", base + "/download"}) == 0)
                downCurl = best(downCurl, now() - s);
        }
    }
    report("upload", upOurs, upCurl);
    report("download", downOurs, downCurl);
    std::system(("rm -rf " + dir).c_str());
    // Success depends on the client alone: it needs one good upload and one good download,
    // whatever curl did.
    return upOurs > 0 && downOurs > 0 ? 0 : 1;
}
