// nullmodem: a virtual null-modem cable between two pseudo-terminals, for trying comsend and
// comrecv on one machine. See usage_text in options.cpp for what it does.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "nullmodem/cable.h"
#include "nullmodem/error.h"
#include "nullmodem/link_name.h"
#include "nullmodem/options.h"
#include "nullmodem/pty_end.h"
#include "nullmodem/signal_watch.h"
#include "platform/linux/process/descriptor.h"

namespace nullmodem {
namespace {

// A descriptor 0, 1 or 2 left closed by whoever started the cable would be the next one it opens
// (the signal watch, a pty's master), and what it prints would go there: /dev/null holds each
// place first. Without /dev/null nothing safe can be opened or said.
void hold_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) _exit(exit_failed);
  }
}

// The two names are how the cable's users find its ends: a cable that can't tell them is of no use,
// and fails (its owners then remove what it made). A loop of its own: the platform's write_all
// gives up with the programs' way out, which the cable, linking no platform library, does not have.
void print_names(const std::string& a, const std::string& b) {
  const std::string text = a + '\n' + b + '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = write(STDOUT_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail_with_errno("cannot write the link names to standard output");
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

int run_cable(const Options& options) {
  const SignalWatch signals;  // first, so a signal during set-up still lets everything clean up
  const platform::Descriptor watches(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watches) fail_with_errno("cannot start inotify");

  std::unique_ptr<TempFolder> folder;
  std::vector<std::string> names = options.link_names;
  if (names.empty()) {
    folder = std::make_unique<TempFolder>();
    names = {folder->path() + "/com-a", folder->path() + "/com-b"};
  }

  PtyEnd a(names[0], watches.get());
  PtyEnd b(names[1], watches.get());
  const LinkName link_a(names[0], a.slave_path());
  if (same_file(names[0], names[1])) {
    throw Failure(exit_bad_usage,
                  "the two ends need different names; " + names[0] + " and " + names[1] + " are the same");
  }
  const LinkName link_b(names[1], b.slave_path());

  print_names(link_a.path(), link_b.path());

  Cable(a, b, !options.fast, watches.get()).run(signals);
  return exit_ok;
}

}  // namespace
}  // namespace nullmodem

int main(int argc, char** argv) {
  using namespace nullmodem;
  hold_closed_standard_descriptors();
  try {
    const Options options = parse_options(argc, argv);
    if (options.help) {
      std::cout << usage_text;
      return exit_ok;
    }
    if (options.version) {
      std::cout << "nullmodem (comlink) " COMLINK_VERSION "\n";
      return exit_ok;
    }
    return run_cable(options);
  } catch (const Failure& failure) {
    std::cerr << "nullmodem: " << shown(failure.what()) << std::endl;
    return failure.status();
  } catch (const std::exception& e) {
    std::cerr << "nullmodem: " << shown(e.what()) << std::endl;
    return exit_failed;
  }
}
