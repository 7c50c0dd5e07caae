/*
 * Looks at what stands at an exam bank's data and memo names after an open failed, so the message
 * can blame a non-regular file or a half-copied bank rather than the open's code; it also gives
 * each file kind its UTF-8 name for such messages.
 */
#include "recordstore/bank_files.h"

#include "recordstore/data_file.h"

namespace recordstore {

using platform::FileKind;

BankFilesFinding examineBankFiles(const std::string& path, DbError code) {
  std::string data = path;
  addDefaultExtension(data, kDataExtension);
  data = platform::find_ignoring_case(data);
  const std::string memo = platform::find_ignoring_case(replaceExtension(data, kMemoExtension));
  const FileKind dataKind = platform::file_kind(data), memoKind = platform::file_kind(memo);
  // A name that is neither missing nor a regular file is reported first, ahead of any incomplete
  // check, data name before memo.
  for (const auto& [name, kind] : {std::pair{data, dataKind}, std::pair{memo, memoKind}})
    if (kind != FileKind::Missing && kind != FileKind::Regular) return {BankFilesState::NotAFile, name, kind};
  // A missing data file counts only if its memo exists and is not another bank's memo.
  const bool incomplete =
      isIncomplete(code) ||
      (code == kErrFileNotFound && memoKind == FileKind::Regular && !memoNameTakenByAnother(data, memo)) ||
      (code == kErrMemoRead && memoKind == FileKind::Missing && dataKind == FileKind::Regular);
  // Apart from NotAFile, a finding carries no path and leaves kind as Regular.
  return {incomplete ? BankFilesState::Incomplete : BankFilesState::AsCoded, {}, FileKind::Regular};
}

std::string fileKindText(FileKind kind) {
  switch (kind) {
    case FileKind::Folder: return "文件夹";
    case FileKind::Fifo: return "命名管道（FIFO）";
    case FileKind::Device: return "设备文件";
    case FileKind::Socket: return "套接字";
    case FileKind::Link: return "符号链接";
    case FileKind::Missing: return "不存在的文件";
    case FileKind::Regular: return "普通文件";
    case FileKind::Other: break;
  }
  // Other, and any value the switch does not name, falls through to this general text.
  return "特殊文件";
}

}  // namespace recordstore
