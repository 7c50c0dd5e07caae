// Whole files, safe temporary files and the program's own folder. Paths are
// UTF-8, the form Linux file names take.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The whole content of the open file `fd` from its start, whatever its
// offset. False on a read error (`out` then holds what was read).
bool read_whole(int fd, std::string& out);
// Writes `bytes` at the start of the open file `fd`, whatever its offset
// (the file is not cut). False on a write error, errno set (ENOSPC when
// nothing more would go in).
bool write_whole(int fd, std::string_view bytes);

// The whole content of a regular file, or nullopt when it cannot be read
// (missing, unreadable, not a regular file).
std::optional<std::string> read_file(const std::string& path);

// Creates or truncates `path` and writes `bytes`. False on any failure
// (the file may then be partly written).
bool write_file(const std::string& path, std::string_view bytes);

// Creates a new file in the temporary folder with a unique name ending in
// `suffix` (e.g. ".tmp", ".jpg"), exclusively and with mode 0600, writes
// `bytes` to it and returns its path; nullopt on failure (nothing is left
// behind then). Never a predictable name checked first and opened later.
std::optional<std::string> write_temp_file(std::string_view suffix, std::string_view bytes = {});

// Replaces the content of `path` with `bytes` so that a reader sees either
// the old or the new content, never a mix: the bytes go to a new file in the
// same folder, which is flushed and then renamed over `path`, and the folder
// is flushed after the rename, so that a power cut then keeps the new
// content. A new file gets mode 0644 less the umask, or `new_mode` exactly
// when it is given; an existing one keeps its mode. False on any failure
// (errno says why): with `path` unchanged and nothing left behind, except
// when only the folder's flush failed: the new content is in place then, but
// may not survive a power cut.
bool replace_file(const std::string& path, std::string_view bytes, unsigned new_mode = 0);

// The temporary folder: $TMPDIR when it is an existing folder, else /tmp.
std::string temp_dir();

// The folder that holds the running program (no trailing "/").
std::string program_dir();

// True when both paths name one existing file (same device and inode).
bool same_file(const std::string& a, const std::string& b);

// True when `path`, or a file of its folder whose name differs from it only
// in the case of ASCII letters (files copied from Windows; the record store
// reaches those), is the existing file `other`: the same device and inode,
// through links too.
bool names_file_in_any_case(const std::string& path, const std::string& other);

// The account that owns the file: its name, or its number when it has none.
std::string owner_name(const std::string& path);

// Gives a file this account owns the write permission that its folder gives
// the group and others (with read permission): a file that every account
// that may write the folder writes in turn, in place where the folder
// refuses a replace (a sticky folder and another account's file). False
// when the file is another account's or its mode cannot be changed.
bool open_to_folder_writers(const std::string& path);

bool file_exists(const std::string& path);
bool is_directory(const std::string& path);

// True when `path` is a regular file this process can open for reading.
// Never blocks (a FIFO is refused without waiting for a writer).
bool readable_regular_file(const std::string& path);

}  // namespace platform
