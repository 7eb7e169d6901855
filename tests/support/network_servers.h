// Test support: serial-port servers on 127.0.0.1, started and stopped by the test by pid. ser2net
// serves a device (an end of the nullmodem cable) in telnet(rfc2217) or raw tcp mode; pyserial's
// example RFC 2217 server serves a socket:// line whose far end the test holds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace support {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
unsigned free_tcp_port();
// Whether something listens on the port on 127.0.0.1 or ::1 (read from /proc, no connection made).
bool listening(unsigned port);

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
  // ser2net serving device (a path; a link is followed) on a free port, the device set to line
  // (ser2net's form, 9600n81) at its start and after each client. Throws if it can't be started or
  // does not listen within a few seconds.
  Ser2net(const std::string& device, Ser2netMode mode, const std::string& line = "9600n81");

  static bool installed();
  unsigned port() const { return port_; }
  std::string url() const;  // rfc2217://127.0.0.1:PORT or socket://127.0.0.1:PORT
  // Stops the server (SIGTERM, waited for) / starts it again on the same port and device.
  void stop();
  void start();
  ServerProcess& process() { return *process_; }

 private:
  Ser2netMode mode_;
  unsigned port_ = 0;
  Scratch folder_;  // its configuration and log; removed after the server has stopped
  std::unique_ptr<ServerProcess> process_;
};

class PyserialServer {
 public:
  // pyserial's rfc2217_server.py, bound to 127.0.0.1, serving socket://127.0.0.1:N where the test
  // listens; the far end of that line is line_fd(). Throws if it does not come up.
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

}  // namespace support
