/*
 * Wraps POSIX calls for whole-file reads and writes, exclusive temporary files, the executable's
 * folder and checks of file identity. The read and write helpers work at absolute offsets from
 * zero through pread and pwrite and retry after EINTR. Every function that opens a descriptor
 * opens it with O_CLOEXEC and closes it before returning.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text.h"

namespace platform {
bool read_whole(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  // pread leaves the descriptor's offset alone, so the caller's position never moves; reading
  // stops only at a zero return, so a file that grew after fstat is still read whole.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

bool write_whole(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes would loop forever, so it is reported as a full disk.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> read_file(const std::string& path) {
  // O_NONBLOCK so that opening a FIFO does not hang; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // fstat on the opened descriptor checks the very file that will be read, not whatever the path
  // names a moment later.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  const bool ok = read_whole(fd, out);
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

bool write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = write_whole(fd, bytes);
  // Write errors can show up only at close, so its result counts toward success too.
  ok = (::close(fd) == 0) && ok;
  return ok;
}

std::string temp_dir() {
  const char* env = std::getenv("TMPDIR");
  struct stat st {};
  if (env && *env && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string d(env);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
  }
  return "/tmp";
}

std::optional<std::string> write_temp_file(std::string_view suffix, std::string_view bytes) {
  std::string templ = temp_dir() + "/qs-XXXXXX" + std::string(suffix);
  // mkostemps creates the file exclusively (O_EXCL) with mode 0600.
  int fd = ::mkostemps(templ.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  bool ok = write_whole(fd, bytes);
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(templ.c_str());
    return std::nullopt;
  }
  return templ;
}

std::string program_dir() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so only the n bytes it returns are used.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  // "/usr/bin/examclient" gives "/usr/bin"; a program in the root folder gives "/" rather than an
  // empty string.
  return slash == 0 ? "/" : p.substr(0, slash);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool names_file_in_any_case(const std::string& path, const std::string& other) {
  struct stat target {};
  if (::stat(other.c_str(), &target) != 0) return false;
  const auto same = [&](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
  };
  if (same(path)) return true;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  // The first entry whose name matches ignoring ASCII case decides the result; the entries after
  // it are read through without being compared.
  while (dirent* e = ::readdir(d))
    if (!found && equals_ignore_ascii_case(e->d_name, name)) found = same(dir + "/" + e->d_name);
  ::closedir(d);
  return found;
}

bool readable_regular_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

std::string account_name(unsigned uid) {
  struct passwd entry {}, *found = nullptr;
  std::vector<char> buf(16384);
  // getpwuid_r fills the caller's buffer instead of a shared static result; a uid with no entry,
  // such as 1000, gives "1000".
  if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

bool file_exists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link whose target is missing counts as not existing.
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
