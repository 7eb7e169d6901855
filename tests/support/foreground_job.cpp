// foreground_job PROGRAM [ARGS...]: runs PROGRAM as a shell with job control runs a command: in
// a process group of its own that is the foreground of the terminal on standard input. This one
// stays as its parent, so the group is not orphaned and a stop signal really stops it (the kernel
// discards stops sent to an orphaned group). Exits with the program's status, or 128 + the signal
// that ended it. foreground_job --background PROGRAM [ARGS...] leaves the terminal to its own
// group instead, as a shell does for a command started with &.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

int main(int argc, char** argv) {
  const bool background = argc > 1 && std::strcmp(argv[1], "--background") == 0;
  if (background) {
    --argc;
    ++argv;
  }
  if (argc < 2) return 127;
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) return 127;
  const pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    setpgid(0, 0);
    char byte = 0;
    close(go[1]);
    while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    execv(argv[1], argv + 1);
    _exit(127);
  }
  setpgid(child, child);
  signal(SIGTTOU, SIG_IGN);
  if (!background) tcsetpgrp(STDIN_FILENO, child);
  close(go[1]);  // in the foreground now (or left in the background): let it start

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
