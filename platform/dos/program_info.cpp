// The help and version answers (platform/program_info.h) as a DOS program gives them: asked for
// with /? (DOS's own way), -h, --help or --version, alone in the command tail; any other
// argument, or a second one, is refused with one line on standard error and ERRORLEVEL 1 (the
// port is chosen in the environment: an argument COM2 is told so).
// DOS: written to standard output as text (CR LF), then the end with ERRORLEVEL 0. Every line of
// the DOS texts fits in 79 columns, so that none wraps on an 80-column screen.
// Differs from the Linux build: the help handed in speaks of that build (its environment
// settings, its exit statuses, UTF-8 terminals), none of which a DOS program has: the program's
// DOS text (dos_help.h) is written in its place. The help handed in gives the program's name
// (the word after "Usage: "), which every message of the DOS layer begins with.
#include "platform/program_info.h"

#include "platform/dos/dos_help.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/program_end.h"
#include "platform/dos/standard_output.h"

#ifndef COMLINK_VERSION
#error "COMLINK_VERSION must be defined by the build (the project version)"
#endif

namespace {

bool same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

uint16_t length(const char* s) {
  uint16_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

void write(const char* s) { platform::dos::write_text(s, length(s)); }

// The program's name: the word after "Usage: " in the help handed in, copied into name.
void name_in_usage(const char* help, char (&name)[16]) {
  constexpr char usage[] = "Usage: ";
  uint16_t n = 0;
  for (const char* u = usage; *u != '\0'; ++u, ++help) {
    if (*help != *u) {
      name[0] = '\0';
      return;
    }
  }
  while (n + 1 < sizeof name && help[n] != '\0' && help[n] != ' ' && help[n] != '\n') {
    name[n] = help[n];
    ++n;
  }
  name[n] = '\0';
}

bool is_port_name(const char* word) {
  return (word[0] == 'C' || word[0] == 'c') && (word[1] == 'O' || word[1] == 'o') &&
         (word[2] == 'M' || word[2] == 'm') && word[3] >= '1' && word[3] <= '4' && word[4] == '\0';
}

// An argument the programs don't take: one line naming it, ERRORLEVEL 1.
[[noreturn]] void refuse(const char* word) {
  using platform::dos::standard_error;
  const char* name = platform::dos::program_name();
  const auto error = [](const char* s) { platform::dos::write_handle(standard_error, s, length(s)); };
  error(name);
  error(": ");
  error(word);
  if (is_port_name(word)) {
    error(": the port is chosen by SET COMLINK_COM1=");
    error(word);
  } else {
    error(": unknown argument (takes /?, -h, --help or --version, alone)");
  }
  error("\r\n");
  platform::dos::end_program(platform::dos::status_refused);
}

}  // namespace

namespace platform {

void answer_help_and_version(int argc, char* argv[], const char* help) {
  char name[16];
  name_in_usage(help, name);
  dos::set_program_name(name);
  if (argc < 2 || argv[1] == nullptr) return;
  const char* word = argv[1];
  const bool wants_help = same(word, "/?") || same(word, "-h") || same(word, "--help");
  const bool wants_version = same(word, "--version");
  if (!wants_help && !wants_version) refuse(word);
  if (argc > 2) refuse(argv[2]);
  if (wants_version) {
    write(name[0] != '\0' ? name : "comlink");
    write(" (comlink) " COMLINK_VERSION "\n");
  } else {
    write(dos::dos_help());
  }
  dos::end_program(0);
}

}  // namespace platform
