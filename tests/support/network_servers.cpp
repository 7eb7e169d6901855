#include "tests/support/network_servers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/pty_harness.h"

namespace support {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* ser2net_program = "/usr/sbin/ser2net";
constexpr const char* system_python = "/usr/bin/python3";  // Debian's, which has python3-serial
constexpr const char* pyserial_server = "/usr/share/doc/python3-serial/examples/rfc2217_server.py";
constexpr auto start_limit = std::chrono::seconds(10);

[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

int loopback_listener(unsigned& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), size) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    die("a listener on 127.0.0.1");
  }
  port = ntohs(at.sin_port);
  return fd;
}

bool listed_as_listening(const char* table, unsigned port) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const std::size_t colon = local.rfind(':');
    if (colon == std::string::npos || state != "0A") continue;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) return true;
  }
  return false;
}

void wait_listening(unsigned port, ServerProcess& server) {
  const auto end = Clock::now() + start_limit;
  while (!listening(port)) {
    if (!server.running() || Clock::now() > end) {
      throw std::runtime_error("the server did not listen on port " + std::to_string(port) + ": " + server.log());
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
}

}  // namespace

unsigned free_tcp_port() {
  unsigned port = 0;
  close(loopback_listener(port));
  return port;
}

bool listening(unsigned port) {
  return listed_as_listening("/proc/net/tcp", port) || listed_as_listening("/proc/net/tcp6", port);
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::string& log) : log_(log) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t test = getpid();
  pid_ = fork();
  if (pid_ < 0) die("fork");
  if (pid_ == 0) {
    end_with_the_test(test);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int none = open("/dev/null", O_RDONLY);
    if (out < 0 || none < 0 || dup2(none, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    close_range(3, ~0U, 0);  // no pty or socket of the test's stays open in the server
    execv(args[0], args.data());
    _exit(127);
  }
}

ServerProcess::~ServerProcess() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  const auto end = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < end) {
    if (!running()) return;
    std::this_thread::sleep_for(milliseconds(10));
  }
  kill_now();
}

bool ServerProcess::running() {
  if (pid_ < 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

void ServerProcess::kill_now() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string ServerProcess::log() const { return read_file(log_); }

bool Ser2net::installed() { return access(ser2net_program, X_OK) == 0; }

Ser2net::Ser2net(const std::string& device, Ser2netMode mode, const std::string& line)
    : mode_(mode), port_(free_tcp_port()) {
  char* real = realpath(device.c_str(), nullptr);
  if (real == nullptr) die("realpath " + device);
  const std::string device_path = real;
  std::free(real);

  const std::string& dir = folder_.path();
  const std::string config = dir + "/ser2net.yaml";
  std::ofstream(config) << "%YAML 1.1\n---\n"
                        << "connection: &com\n"
                        << "  accepter: " << (mode == Ser2netMode::rfc2217 ? "telnet(rfc2217),tcp" : "tcp")
                        << ",127.0.0.1," << port_ << "\n"
                        << "  connector: serialdev," << device_path << "," << line << ",local\n"
                        << "  options:\n"
                        << "    kickolduser: false\n"
                        << "    mdns: false\n";
  start();
}

void Ser2net::stop() { process_.reset(); }

void Ser2net::start() {
  const std::string& dir = folder_.path();
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{ser2net_program, "-n", "-u", "-P", dir + "/ser2net.pid", "-c", dir + "/ser2net.yaml"},
      dir + "/ser2net.log");
  wait_listening(port_, *process_);
}

std::string Ser2net::url() const {
  return std::string(mode_ == Ser2netMode::rfc2217 ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
}

bool PyserialServer::installed() { return access(system_python, X_OK) == 0 && access(pyserial_server, R_OK) == 0; }

PyserialServer::PyserialServer() : port_(free_tcp_port()) {
  listener_ = loopback_listener(line_port_);
  start();
}

void PyserialServer::stop() {
  process_.reset();
  if (line_ >= 0) close(line_);
  line_ = -1;
}

void PyserialServer::start() {
  // The example binds to every address; here it is held to 127.0.0.1, its code otherwise as it is.
  const std::string start =
      "import runpy, socket, sys\n"
      "bind = socket.socket.bind\n"
      "socket.socket.bind = lambda s, a: bind(s, ('127.0.0.1', a[1]) if a[0] == '' else a)\n"
      "sys.argv = ['rfc2217_server.py'] + sys.argv[1:]\n"
      "runpy.run_path('" +
      std::string(pyserial_server) + "', run_name='__main__')\n";
  const std::string& dir = folder_.path();
  process_ =
      std::make_unique<ServerProcess>(std::vector<std::string>{system_python, "-c", start, "-p", std::to_string(port_),
                                                               "socket://127.0.0.1:" + std::to_string(line_port_)},
                                      dir + "/rfc2217_server.log");

  pollfd p{listener_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(milliseconds(start_limit).count())) != 1) {
    throw std::runtime_error("pyserial's server did not open its line: " + process_->log());
  }
  line_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (line_ < 0) die("accept");
  wait_listening(port_, *process_);
}

PyserialServer::~PyserialServer() {
  process_.reset();
  if (line_ >= 0) close(line_);
  if (listener_ >= 0) close(listener_);
}

std::string PyserialServer::url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

}  // namespace support
