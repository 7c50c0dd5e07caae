// What stands at an exam bank's two names, for saying why it did not open
// when the open's code alone would blame the wrong thing: a data or memo
// "file" that is no regular file (a folder, a FIFO, a device; the open
// refuses it at once), and a bank caught between its two files while it is
// copied in (one file there, the other not yet).
#pragma once
#include <string>

#include "platform/shared_file.h"
#include "recordstore/db_error.h"

namespace recordstore {

enum class BankFilesState {
  AsCoded,     // the code says it
  NotAFile,    // `path` is a `kind` that no bank file is
  Incomplete,  // as isIncomplete(code) says: still being copied in
};

struct BankFilesFinding {
  BankFilesState state = BankFilesState::AsCoded;
  std::string path;
  platform::FileKind kind = platform::FileKind::Regular;
};

// The bank whose data file is `path` (the default extension added, names
// found in any case as the open finds them), after an open that gave
// `code`. A data file that is missing while its memo file is there (and is
// no other bank's), or a memo file missing beside its data file, is a bank
// still being copied in, as a file shorter than its header is.
BankFilesFinding examineBankFiles(const std::string& path, DbError code);

// The name of what a `kind` is, in a message (UTF-8): "文件夹", "命名管道（FIFO）", ...
std::string fileKindText(platform::FileKind kind);

}  // namespace recordstore
