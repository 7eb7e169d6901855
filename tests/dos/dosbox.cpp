#include "tests/dos/dosbox.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/shell.h"

#ifndef COMLINK_DOS_DIR
#error "COMLINK_DOS_DIR must name the folder the DOS build makes its programs in"
#endif

namespace dos {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* dosbox_program = "/usr/bin/dosbox";
constexpr const char* xvfb_program = "/usr/bin/Xvfb";
constexpr const char* xdotool_program = "/usr/bin/xdotool";
constexpr milliseconds start_limit(15000);

[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  if (!in || !(out << in.rdbuf())) throw std::runtime_error("cannot copy " + from + " to " + to);
}

// The local port of the one connection on 127.0.0.1 whose far end is `port`, from /proc/net/tcp,
// and the bytes its owner has not yet read; {0, -1} if there is none.
std::pair<unsigned, long> connection_to(unsigned port, unsigned local = 0) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, here, there, state, queues;
    fields >> slot >> here >> there >> state >> queues;
    const unsigned here_port = std::strtoul(here.c_str() + here.rfind(':') + 1, nullptr, 16);
    const unsigned there_port = std::strtoul(there.c_str() + there.rfind(':') + 1, nullptr, 16);
    if (there_port != port || state != "01" || (local != 0 && here_port != local)) continue;
    const long unread = std::strtol(queues.c_str() + queues.find(':') + 1, nullptr, 16);
    return {here_port, unread};
  }
  return {0, -1};
}

}  // namespace

std::string programs_folder() { return COMLINK_DOS_DIR; }

Listener::Listener() : fd_(support::loopback_listener(port_)) {}

Listener::~Listener() { close(fd_); }

int Listener::accept_one(milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
    throw std::runtime_error("nothing connected to port " + std::to_string(port_));
  }
  const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) die("accept");
  return fd;
}

// Bytes on the connection to `port` (of the one whose local port is `local`, if not 0) that the
// connecting program has not read; polled until none.
bool wait_all_read(unsigned port, unsigned local, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (connection_to(port, local).second != 0) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

bool Listener::wait_client_read_all(milliseconds timeout) const { return wait_all_read(port_, 0, timeout); }

Xvfb::Xvfb() {
  // A display number of its own: Xvfb takes /tmp/.XN-lock, and ends at once if another server
  // holds it; then the next number is tried. (Its -displayfd picks a number without taking the
  // lock, and two tests starting together can then get the same one.) The numbers start from
  // the test's pid, so that tests running side by side seldom try the same ones. -noreset: by
  // default an X server starts afresh when its last client leaves, and refuses the clients that
  // come meanwhile (DOSBox, coming just after the check below).
  std::string logs;
  const int first = 100 + static_cast<int>(getpid() % 400);
  for (int n = first; n < first + 20; ++n) {
    display_ = ":" + std::to_string(n);
    process_ = std::make_unique<support::ServerProcess>(
        std::vector<std::string>{xvfb_program, display_, "-noreset", "-nolisten", "tcp", "-screen", "0", "800x600x24"},
        folder_ / ("xvfb" + std::to_string(n) + ".log"));
    if (serves(display_, *process_)) return;
    logs += process_->log();
    process_.reset();
  }
  throw std::runtime_error("Xvfb did not start: " + logs);
}

// Waits until the server holds the display's lock and answers there; false if it ends first.
bool Xvfb::serves(const std::string& display, support::ServerProcess& server) {
  const std::string lock = "/tmp/.X" + display.substr(1) + "-lock";
  const auto end = Clock::now() + start_limit;
  while (Clock::now() < end && server.running()) {
    const std::string holder = support::read_file(lock);
    if (!holder.empty() && std::strtol(holder.c_str(), nullptr, 10) == server.pid() &&
        support::run_to_end(support::without_port({xdotool_program, "getdisplaygeometry"}, {{"DISPLAY", display}}),
                            start_limit)
                .status == 0) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

DosBox::DosBox() {
  for (const char* dir : {"home", "c"}) {
    if (mkdir((folder_ / dir).c_str(), 0755) != 0) die("mkdir " + folder_ / dir);
  }
  for (const char* program : {"COMSEND.COM", "COMRECV.COM"}) {
    copy_file(programs_folder() + "/" + program, drive_path(program));
  }
}

DosBox::~DosBox() {
  if (line_ >= 0) close(line_);
}

void DosBox::start(const Setup& setup) {
  // transparent:1: DOSBox's nullmodem otherwise speaks a protocol of its own over the socket
  // (the modem lines as FFh-escaped control bytes, every FFh of the data doubled), which no
  // cable carries, and DOS's COM device then waits for CTS and DSR; its telnet:1 mode does not
  // double FFh. With transparent:1 the socket carries the line's bytes as they are.
  // rxdelay:0: a byte that arrives while the UART still holds the last one overruns it at once,
  // as on a real 8250; by default DOSBox holds it back for up to 100 ms, hiding a slow receiver.
  std::ofstream conf(folder_ / "dosbox.conf");
  conf << "[sdl]\nautolock=false\n"
       << "[dosbox]\n"
       << "[cpu]\n"
       << (setup.cycles.empty() ? "" : "cycles=" + setup.cycles + "\n") << "[mixer]\nnosound=true\n"
       << "[speaker]\npcspeaker=false\n"
       << "[serial]\nserial1=nullmodem server:127.0.0.1 port:" << listener_.port() << " transparent:1 rxdelay:0\n"
       << "[autoexec]\n"
       << "mount c " << folder_ / "c"
       << "\n"
       << "c:\n"
       << setup.commands << "\n";
  conf.close();

  std::vector<std::string> argv{"/usr/bin/env", "HOME=" + folder_ / "home", "SDL_AUDIODRIVER=dummy"};
  if (setup.with_window) {
    x_ = std::make_unique<Xvfb>();
    argv.push_back("DISPLAY=" + x_->display());
  } else {
    argv.emplace_back("SDL_VIDEODRIVER=dummy");
  }
  argv.insert(argv.end(), {dosbox_program, "-conf", folder_ / "dosbox.conf", "-noconsole"});
  process_ = std::make_unique<support::ServerProcess>(argv, folder_ / "dosbox.log");
  try {
    line_ = listener_.accept_one(start_limit);
  } catch (const std::runtime_error& e) {
    std::string x;
    if (x_) x = "\nXvfb on " + x_->display() + (x_->running() ? ", running: " : ", ended: ") + x_->log();
    throw std::runtime_error(std::string("DOSBox's COM1 did not connect (") + e.what() + "): " + log() + x);
  }
  line_peer_port_ = connection_to(listener_.port()).first;

  if (setup.with_window) {
    const support::Finished found = support::run_to_end(
        support::without_port({xdotool_program, "search", "--sync", "--name", "DOSBox"}, {{"DISPLAY", x_->display()}}),
        start_limit);
    std::istringstream ids(found.out);
    ids >> window_;
    if (window_.empty()) throw std::runtime_error("no DOSBox window: " + found.err + log());
  }
}

std::string DosBox::wait_for_file(const std::string& name, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  do {
    std::string text = support::read_file(drive_path(name));
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) return text;
    std::this_thread::sleep_for(milliseconds(20));
  } while (Clock::now() < end);
  return {};
}

long DosBox::unread_by_dosbox() const { return connection_to(listener_.port(), line_peer_port_).second; }

bool DosBox::wait_line_taken(milliseconds timeout) const {
  return wait_all_read(listener_.port(), line_peer_port_, timeout);
}

void DosBox::press(const std::vector<std::string>& keys) {
  if (!x_) throw std::runtime_error("DOSBox was started without a window to press keys into");
  std::vector<std::string> argv{xdotool_program, "key", "--window", window_, "--delay", "60"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  const support::Finished pressed =
      support::run_to_end(support::without_port(argv, {{"DISPLAY", x_->display()}}), start_limit);
  if (pressed.status != 0) throw std::runtime_error("xdotool key failed: " + pressed.err);
}

std::string DosBox::log() const { return process_ ? process_->log() : std::string(); }

Relay::Relay(std::vector<int> ends) : ends_(std::move(ends)), sent_(ends_.size()), thread_([this] { run(); }) {}

Relay::~Relay() {
  stopping_ = true;
  thread_.join();
}

void Relay::run() {
  std::vector<pollfd> watch;
  for (int fd : ends_) watch.push_back({fd, POLLIN, 0});
  char bytes[4096];
  while (!stopping_) {
    if (poll(watch.data(), watch.size(), 20) <= 0) continue;
    for (std::size_t i = 0; i < watch.size(); ++i) {
      if ((watch[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(watch[i].fd, bytes, sizeof bytes);
      if (n <= 0) {
        watch[i].fd = -1;  // that end has gone: poll leaves it out from now on
        continue;
      }
      const std::string_view got(bytes, static_cast<std::size_t>(n));
      for (std::size_t j = 0; j < ends_.size(); ++j) {
        if (j == i || watch[j].fd < 0) continue;
        try {
          support::write_all(ends_[j], got);
        } catch (const std::runtime_error&) {
          watch[j].fd = -1;  // a program that has ended takes nothing more
        }
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      sent_[i] += got;
    }
  }
}

std::string Relay::sent_by(std::size_t index) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return sent_.at(index);
}

std::string Relay::wait_sent_by(std::size_t index, std::size_t count, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  std::string sent = sent_by(index);
  while (sent.size() < count && Clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(10));
    sent = sent_by(index);
  }
  return sent;
}

}  // namespace dos
