/*
 * Steps along a chain of links in fixed buffers, one name at a time. follow() clears at_name_
 * first and only arrive() sets it again, so an early return in between ends the walk.
 */
#include "platform/linux/ports/link_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform {

bool set_path(Path& path, std::string_view text) {
  // A size equal to the buffer's is refused too, as the NUL needs the last byte.
  if (text.size() >= path.size()) {
    path[0] = '\0';
    return false;
  }
  std::memcpy(path.data(), text.data(), text.size());
  path[text.size()] = '\0';
  return true;
}

void to_folder(Path& path) {
  char* slash = std::strrchr(path.data(), '/');
  if (slash == nullptr) {
    set_path(path, ".");
  } else if (slash == path.data()) {
    // The root keeps its slash; cutting there would leave an empty path.
    path[1] = '\0';
  } else {
    *slash = '\0';
  }
}

LinkWalk::LinkWalk(const char* name) {
  if (!set_path(path_, name)) {
    too_long_ = true;
    return;
  }
  arrive();
}

// At a new name: its folder, and whether it is a link.
void LinkWalk::arrive() {
  at_name_ = true;
  folder_ = path_;
  to_folder(folder_);
  struct stat info {};
  // lstat looks at the link itself, not its target. A missing name counts as no link, so the next
  // follow() ends the walk.
  is_link_ = lstat(path_.data(), &info) == 0 && S_ISLNK(info.st_mode);
}

void LinkWalk::follow() {
  if (!at_name_) return;
  at_name_ = false;
  // The count also stops links that lead in a circle, without setting too_long_.
  if (!is_link_ || followed_ == most_links) return;
  Path target{};
  const ssize_t n = readlink(path_.data(), target.data(), target.size());
  if (n <= 0) return;
  if (static_cast<std::size_t>(n) == target.size()) {  // readlink cuts what does not fit
    too_long_ = true;
    return;
  }
  const std::string_view to(target.data(), static_cast<std::size_t>(n));
  if (to.front() == '/') {
    path_[0] = '\0';
  } else {
    // The folder and a slash, then the target: folder_ is held apart, so path_ is written afresh.
    const std::string_view base(folder_.data());
    // Leaves room for the slash and the NUL: folder "/a" and target "b" become "/a/", then "/a/b".
    if (base.size() + 1 >= path_.size()) {
      too_long_ = true;
      return;
    }
    std::memcpy(path_.data(), base.data(), base.size());
    path_[base.size()] = '/';
    path_[base.size() + 1] = '\0';
  }
  const std::size_t start = std::strlen(path_.data());
  if (start + to.size() >= path_.size()) {
    too_long_ = true;
    return;
  }
  std::memcpy(path_.data() + start, to.data(), to.size());
  path_[start + to.size()] = '\0';
  ++followed_;
  arrive();
}

bool fits_in_paths(const char* name) {
  LinkWalk walk(name);
  while (walk.at_name()) walk.follow();
  // A chain that ends at a missing name still fits.
  return !walk.too_long();
}

}  // namespace platform
