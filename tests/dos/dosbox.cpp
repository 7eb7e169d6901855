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
#ifndef COMLINK_DOS_HELPERS
#error "COMLINK_DOS_HELPERS must name the folder the tests' own DOS programs are made in"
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

std::string helpers_folder() { return COMLINK_DOS_HELPERS; }

long symbol(const std::string& elf, const std::string& name) {
  std::istringstream lines(support::command_output({"nm", elf}));
  std::string address, kind, found;
  while (lines >> address >> kind >> found) {
    if (found == name) return std::stol(address, nullptr, 16);
  }
  return -1;
}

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
  for (const char* program : {"BREAK.COM", "SLOWDISK.COM", "VECTORS.COM", "SCREEN.COM"}) {
    copy_file(helpers_folder() + "/" + program, drive_path(program));
  }
}

DosBox::~DosBox() {
  for (const Line& end : lines_) {
    if (end.fd >= 0) close(end.fd);
  }
}

void DosBox::write_configuration(const Setup& setup) const {
  // transparent:1: DOSBox's nullmodem otherwise speaks a protocol of its own over the socket
  // (the modem lines as FFh-escaped control bytes, every FFh of the data doubled), which no
  // cable carries, and DOS's COM device then waits for CTS and DSR; its telnet:1 mode does not
  // double FFh. With transparent:1 the socket carries the line's bytes as they are.
  // rxdelay:0: a byte that arrives while the UART still holds the last one overruns it at once,
  // as on a real 8250; by default DOSBox holds it back for up to 100 ms, hiding a slow receiver.
  const Port ports[] = {setup.com1, setup.com2};
  std::ofstream conf(folder_ / "dosbox.conf");
  conf << "[sdl]\nautolock=false\n"
       << "[dosbox]\n"
       << "[dos]\numb=false\n"  // programs load in conventional memory, as on a PC with no UMBs
       << "[cpu]\n"
       << (setup.cycles.empty() ? "" : "cycles=" + setup.cycles + "\n") << "[mixer]\nnosound=true\n"
       << "[speaker]\npcspeaker=false\n"
       << "[serial]\n";
  for (int i = 0; i < 2; ++i) {
    conf << "serial" << i + 1 << "=";
    switch (ports[i]) {
      case Port::absent:
        conf << "disabled\n";
        break;
      case Port::unconnected:
        conf << "dummy\n";
        break;
      case Port::line:
      case Port::line_with_control:
        conf << "nullmodem server:127.0.0.1 port:" << lines_[i].listener.port()
             << (ports[i] == Port::line ? " transparent:1" : "") << " rxdelay:0\n";
        break;
    }
  }
  // The commands in a batch file on drive C: DOSBox's [autoexec] holds 4 KiB at most (and ends
  // with an error past that). Echo off: the screen then shows what the programs write, and none
  // of the commands.
  conf << "[autoexec]\n"
       << "@ECHO OFF\n"
       << "mount c " << folder_ / "c"
       << "\n"
       << setup.mounts << (setup.mounts.empty() ? "" : "\n") << "c:\n"
       << "RUN.BAT\n";
  conf.close();
  std::string batch = "@ECHO OFF\r\n";
  for (char c : setup.commands + "\n") batch += c == '\n' ? std::string("\r\n") : std::string(1, c);
  write_file("RUN.BAT", batch);
}

void DosBox::connect_lines(const Setup& setup) {
  const Port ports[] = {setup.com1, setup.com2};
  for (int i = 0; i < 2; ++i) {
    if (ports[i] != Port::line && ports[i] != Port::line_with_control) continue;
    Line& end = lines_[i];
    try {
      end.fd = end.listener.accept_one(start_limit);
    } catch (const std::runtime_error& e) {
      std::string x;
      if (x_) x = "\nXvfb on " + x_->display() + (x_->running() ? ", running: " : ", ended: ") + x_->log();
      throw std::runtime_error("DOSBox's COM" + std::to_string(i + 1) + " did not connect (" + e.what() +
                               "): " + log() + x);
    }
    end.peer_port = connection_to(end.listener.port()).first;
  }
}

void DosBox::start(const Setup& setup) {
  write_configuration(setup);

  std::vector<std::string> argv{"/usr/bin/env", "HOME=" + folder_ / "home", "SDL_AUDIODRIVER=dummy"};
  if (setup.with_window) {
    x_ = std::make_unique<Xvfb>();
    argv.push_back("DISPLAY=" + x_->display());
  } else {
    argv.emplace_back("SDL_VIDEODRIVER=dummy");
  }
  argv.insert(argv.end(), {dosbox_program, "-conf", folder_ / "dosbox.conf", "-noconsole"});
  process_ = std::make_unique<support::ServerProcess>(argv, folder_ / "dosbox.log");
  connect_lines(setup);

  if (setup.with_window) {
    const support::Finished found = support::run_to_end(
        support::without_port({xdotool_program, "search", "--sync", "--name", "DOSBox"}, {{"DISPLAY", x_->display()}}),
        start_limit);
    std::istringstream ids(found.out);
    ids >> window_;
    if (window_.empty()) throw std::runtime_error("no DOSBox window: " + found.err + log());
  }
}

std::string step(const std::string& name, const std::string& command) {
  // The ERRORLEVELs the programs give, each on its own; any other as the range it falls in.
  constexpr int known[] = {0, 1, 4, 130};
  std::string commands = "CLS\nECHO go > " + name + ".GO\n" + command + "\n";
  int from = 0;
  const auto write_range = [&](int first, int last) {
    if (first > last) return;
    const std::string at_least = first == 0 ? "" : "IF ERRORLEVEL " + std::to_string(first) + " ";
    const std::string below = last == 255 ? "" : "IF NOT ERRORLEVEL " + std::to_string(last + 1) + " ";
    const std::string value =
        first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
    commands += at_least + below + "ECHO " + value + ">> " + name + ".ST\n";
  };
  for (int value : known) {
    write_range(from, value - 1);
    write_range(value, value);
    from = value + 1;
  }
  write_range(from, 255);
  return commands + "SCREEN.COM > " + name + ".SCR\nVECTORS.COM > " + name + ".VEC";
}

std::string DosBox::wait_started(const std::string& name, milliseconds timeout) {
  return wait_for_file(name + ".GO", timeout);
}

Ended DosBox::wait_ended(const std::string& name, milliseconds timeout) {
  Ended ended;
  ended.vectors = wait_for_file(name + ".VEC", timeout);
  if (ended.vectors.empty()) return ended;
  std::string status = support::read_file(drive_path(name + ".ST"));
  while (!status.empty() && (status.back() == '\n' || status.back() == '\r' || status.back() == ' ')) status.pop_back();
  ended.status = status;
  std::istringstream rows(support::read_file(drive_path(name + ".SCR")));
  std::string cursor;  // "cursor RR CC", in hex
  std::getline(rows, cursor);
  if (cursor.rfind("cursor ", 0) == 0)
    ended.cursor_column = static_cast<int>(std::strtol(cursor.c_str() + 10, nullptr, 16));
  for (std::string row; std::getline(rows, row);) {
    if (!row.empty() && row.back() == '\r') row.pop_back();
    if (!row.empty()) ended.screen.push_back(row);
  }
  return ended;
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

long DosBox::unread_by_dosbox(int com) const {
  const Line& end = lines_.at(com - 1);
  return connection_to(end.listener.port(), end.peer_port).second;
}

bool DosBox::wait_line_taken(milliseconds timeout, int com) const {
  const Line& end = lines_.at(com - 1);
  return wait_all_read(end.listener.port(), end.peer_port, timeout);
}

void DosBox::write_file(const std::string& name, const std::string& bytes) const {
  const int fd = support::create_file(drive_path(name));
  support::write_all(fd, bytes);
  close(fd);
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

void send_at_line_pace(int fd, std::string_view bytes) {
  const auto byte_time = std::chrono::microseconds(1000000 / 960);
  auto next = Clock::now();
  for (char c : bytes) {
    std::this_thread::sleep_until(next);
    support::write_all(fd, std::string_view(&c, 1));
    next += byte_time;
  }
}

std::string send_until(int fd, char filler, const std::function<bool()>& done, milliseconds timeout) {
  const auto byte_time = std::chrono::microseconds(1000000 / 960);
  const auto end = Clock::now() + timeout;
  std::string sent;
  auto next = Clock::now();
  while (!done() && Clock::now() < end) {
    std::this_thread::sleep_until(next);
    try {
      support::write_all(fd, std::string_view(&filler, 1));
    } catch (const std::runtime_error&) {
      break;  // DOSBox has gone: `done` will not come
    }
    sent += filler;
    next += byte_time;
  }
  return sent;
}

bool send_once_receiving(const DosBox& box, const std::string& file, char filler, std::string_view bytes,
                         bool until_written, int com) {
  const std::string path = box.drive_path(file);
  struct stat written {};
  const auto receiving = [&] { return stat(path.c_str(), &written) == 0 && written.st_size >= 512; };
  send_until(box.line(com), filler, receiving);
  if (!receiving()) return false;
  send_at_line_pace(box.line(com), bytes);
  if (!until_written) return box.wait_line_taken(milliseconds(20000), com);
  // A file read every 64 bytes sent: the check is no slower than the line.
  const auto all_written = [&] {
    const std::string text = support::read_file(path);
    const std::size_t first = text.find_first_not_of(filler);
    return first != std::string::npos && text.size() - first > bytes.size();
  };
  int count = 0;
  send_until(box.line(com), filler, [&] { return ++count % 64 == 0 && all_written(); });
  return all_written();
}

std::string between_fillers(const std::string& received, char filler) {
  const std::size_t first = received.find_first_not_of(filler);
  if (first == std::string::npos) return {};
  return received.substr(first, received.find_last_not_of(filler) + 1 - first);
}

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
