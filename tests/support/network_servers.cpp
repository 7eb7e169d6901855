/*
 * Runs real servers as child processes for tests and learns their state from the kernel.
 * ServerProcess forks, redirects and reaps; Ser2net and PyserialServer each own one through a
 * pointer, so stopping is a reset and starting is a new fork. Both first ask for port 0, poll
 * /proc until a listening socket shows, and keep the port found, so that a later start comes back
 * at the same address. The socket queries match the inodes behind a process's descriptors with
 * rows of the kernel's TCP tables. The silent name server is no process, just a bound UDP socket
 * and files that a launcher script mounts over the resolver's.
 */
#include "tests/support/network_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/eventually.h"
#include "tests/support/proc.h"
#include "tests/support/pty_harness.h"

namespace support {
namespace {

using std::chrono::milliseconds;

constexpr const char* ser2net_program = "/usr/sbin/ser2net";
constexpr const char* system_python = "/usr/bin/python3";  // Debian's, which has python3-serial
constexpr const char* pyserial_server = "/usr/share/doc/python3-serial/examples/rfc2217_server.py";
// Bounds each wait on its own: PyserialServer::start() waits twice, for its line and for its port,
// so it can take up to 20 s.
constexpr milliseconds start_limit(10000);

// Reads errno, so it has to come straight after the failing call, before another call can change
// it.
[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// The inodes of the process's sockets, as /proc/PID/fd names them ("socket:[INODE]").
std::vector<std::string> socket_inodes(pid_t pid) {
  std::vector<std::string> inodes;
  for (const Descriptor& d : open_descriptors(pid)) {
    // The 9 is the prefix's 8 characters and the closing bracket: "socket:[4711]" is 13 long, so 4
    // characters from offset 8 give "4711".
    if (d.target.rfind("socket:[", 0) == 0) inodes.push_back(d.target.substr(8, d.target.size() - 9));
  }
  return inodes;
}

// One TCP socket of /proc/net/tcp or tcp6: its local port, state and receive queue.
struct TcpRow {
  unsigned local_port = 0;
  std::string state;
  std::size_t unsent = 0;
  std::size_t unread = 0;
};

// The rows of the process's own TCP sockets.
std::vector<TcpRow> tcp_rows(pid_t pid) {
  // The inodes are taken before the tables are read, so a socket opened in between shows only at
  // the next call; wait_listening() asks again until it does.
  const std::vector<std::string> inodes = socket_inodes(pid);
  std::vector<TcpRow> rows;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // The tables list the sockets of every process in the network namespace; the inode is what
      // ties a row to this one.
      if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) continue;
      const std::size_t colon = local.rfind(':');
      const std::size_t queue_colon = queues.find(':');
      if (colon == std::string::npos || queue_colon == std::string::npos) continue;
      // The numbers are hexadecimal: local "0100007F:1F90" gives port 8080, and queues
      // "00000000:0000000A" give 0 unsent and 10 unread, the first strtoul stopping at the colon.
      rows.push_back(TcpRow{static_cast<unsigned>(std::strtoul(local.c_str() + colon + 1, nullptr, 16)), state,
                            std::strtoul(queues.c_str(), nullptr, 16),
                            std::strtoul(queues.c_str() + queue_colon + 1, nullptr, 16)});
    }
  }
  return rows;
}

// Waits until the server listens, and says on which port.
unsigned wait_listening(ServerProcess& server) {
  unsigned port = 0;
  const bool listening = eventually(
      [&] {
        port = listening_port(server.pid());
        return port != 0 || !server.running();  // listening, or gone and never will
      },
      start_limit);
  // The wait also succeeds when the server has ended, so a port still 0 must be checked too; the
  // log then tells why it ended.
  if (!listening || port == 0) throw std::runtime_error("the server did not listen: " + server.log());
  return port;
}

}  // namespace

int loopback_listener(unsigned& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  // The order matters: bind with port 0 makes the system choose, and only then can getsockname
  // read the choice back into at.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), size) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    die("a listener on 127.0.0.1");
  }
  port = ntohs(at.sin_port);
  return fd;
}

unsigned listening_port(pid_t pid) {
  for (const TcpRow& row : tcp_rows(pid)) {
    // 0A is the kernel's code for a listening socket. The IPv4 table is read first, so its
    // listener wins over an IPv6 one.
    if (row.state == "0A") return row.local_port;
  }
  return 0;
}

std::size_t tcp_unread(pid_t pid) {
  std::size_t unread = 0;
  // Summed over all the process's connections; a process that is gone has no rows and gives 0 too.
  for (const TcpRow& row : tcp_rows(pid)) unread += row.unread;
  return unread;
}

std::size_t tcp_unsent(pid_t pid) {
  std::size_t unsent = 0;
  // 0 means the far end's kernel has acknowledged everything, not that its program has read it.
  for (const TcpRow& row : tcp_rows(pid)) unsent += row.unsent;
  return unsent;
}

RefusingPort::RefusingPort(bool ipv6) {
  fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage at{};
  socklen_t size = 0;
  if (ipv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(at);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    size = sizeof in6;
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(at);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof in;
  }
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    die("a bound socket on the loopback address");
  }
  // The port was 0 until getsockname filled it in, and it lies in the structure of the family that
  // was bound.
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(at).sin6_port : reinterpret_cast<sockaddr_in&>(at).sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) close(fd_);
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::string& log) : log_(log) {
  // Built before the fork, so the child has only system calls left to make before exec. The
  // pointers borrow from argv, which outlives the exec.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before the fork, as getpid() in the child would give the child's own pid.
  const pid_t test = getpid();
  pid_ = fork();
  if (pid_ < 0) die("fork");
  if (pid_ == 0) {
    end_with_the_test(test);
    // Appending keeps the output of earlier runs, so after a stop and start the log holds both.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int none = open("/dev/null", O_RDONLY);
    // A failure here or in execv ends the child with 127; a caller in wait_listening() sees it
    // gone and throws without waiting out the limit.
    if (out < 0 || none < 0 || dup2(none, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    close_range(3, ~0U, 0);  // no pty or socket of the test's stays open in the server
    execv(args[0], args.data());
    _exit(127);
  }
}

ServerProcess::~ServerProcess() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  // Each look calls running(), which reaps the server once it has ended, so a server that obeys
  // SIGTERM leaves no zombie and needs no further wait.
  if (!eventually([this] { return !running(); }, milliseconds(3000))) kill_now();
}

bool ServerProcess::running() {
  if (pid_ < 0) return false;
  int status = 0;
  // 0 means the child has not ended yet; any other result counts as gone, and a child that has
  // ended is reaped by this very call.
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  // A reaped pid may be given to another process, and kill() with -1 reaches every process it may
  // signal, so the checks for a negative pid_ before each kill must stay.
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

Ser2net::Ser2net(const std::string& device, Ser2netMode mode, const std::string& line) : mode_(mode) {
  // Follows a link to the device itself. Given no buffer, realpath allocates the result, hence the
  // free once it is copied.
  char* real = realpath(device.c_str(), nullptr);
  if (real == nullptr) die("realpath " + device);
  const std::string device_path = real;
  std::free(real);

  // For /dev/pts/7 and the default line this gives "serialdev,/dev/pts/7,9600n81,local".
  connector_ = "serialdev," + device_path + "," + line + ",local";
  start();
}

// The first start binds port 0 and the port it got is read from /proc; a start again asks for it.
void Ser2net::write_config() const {
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // start() launches the server that reads it.
  std::ofstream(folder_.path() + "/ser2net.yaml")
      << "%YAML 1.1\n---\n"
      << "connection: &com\n"
      << "  accepter: " << (mode_ == Ser2netMode::rfc2217 ? "telnet(rfc2217),tcp" : "tcp") << ",127.0.0.1," << port_
      << "\n"
      << "  connector: " << connector_ << "\n"
      << "  options:\n"
      << "    kickolduser: false\n"
      << "    mdns: false\n";
}

void Ser2net::stop() { process_.reset(); }

void Ser2net::start() {
  write_config();
  const std::string& dir = folder_.path();
  // Stop a running server first: the new one is forked before the assignment ends the old, which
  // would still hold the port. With -n ser2net does not detach, so the forked pid stays the
  // server's own, as the signals and /proc look-ups need.
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{ser2net_program, "-n", "-u", "-P", dir + "/ser2net.pid", "-c", dir + "/ser2net.yaml"},
      dir + "/ser2net.log");
  port_ = wait_listening(*process_);
}

std::string Ser2net::url() const {
  return std::string(mode_ == Ser2netMode::rfc2217 ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
}

bool PyserialServer::installed() { return access(system_python, X_OK) == 0 && access(pyserial_server, R_OK) == 0; }

PyserialServer::PyserialServer() {
  // Made once and kept across stop() and start(), so each new server finds its line at the same
  // port.
  listener_ = loopback_listener(line_port_);
  start();
}

void PyserialServer::stop() {
  // The server goes first, so it does not see its line drop while it is still running.
  process_.reset();
  if (line_ >= 0) close(line_);
  line_ = -1;
}

// The first start binds port 0 and the port it got is read from /proc; a start again asks for it.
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
  // Bounds the wait, since accept4 alone would block for good if the server never connected.
  if (poll(&p, 1, static_cast<int>(milliseconds(start_limit).count())) != 1) {
    throw std::runtime_error("pyserial's server did not open its line: " + process_->log());
  }
  line_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (line_ < 0) die("accept");
  port_ = wait_listening(*process_);
}

PyserialServer::~PyserialServer() {
  process_.reset();
  if (line_ >= 0) close(line_);
  if (listener_ >= 0) close(listener_);
}

SilentNameServer::SilentNameServer(const std::string& options, const std::string& hosts) {
  // Each early return leaves socket_ at -1, which is what available() reports, and writes no
  // files.
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) return;
  // An address of 127.77.0.0/16 of the test's own (tests run side by side), held until the end.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  // Gives 1 to 65000, and 255 further tries end at 65255, so the host stays within the address's
  // low 16 bits. Pid 131000 gives 1001, that is 127.77.3.233.
  const unsigned first = static_cast<unsigned>(getpid()) % 65000 + 1;
  for (unsigned host = first; host < first + 256 && socket_ < 0; ++host) {
    at.sin_addr.s_addr = htonl(0x7F4D0000 | host);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) socket_ = fd;
  }
  if (socket_ < 0) {
    close(fd);
    return;
  }
  char address[INET_ADDRSTRLEN] = {};
  // The loop ends as soon as a bind succeeds, so at still holds the address that was bound.
  inet_ntop(AF_INET, &at.sin_addr, address, sizeof address);
  std::ofstream(folder_ / "resolv.conf") << "nameserver " << address << "\noptions " << options << "\n";
  std::ofstream(folder_ / "nsswitch.conf") << "hosts: " << hosts << "\n";
  const std::string launch = folder_ / "launch";
  // The folder becomes $0 of the inner shell and the program with its arguments "$@". Each stage
  // execs the next, so the program keeps the pid the launcher was started with, and a failed mount
  // keeps it from running at all.
  std::ofstream(launch) << "#!/bin/sh\n"
                        << "exec /usr/bin/unshare --mount --propagation private /bin/sh -c '"
                        << "mount --bind \"$0/resolv.conf\" /etc/resolv.conf && "
                        << "mount --bind \"$0/nsswitch.conf\" /etc/nsswitch.conf && exec \"$@\"' "
                        << "'" << folder_.path() << "' \"$@\"\n";
  chmod(launch.c_str(), 0755);
}

SilentNameServer::~SilentNameServer() {
  if (socket_ >= 0) close(socket_);
}

bool SilentNameServer::asked() const {
  int first_datagram = 0;  // its size; 0 while none has come
  // FIONREAD looks without taking the datagram, and nothing here reads it, so once true the answer
  // stays true.
  return socket_ >= 0 && ioctl(socket_, FIONREAD, &first_datagram) == 0 && first_datagram > 0;
}

std::string PyserialServer::url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

}  // namespace support
