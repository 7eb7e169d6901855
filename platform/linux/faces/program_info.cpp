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
// names it as picocom and tio take it (a device's path, or a network port's address) must not
// find the default port opened instead; the hint gives that name back in its place.
[[noreturn]] void refuse(const Text& name, const char* argument) {
  const bool port = std::strncmp(argument, "/dev/", 5) == 0 || std::strstr(argument, "://") != nullptr;
  const Text fix = Text("COMLINK_COM1=") + (port ? printable(argument) : Text("/dev/ttyUSB0")) + " " + name;
  const Text why = port ? Text(": the port is named in the environment, not as an argument: ")
                        : Text(": unknown argument; ") + name + " takes only -h, --help or --version, alone, and " +
                              "the port is named in the environment: ";
  write_all(STDERR_FILENO, (name + ": '" + printable(argument) + "'" + why + fix + "\n").view());
  _exit(static_cast<int>(ExitStatus::bad_setting));
}

bool is(const char* argument, const char* word) { return std::strcmp(argument, word) == 0; }

bool answer_word(const char* argument) {
  return is(argument, "-h") || is(argument, "--help") || is(argument, "--version");
}

}  // namespace

Text version_line(std::string_view name) { return Text(name) + " (comlink) " COMLINK_VERSION "\n"; }

void answer_help_and_version(int argc, char* argv[], const char* help) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) return;
  const Text name = base_name(argv[0]);
  if (argc == 2 && (is(argv[1], "-h") || is(argv[1], "--help"))) answer(name, help);
  if (argc == 2 && is(argv[1], "--version")) answer(name, version_line(name.view()).view());
  // Refused: the first argument that is not one of the answers, or the one after an answer.
  int refused = 1;
  while (refused < argc - 1 && argv[refused] != nullptr && answer_word(argv[refused])) ++refused;
  refuse(name, argv[refused] != nullptr ? argv[refused] : argv[1]);
}

}  // namespace platform
