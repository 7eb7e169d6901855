#include "platform/linux/faces/program_info.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/process/printable.h"
#include "platform/linux/process/way_out.h"
#include "platform/linux/process/write_all.h"

#ifndef COMLINK_VERSION
#error "COMLINK_VERSION must be defined by the build (the project version)"
#endif

namespace platform {
namespace {

Text base_name(const char* path) {
  if (path == nullptr || *path == '\0') return "comlink";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Nothing else is set up yet, so these write straight to the descriptors and end with _exit.
[[noreturn]] void answer(const Text& name, std::string_view text) {  // the help may be long
  if (write_all(STDOUT_FILENO, text)) _exit(static_cast<int>(ExitStatus::ok));
  const int err = errno != 0 ? errno : EIO;
  write_all(STDERR_FILENO, (name + ": cannot write standard output: " + std::strerror(err) + "\n").view());
  _exit(static_cast<int>(ExitStatus::console_failed));
}

// An argument these programs don't take: the port is named in the environment, and a user who
// names it as picocom and tio take it must not find the default port opened instead.
[[noreturn]] void refuse(const Text& name, const char* argument) {
  const bool device = std::strncmp(argument, "/dev/", 5) == 0;
  const Text fix = Text("COMLINK_COM1=") + (device ? printable(argument) : Text("/dev/ttyUSB0")) + " " + name;
  const Text why = device ? Text(": the port is named in the environment, not as an argument: ")
                          : Text(": unknown argument; ") + name + " takes only --help or --version, and the port " +
                                "is named in the environment: ";
  write_all(STDERR_FILENO, (name + ": '" + printable(argument) + "'" + why + fix + "\n").view());
  _exit(static_cast<int>(ExitStatus::bad_setting));
}

}  // namespace

Text version_line(std::string_view name) { return Text(name) + " (comlink) " COMLINK_VERSION "\n"; }

void answer_help_and_version(int argc, char* argv[], const char* help) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) return;
  const Text name = base_name(argv[0]);
  if (std::strcmp(argv[1], "--help") == 0) answer(name, help);
  if (std::strcmp(argv[1], "--version") == 0) answer(name, version_line(name.view()).view());
  refuse(name, argv[1]);
}

}  // namespace platform
