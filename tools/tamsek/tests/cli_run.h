// Runs the `tamsek` program built beside the tests (or any shell command) and
// collects what it prints.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tamsek::testing {

struct CliRun {
  int exitCode = -1;
  std::string out;
};

// Standard error is either dropped (JSON on stdout stays parseable) or merged into `out`
// (to check the messages of failures).
enum class Stderr { kDiscard, kMerge };

// Runs `command` through the shell and collects its standard output; the exit
// code is -1 when the command could not be started or did not exit normally.
inline CliRun runShell(const std::string& command) {
  CliRun r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline CliRun runTamsek(const std::string& args, Stderr err) {
  return runShell(std::string(TAMSEK_BIN) + " " + args + (err == Stderr::kMerge ? " 2>&1" : " 2>/dev/null"));
}

}  // namespace tamsek::testing
