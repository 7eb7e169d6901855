// DOSBox run by a test: the DOS side of the link, with our COMSEND.COM and COMRECV.COM and the
// tests' own small DOS programs (tests/dos/helpers/) on its drive C (a scratch folder), and its
// COM1 (and COM2) connected to TCP listeners the test owns; and the relay that joins that line to
// the Linux programs' socket:// ports.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/network_servers.h"
#include "tests/support/pty_harness.h"
#include "tests/support/scratch.h"

namespace dos {

using support::milliseconds;

// The folder the DOS build made COMSEND.COM and COMRECV.COM in (and their .ELF images).
std::string programs_folder();

// The address of a symbol in a program's ELF image (COMSEND.ELF), from nm; -1 if it has none.
long symbol(const std::string& elf, const std::string& name);

// The tests' own DOS programs, copied to drive C with ours (tests/dos/helpers/):
//   BREAK.COM     resident: Ctrl+Pause does what a PC's BIOS does on Ctrl-Break
//   SLOWDISK.COM  resident: every write to a file waits 4 timer ticks (165-220 ms) first
//   VECTORS.COM   writes the interrupt vectors, the PIC's mask and each port's IER and OUT2
//   SCREEN.COM    writes the text on the screen, a line a row
std::string helpers_folder();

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

// What a serial port of DOSBox's is joined to.
enum class Port {
  absent,            // serialN=disabled: the BIOS data area gives no address for it
  unconnected,       // serialN=dummy: a UART with nothing on it
  line,              // the test's line, carrying the bytes as they are (transparent:1)
  line_with_control  // the test's line in DOSBox's own nullmodem protocol: FFh doubled, FFh and
                     // another byte a modem-control message; the test, sending none, is a far end
                     // that raises no DSR or CTS (a 3-wire cable)
};

struct Setup {
  explicit Setup(std::string commands_, std::string cycles_ = "", bool with_window_ = false, Port com1_ = Port::line,
                 Port com2_ = Port::unconnected, std::string mounts_ = "")
      : commands(std::move(commands_)),
        cycles(std::move(cycles_)),
        with_window(with_window_),
        com1(com1_),
        com2(com2_),
        mounts(std::move(mounts_)) {}
  std::string commands;  // the DOS commands run after drive C is made current
  std::string cycles;    // DOSBox's cycles= ("" for its default)
  bool with_window;      // under an Xvfb of its own, so that keys can be pressed into it
  Port com1;
  Port com2;
  std::string mounts;  // DOS commands run before drive C is made current (imgmount a ...)
};

// One command of a test's session in DOSBox, as DOS commands, its NAME up to 8 letters: the
// screen cleared, NAME.GO written (the command is about to start), the command, then its exact
// ERRORLEVEL in NAME.ST, the text on the screen in NAME.SCR, and VECTORS.COM's report in NAME.VEC.
// (DOSBox's shell creates the file named in `IF ... > FILE` even when the condition is false, so
// each ERRORLEVEL's line is appended, and only the one that holds writes anything.)
std::string step(const std::string& name, const std::string& command);

struct Ended {
  std::string status;               // the ERRORLEVEL ("0", "130"; a range such as "5-129" for others)
  std::vector<std::string> screen;  // the screen's rows that are not blank
  int cursor_column = -1;           // where the cursor was left on its row
  std::string vectors;              // VECTORS.COM's report just after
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
  // Starts DOSBox and waits until each of its ports on a line has connected to its listener.
  void start(const Setup& setup);
  // The test's end of DOSBox's COM1 (or COM2), -1 if that port is on no line.
  int line(int com = 1) const { return lines_.at(com - 1).fd; }
  // Waits until drive C has the file and its last line is complete (ends in CR LF), as a DOS
  // command's output is once the command has ended; its contents, empty if it does not come.
  std::string wait_for_file(const std::string& name, milliseconds timeout = milliseconds(20000));
  // Waits until the command of step(name) has started: what NAME.GO holds, empty if not in time.
  std::string wait_started(const std::string& name, milliseconds timeout = milliseconds(20000));
  // Waits until step(name) is done; its status is empty if it is not done in time.
  Ended wait_ended(const std::string& name, milliseconds timeout = milliseconds(30000));
  // Bytes written into the line that DOSBox has not yet taken from its socket.
  long unread_by_dosbox(int com = 1) const;
  // Waits until DOSBox has taken all that was written into the line; false if not in time.
  bool wait_line_taken(milliseconds timeout = milliseconds(20000), int com = 1) const;
  // Writes a file on drive C.
  void write_file(const std::string& name, const std::string& bytes) const;
  // Presses the keys (xdotool's names: a, Return, F1, Up, Escape, ctrl+c) into DOSBox's window.
  void press(const std::vector<std::string>& keys);
  std::string log() const;

 private:
  // dosbox.conf and RUN.BAT on drive C, for the setup.
  void write_configuration(const Setup& setup) const;
  // Waits until each of DOSBox's ports on a line has connected to its listener.
  void connect_lines(const Setup& setup);
  struct Line {
    Listener listener;
    int fd = -1;
    unsigned peer_port = 0;  // DOSBox's end of the connection
  };
  support::Scratch folder_;
  std::array<Line, 2> lines_;
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<support::ServerProcess> process_;
  std::string window_;
};

// Sends bytes into a line at its pace (9600 baud, 8N1: 960 a second), as a far end's UART does.
void send_at_line_pace(int fd, std::string_view bytes);

// Sends `filler` at the line's pace until `done` says so (it is asked between bytes) or the
// timeout; what was sent.
std::string send_until(int fd, char filler, const std::function<bool()>& done,
                       milliseconds timeout = milliseconds(30000));

// COMRECV.COM > FILE receiving `bytes` from the far end, with no byte sent before it is ready:
// `filler` at the line's pace until FILE on drive C has COMRECV's first 512 bytes (it writes out
// every 512), then `bytes` at the line's pace; then, if `until_written`, filler again until FILE
// holds more than `bytes` after its first filler (all of them written out, whatever was lost),
// else until DOSBox has taken them all. False if neither came.
bool send_once_receiving(const DosBox& box, const std::string& file, char filler, std::string_view bytes,
                         bool until_written = false, int com = 1);

// What a file received that way holds between the filler before and the filler after.
std::string between_fillers(const std::string& received, char filler);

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
