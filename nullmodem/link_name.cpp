/*
 * Makes the names of the cable's ends in the file system and takes them away again, with each
 * object owning one entry from constructor to destructor. A link is made by just trying symlink,
 * which never overwrites; only its refusal leads to a look at what is in the way. A TempFolder has
 * to outlive the links inside it, since rmdir removes nothing but an empty folder.
 */
#include "nullmodem/link_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "nullmodem/error.h"

namespace nullmodem {
namespace {

// Gives nullopt when path is missing or is no link. readlink adds no terminator, so its count sets
// the length.
std::optional<std::string> link_target(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t n = readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// What is already at path, for the message that refuses it.
std::string what_is_at(const std::string& path, const struct stat& info) {
  if (S_ISREG(info.st_mode)) return "a file";
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (S_ISLNK(info.st_mode)) return "a link to " + link_target(path).value_or("somewhere");
  if (S_ISCHR(info.st_mode)) return "a device";
  return "something else";
}

bool stale_pty_link(const std::string& path, const struct stat& info) {
  if (!S_ISLNK(info.st_mode)) return false;
  const auto target = link_target(path);
  struct stat pointed {};
  // stat follows the link, so ENOENT means the pty it names is gone; after any other error the
  // link counts as live and stays.
  return target && target->rfind("/dev/pts/", 0) == 0 && stat(path.c_str(), &pointed) != 0 && errno == ENOENT;
}

}  // namespace

LinkName::LinkName(std::string path, std::string target) : path_(std::move(path)), target_(std::move(target)) {
  bool replaced_stale = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (symlink(target_.c_str(), path_.c_str()) == 0) return;
    if (errno != EEXIST) fail_with_errno("cannot make the link " + path_);
    struct stat info {};
    if (lstat(path_.c_str(), &info) != 0) continue;  // gone again in between: try once more
    // Clears one stale link at most: the next attempt then makes ours, and whatever has taken the
    // name by that time is refused, stale or not.
    if (!replaced_stale && stale_pty_link(path_, info) && unlink(path_.c_str()) == 0) {
      replaced_stale = true;
      continue;
    }
    throw Failure(exit_bad_usage,
                  path_ + " already exists (" + what_is_at(path_, info) + "); remove it or choose another name");
  }
  throw Failure(exit_failed, "cannot make the link " + path_ + ": something else keeps making it");
}

LinkName::~LinkName() {
  // A link that is gone gives nullopt, which equals no target, so only our own is unlinked.
  if (link_target(path_) == target_) unlink(path_.c_str());
}

// False when either name is missing, so two names for one place are told apart only once something
// exists there: run_cable asks after making the first link.
bool same_file(const std::string& a, const std::string& b) {
  struct stat info_a {};
  struct stat info_b {};
  return lstat(a.c_str(), &info_a) == 0 && lstat(b.c_str(), &info_b) == 0 && info_a.st_dev == info_b.st_dev &&
         info_a.st_ino == info_b.st_ino;
}

TempFolder::TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nullmodem-XXXXXX";
  // mkdtemp writes the name it chose over the X's, in pattern itself.
  if (mkdtemp(pattern.data()) == nullptr)
    fail_with_errno("cannot make a folder in " + pattern.substr(0, pattern.rfind('/')));
  path_ = pattern;
}

TempFolder::~TempFolder() { rmdir(path_.c_str()); }

}  // namespace nullmodem
