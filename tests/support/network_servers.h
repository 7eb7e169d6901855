// Test support: serial-port servers on 127.0.0.1, started and stopped by the test by pid. ser2net
// serves a device (an end of the nullmodem cable) in telnet(rfc2217) or raw tcp mode; pyserial's
// example RFC 2217 server serves a socket:// line whose far end the test holds. And a name server
// that never answers, for the programs' look-ups.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace support {

// A listener on 127.0.0.1, on a port the system picks (bound to port 0), for the test to keep
// open; its descriptor (close-on-exec), the port in `port`. Throws if it can't be made.
int loopback_listener(unsigned& port);
// The TCP port the process listens on (its first), read from /proc; 0 while it listens on none.
unsigned listening_port(pid_t pid);
// Bytes that have arrived on the process's TCP sockets and that it has not read yet, from /proc.
std::size_t tcp_unread(pid_t pid);
// Bytes the process has written to its TCP sockets that the far end has not yet acknowledged.
std::size_t tcp_unsent(pid_t pid);

// A port on the loopback address (127.0.0.1, or ::1) that refuses every connection: a socket
// bound to port 0 and never listening, held until the end, so no other test can come to use it.
class RefusingPort {
 public:
  explicit RefusingPort(bool ipv6 = false);
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  unsigned port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

// A server process of the test's own: its output goes to a log file; SIGTERM, then SIGKILL, at the end.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& argv, const std::string& log);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void kill_now();  // SIGKILL, and waited for: the server dies as if the machine went away
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::string log_;
};

enum class Ser2netMode { rfc2217, raw_tcp };

class Ser2net {
 public:
  // ser2net serving device (a path; a link is followed) on a port the system picks as ser2net
  // binds it (port 0), the device set to line (ser2net's form, 9600n81) at its start and after each
  // client. Throws if it can't be started or does not listen within a few seconds.
  Ser2net(const std::string& device, Ser2netMode mode, const std::string& line = "9600n81");

  static bool installed();
  unsigned port() const { return port_; }
  std::string url() const;  // rfc2217://127.0.0.1:PORT or socket://127.0.0.1:PORT
  // Stops the server (SIGTERM, waited for) / starts it again on the same port and device.
  void stop();
  void start();
  ServerProcess& process() { return *process_; }

 private:
  void write_config() const;
  Ser2netMode mode_;
  std::string connector_;  // serialdev,DEVICE,LINE,local
  unsigned port_ = 0;
  Scratch folder_;  // its configuration and log; removed after the server has stopped
  std::unique_ptr<ServerProcess> process_;
};

class PyserialServer {
 public:
  // pyserial's rfc2217_server.py, bound to 127.0.0.1 on a port the system picks (port 0), serving
  // socket://127.0.0.1:N where the test listens; the far end of that line is line_fd(). Throws if
  // it does not come up.
  PyserialServer();
  ~PyserialServer();
  PyserialServer(const PyserialServer&) = delete;
  PyserialServer& operator=(const PyserialServer&) = delete;

  static bool installed();
  unsigned port() const { return port_; }
  std::string url() const;
  int line_fd() const { return line_; }
  // Stops the server, its line closed / starts it again on the same port, a new line accepted.
  void stop();
  void start();
  ServerProcess& process() { return *process_; }

 private:
  int listener_ = -1;
  int line_ = -1;
  unsigned line_port_ = 0;
  unsigned port_ = 0;
  Scratch folder_;  // its log; removed after the server has stopped
  std::unique_ptr<ServerProcess> process_;
};

// A name server that never answers: a UDP socket on port 53 of an address in 127.77.0.0/16 of its
// own, which reads nothing. A program
// started through launcher() runs in a mount namespace of its own (unshare), where this folder's
// resolv.conf (that name server alone, with `options`) and nsswitch.conf (hosts from DNS alone)
// lie over /etc's, so its look-up of any name waits on this server; the machine's files are
// untouched. With hosts "files", names are looked up in /etc/hosts alone and no name server is
// asked: a name not there is unknown at once. Needs root (port 53, mount); available() says
// whether it could be made.
class SilentNameServer {
 public:
  explicit SilentNameServer(const std::string& options = "timeout:30 attempts:1", const std::string& hosts = "dns");
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  bool available() const { return socket_ >= 0; }
  // Runs its arguments (the program and its own) with the resolver files above.
  std::string launcher() const { return folder_ / "launch"; }
  // Whether a query has come: a look-up is waiting on this server.
  bool asked() const;

 private:
  int socket_ = -1;
  Scratch folder_;
};

}  // namespace support
