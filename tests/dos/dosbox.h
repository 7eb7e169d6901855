// DOSBox run by a test: the DOS side of the link, with our COMSEND.COM and COMRECV.COM on its
// drive C (a scratch folder) and its COM1 connected to a TCP listener the test owns; and the
// relay that joins that line to the Linux programs' socket:// ports.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/network_servers.h"
#include "tests/support/pty_harness.h"
#include "tests/support/scratch.h"

namespace dos {

using support::milliseconds;

// The folder the DOS build made COMSEND.COM and COMRECV.COM in (and their .ELF images).
std::string programs_folder();

// A TCP listener on 127.0.0.1 (port 0, kept open for the test's whole life).
class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  unsigned port() const { return port_; }
  std::string url() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  // The next connection; throws if none comes within the timeout.
  int accept_one(milliseconds timeout = milliseconds(10000));
  // Waits until the program that connected here has read all the test sent it (its socket's
  // queue, from /proc/net/tcp); false if not within the timeout.
  bool wait_client_read_all(milliseconds timeout = milliseconds(20000)) const;

 private:
  unsigned port_ = 0;  // before fd_: the listener's making sets it
  int fd_ = -1;
};

// An X server of the test's own (Xvfb), on a free display number: other tests may run theirs at
// the same time.
class Xvfb {
 public:
  Xvfb();
  const std::string& display() const { return display_; }
  bool running() { return process_->running(); }
  std::string log() const { return process_->log(); }

 private:
  static bool serves(const std::string& display, support::ServerProcess& server);
  support::Scratch folder_;
  std::unique_ptr<support::ServerProcess> process_;
  std::string display_;
};

struct Setup {
  std::string commands;      // the DOS commands run after drive C is made current
  std::string cycles;        // DOSBox's cycles= ("" for its default)
  bool with_window = false;  // under an Xvfb of its own, so that keys can be pressed into it
};

class DosBox {
 public:
  // Copies COMSEND.COM and COMRECV.COM to drive C; nothing runs yet.
  DosBox();
  ~DosBox();
  DosBox(const DosBox&) = delete;
  DosBox& operator=(const DosBox&) = delete;

  // A file on drive C, written before the start or read after.
  std::string drive_path(const std::string& name) const { return folder_ / ("c/" + name); }
  // Starts DOSBox and waits until its COM1 has connected to the line's listener.
  void start(const Setup& setup);
  // The test's end of DOSBox's COM1.
  int line() const { return line_; }
  // Waits until drive C has the file and its last line is complete (ends in CR LF), as a DOS
  // command's output is once the command has ended; its contents, empty if it does not come.
  std::string wait_for_file(const std::string& name, milliseconds timeout = milliseconds(20000));
  // Bytes written into the line that DOSBox has not yet taken from its socket.
  long unread_by_dosbox() const;
  // Waits until DOSBox has taken all that was written into the line; false if not in time.
  bool wait_line_taken(milliseconds timeout = milliseconds(20000)) const;
  // Presses the keys (xdotool's names: a, Return, F1, Up, Escape) into DOSBox's window.
  void press(const std::vector<std::string>& keys);
  std::string log() const;

 private:
  support::Scratch folder_;
  Listener listener_;
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<support::ServerProcess> process_;
  std::string window_;
  int line_ = -1;
  unsigned line_peer_port_ = 0;  // DOSBox's end of the connection
};

// Joins sockets: every byte that comes from one goes to all the others, as a cable between the
// DOS machine and one or more Linux programs would carry it. Keeps what each has sent.
class Relay {
 public:
  explicit Relay(std::vector<int> ends);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  // All that end `index` has sent so far.
  std::string sent_by(std::size_t index);
  // Waits until end `index` has sent `count` bytes; what it has sent by then.
  std::string wait_sent_by(std::size_t index, std::size_t count, milliseconds timeout = milliseconds(20000));

 private:
  void run();
  std::vector<int> ends_;
  std::vector<std::string> sent_;
  std::mutex mutex_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace dos
