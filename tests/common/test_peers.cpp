/*
 * Starts two outside peers for tests, each in its own TempDir: a TLS web server run by openssl
 * s_server with a CA and server certificate made by the openssl command line, and a tinyproxy from
 * a written configuration. Both take a port from freeLoopbackPort, start their program as a
 * ChildProcess working in the folder, and set ready only when it runs and the port accepts within
 * 10 seconds. Any earlier failure returns with ready false. Members are destroyed in reverse
 * order, so process_ goes before dir_ removes the folder.
 */
#include "tests/common/test_peers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace qm::test {

namespace {

// False when the file could not be opened or written, as the stream state after writing shows.
bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    return static_cast<bool>(out);
}

}  // namespace

TlsTestServer::TlsTestServer(const std::string& indexHtml) {
    const std::string& d = dir_.path();
    if (d.empty()) return;
    caFile_ = d + "/ca.pem";
    const bool made =
        runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    d + "/ca.key", "-out", caFile_, "-days", "2", "-subj",
                    "/CN=Quillmoor Test CA"}) &&
        runCommand({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key",
                    "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"}) &&
        writeFile(d + "/ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n") &&
        runCommand({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", caFile_, "-CAkey",
                    d + "/ca.key", "-CAcreateserial", "-out", d + "/server.pem", "-days", "2",
                    "-extfile", d + "/ext.cnf"}) &&
        writeFile(d + "/index.html", indexHtml);
    if (!made) return;
    port_ = freeLoopbackPort();
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"openssl", "s_server", "-quiet", "-accept",
                                 "127.0.0.1:" + std::to_string(port_), "-cert", d + "/server.pem",
                                 "-key", d + "/server.key", "-WWW"},
        ChildOptions{.workDir = d});
    ready_ = process_->running() && waitForPort(port_, 10000);
}

std::string TlsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

TinyProxy::TinyProxy() {
    const std::string& d = dir_.path();
    if (d.empty()) return;
    port_ = freeLoopbackPort();
    std::string config = "Port " + std::to_string(port_) +
                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                         "LogLevel Critical\nPidFile \"" +
                         d + "/tinyproxy.pid\"\n";
    // tinyproxy drops root rights and will not start as root without a user to become.
    if (::geteuid() == 0) config += "User nobody\nGroup nogroup\n";
    if (!writeFile(d + "/tinyproxy.conf", config)) return;
    ::chmod(d.c_str(), 0755);
    // -d keeps tinyproxy in the foreground, so the child is tinyproxy itself; the chmod opens the
    // folder, which mkdtemp made 0700, so the nobody user set for root can read the configuration.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", d + "/tinyproxy.conf"},
        ChildOptions{.workDir = d});
    ready_ = process_->running() && waitForPort(port_, 10000);
}

}  // namespace qm::test
