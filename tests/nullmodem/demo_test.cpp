// ./demo: its parts that need no terminal, and once the real thing, tmux side by side, driven
// with send-keys and read with capture-pane.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/support/drain.h"
#include "tests/support/eventually.h"
#include "tests/support/proc.h"
#include "tests/support/pty_harness.h"
#include "tests/support/scratch.h"
#include "tests/support/shell.h"

namespace {

using namespace support;

std::string demo_path() { return COMLINK_DEMO; }
std::string build_dir() { return COMLINK_BUILD_DIR; }

std::vector<std::string> demo_without_building(std::vector<std::string> more = {}) {
  std::vector<std::string> argv{demo_path(), "--no-build", "--build-dir", build_dir()};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

TEST(Demo, CheckFindsTheProgramsAndStartsAndStopsTheCable) {
  const Finished check = run_to_end(without_port(demo_without_building({"--check"})), milliseconds(20000));
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.err.find("demo: check passed"), std::string::npos) << check.err;
}

TEST(Demo, NamesAProgramThatIsNotBuilt) {
  const Scratch empty;
  const Finished check = run_to_end(without_port({demo_path(), "--no-build", "--build-dir", empty.path(), "--check"}));
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err,
            "demo: " + empty.path() + "/sender/comsend is not built; run ./demo without --no-build to build it\n");
}

TEST(Demo, WithoutTmuxSaysHowToInstallItAndWhatToRunByHand) {
  const Finished demo = run_to_end(without_port(demo_without_building(), {{"COMLINK_DEMO_TMUX", "/nonexistent/tmux"}}),
                                   milliseconds(10000));
  EXPECT_EQ(demo.status, 1);
  const std::string& said = demo.err;
  EXPECT_NE(said.find("apt-get install tmux"), std::string::npos) << said;
  EXPECT_NE(said.find("/nullmodem/nullmodem ./com-a ./com-b\n"), std::string::npos) << said;
  EXPECT_NE(said.find("COMLINK_COM1=./com-a "), std::string::npos) << said;
  EXPECT_NE(said.find("/sender/comsend\n"), std::string::npos) << said;
  EXPECT_NE(said.find("COMLINK_COM1=./com-b "), std::string::npos) << said;
  EXPECT_NE(said.find("/receiver/comrecv\n"), std::string::npos) << said;
}

// ./demo --dos shows DOSBox in a window: with no display, one line says so, and nothing starts.
TEST(Demo, DosWithoutADisplaySaysWhyInOneLine) {
  const Finished demo = run_to_end(
      without_port(demo_without_building({"--dos"}), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}), milliseconds(10000));
  EXPECT_EQ(demo.status, 1);
  EXPECT_EQ(demo.err, "demo: --dos shows DOSBox in a window, and there is no display here (DISPLAY is not set)\n");
}

// A PATH with every program of the test's own PATH except the build's tools and tmux, and with
// stand-ins for `id -u` (the user the demo takes itself to be) and apt-get, which writes each
// command it is given, with DEBIAN_FRONTEND, to a log and refuses to install.
class PathWithoutTheDemosTools {
 public:
  explicit PathWithoutTheDemosTools(const std::string& uid) : dir_(folder_.path()) {
    namespace fs = std::filesystem;
    const std::set<std::string> hidden{"cmake", "c++", "g++", "clang++", "make", "ninja", "tmux", "id", "apt-get"};
    std::istringstream folders(std::getenv("PATH"));
    for (std::string folder; std::getline(folders, folder, ':');) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename();
        if (hidden.count(name) == 0) fs::create_symlink(entry.path(), dir_ / name, error);
      }
    }
    script("id", "echo " + uid);
    script("apt-get",
           "echo \"DEBIAN_FRONTEND=$DEBIAN_FRONTEND apt-get $*\" >>" + log() + "\n[ \"$1\" = update ] || exit 100");
  }
  PathWithoutTheDemosTools(const PathWithoutTheDemosTools&) = delete;
  PathWithoutTheDemosTools& operator=(const PathWithoutTheDemosTools&) = delete;

  std::string path() const { return dir_; }
  std::string log() const { return dir_ / "apt-get.log"; }
  std::string apt_get_was_asked() const { return read_file(log()); }

 private:
  void script(const std::string& name, const std::string& body) const {
    std::ofstream(dir_ / name) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(dir_ / name, std::filesystem::perms::owner_all);
  }
  const Scratch folder_;
  std::filesystem::path dir_;
};

struct SetUpCase {
  const char* who;
  const char* uid;
  const char* apt_get_asked;  // what apt-get was asked to do, one command a line
  const char* said;           // a line the demo printed on stderr
};

TEST(Demo, SetUpInstallsTheBuildToolsAndTmuxAsRootAndOtherwiseSaysTheCommandToRun) {
  const SetUpCase cases[] = {
      {"root", "0",
       "DEBIAN_FRONTEND=noninteractive apt-get update -qq\n"
       "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends cmake g++ make tmux\n",
       "demo: apt-get could not install cmake g++ make tmux\n"},
      {"another user", "1000", "",
       "demo: missing Debian packages; install them with: "
       "sudo apt-get install --no-install-recommends cmake g++ make tmux\n"},
  };
  for (const SetUpCase& c : cases) {
    SCOPED_TRACE(c.who);
    const PathWithoutTheDemosTools tools(c.uid);
    const Scratch build_folder;
    const std::string& build = build_folder.path();
    Child demo(Launch{{demo_path(), "--build-dir", build}, {{"COMLINK_COM1", ""}, {"PATH", tools.path()}}});
    const auto ended = demo.wait(milliseconds(10000));
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(exit_code(*ended), 1);
    EXPECT_EQ(tools.apt_get_was_asked(), c.apt_get_asked);
    const std::string said = demo.error_output();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::is_empty(build)) << "the demo built without its tools";
  }
}

// What a tmux command on the demo's server prints; nothing if it fails.
std::string tmux(const std::string& socket, std::vector<std::string> args) {
  args.insert(args.begin(), {"tmux", "-L", socket});
  return command_output(args);
}

// The socket `tmux -L socket` uses; tmux leaves it behind when its server ends.
std::string tmux_socket_path(const std::string& socket) {
  const char* folder = std::getenv("TMUX_TMPDIR");
  return std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") + "/tmux-" + std::to_string(getuid()) + "/" +
         socket;
}

bool tmux_installed() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Whether the terminal on the process's standard input is raw: its keys reach it as they are typed.
bool keyboard_raw(pid_t pid) {
  const int tty =
      open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (tty < 0) return false;
  termios t{};
  const bool raw = tcgetattr(tty, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == 0;
  close(tty);
  return raw;
}

// What tmux shows can take a while on a loaded machine: its server, its panes, their programs.
constexpr milliseconds shown_within(10000);

template <typename Action>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(Action action) : action_(std::move(action)) {}
  ~AtScopeEnd() { action_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  Action action_;
};

TEST(Demo, SideBySideInTmuxTextTypedOnTheLeftAppearsOnTheRightAndEscEndsEachSide) {
  if (!tmux_installed())
    GTEST_SKIP() << "tmux is not installed (apt-get install tmux); the side-by-side demo is not checked";
  const std::string socket = "comlink-demo-test-" + std::to_string(getpid());
  Pty console;
  console.set_size(24, 120);
  const termios before = console.settings();
  Launch launch = without_port(demo_without_building(),
                               {{"COMLINK_DEMO_SOCKET", socket}, {"TERM", "xterm-256color"}, {"TMUX", ""}});
  launch.console = &console;
  Child demo(launch);
  Drain drain(console.master());  // so tmux never waits on a full pty
  // Should the test fail half-way: the demo's own clean-up ends its cable and its tmux session.
  const AtScopeEnd stop_demo([&] {
    if (demo.running()) {
      kill(-demo.pid(), SIGTERM);  // the demo and its cable: the session of its own it was started in
      demo.wait(milliseconds(3000));
    }
    tmux(socket, {"kill-server"});
    std::error_code ignored;
    std::filesystem::remove(tmux_socket_path(socket), ignored);
  });

  std::vector<std::string> panes;
  ASSERT_TRUE(eventually(
      [&] {
        // Each pane: its id, the end of the cable it is on, its label.
        panes = lines_of(tmux(socket, {"list-panes", "-t", "demo", "-F", "#{pane_id} #{@com1} #{pane_title}"}));
        return panes.size() == 2 && panes[1].find(" comrecv: ") != std::string::npos;
      },
      shown_within))
      << demo.error_output();
  const auto field = [](const std::string& line, int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = line.find(' ', start) + 1;
    return line.substr(start, line.find(' ', start) - start);
  };
  const std::string left = field(panes[0], 0);
  const std::string right = field(panes[1], 0);
  const std::string end_a = field(panes[0], 1);
  const std::string end_b = field(panes[1], 1);
  EXPECT_EQ(field(panes[0], 2), "comsend:") << panes[0];
  EXPECT_EQ(field(panes[1], 2), "comrecv:") << panes[1];
  ASSERT_TRUE(eventually([&] { return program_with_open(comsend_path(), end_a) > 0; }, shown_within))
      << "comsend never opened " << end_a;
  ASSERT_TRUE(eventually([&] { return program_with_open(comrecv_path(), end_b) > 0; }, shown_within))
      << "comrecv never opened " << end_b;
  ASSERT_TRUE(eventually([&] { return keyboard_raw(program_with_open(comsend_path(), end_a)); }, shown_within))
      << "comsend did not make its keyboard raw";

  tmux(socket, {"send-keys", "-t", left, "-l", "Hello over the null-modem cable"});
  tmux(socket, {"send-keys", "-t", left, "Enter"});
  tmux(socket, {"send-keys", "-t", left, "-l", "second line"});
  std::string on_the_right;
  EXPECT_TRUE(eventually(
      [&] {
        on_the_right = tmux(socket, {"capture-pane", "-p", "-t", right});
        return on_the_right.find("Hello over the null-modem cable\nsecond line") != std::string::npos;
      },
      shown_within))
      << on_the_right;
  const std::string on_the_left = tmux(socket, {"capture-pane", "-p", "-t", left});
  EXPECT_NE(on_the_left.find("Hello over the null-modem cable\nsecond line"), std::string::npos) << on_the_left;

  // Someone new to tmux is told how to move between the panes, and a click does it.
  EXPECT_NE(tmux(socket, {"show-options", "-v", "-t", "demo", "status-right"}).find("click a pane, or Ctrl-b o"),
            std::string::npos);
  EXPECT_EQ(tmux(socket, {"show-options", "-g", "-v", "mouse"}), "on\n");

  // Each pane stays when its program has ended, with what it showed, until Enter.
  const auto ends_and_stays = [&](const std::string& pane, const std::string& program) {
    std::string shown;
    EXPECT_TRUE(eventually(
        [&] {
          shown = tmux(socket, {"capture-pane", "-p", "-t", pane});
          return shown.find(program + " ended (status 0); press Enter to close this pane") != std::string::npos;
        },
        shown_within))
        << program << " did not end on ESC, or its pane went: " << shown;
    EXPECT_NE(shown.find("Hello over the null-modem cable\nsecond line"), std::string::npos) << shown;
    tmux(socket, {"send-keys", "-t", pane, "Enter"});
  };
  // ESC typed at the terminal and a key a moment later, as a user types them: the ESC reaches
  // comsend alone, for its own lone-ESC rule, not joined to the key as an Alt chord by tmux.
  write_all(console.master(), "\x1b");
  std::this_thread::sleep_for(milliseconds(200));  // the user's pause between the two keys
  write_all(console.master(), "b");
  ends_and_stays(left, "comsend");
  EXPECT_TRUE(eventually(
      [&] {
        return lines_of(tmux(socket, {"list-panes", "-t", "demo"})).size() == 1;
      },
      shown_within))
      << "comsend's pane did not close on Enter";
  EXPECT_TRUE(demo.running()) << "comrecv ended on the ESC that came over the line";
  tmux(socket, {"send-keys", "-t", right, "Escape"});
  ends_and_stays(right, "comrecv");

  const auto ended = demo.wait(milliseconds(10000));
  ASSERT_TRUE(ended.has_value()) << "the demo did not end when both sides had";
  EXPECT_EQ(exit_code(*ended), 0) << demo.error_output();
  EXPECT_EQ(tmux(socket, {"list-sessions"}), "") << "the tmux session is still there";
  EXPECT_FALSE(exists(tmux_socket_path(socket))) << "the tmux socket is still there";
  EXPECT_FALSE(exists(end_a)) << "the cable is still there";
  EXPECT_FALSE(exists(end_b));
  EXPECT_TRUE(same_settings(before, console.settings())) << "terminal settings not restored";
}

}  // namespace
