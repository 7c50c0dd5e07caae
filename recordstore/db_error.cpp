/*
 * Builds, on first use, one table pairing each result code with its message converted from UTF-8
 * to GBK, and answers message lookups from it. dbErrorText scans the table in order and falls back
 * to the entry for -1. fileErrorCode turns a platform file failure cause into a code by
 * arithmetic. memoryCheckpoint consults a function that tests install through
 * setMemoryFaultForTests, kept in a function-local static.
 */
#include "recordstore/db_error.h"

#include <new>
#include <utility>
#include <vector>

#include "platform/gbk.h"

namespace recordstore {
namespace {

struct Entry {
  DbError code;
  std::string text;
};

const std::vector<Entry>& table() {
  // A function-local static is built once, on the first call, and lives until the program ends, so
  // the references dbErrorText hands out stay valid.
  static const std::vector<Entry> entries = [] {
    // Order matters: dbErrorText takes index 1 as its fallback, so the -1 entry must stay second.
    // -77 has no entry.
    const std::pair<DbError, const char*> utf8[] = {
        {0, ""},
        {-1, "未知错误"},
        {-2, "创建数据库失败"},
        {-3, "指定文件未找到"},
        {-4, "无效的路径"},
        {-5, "打开文件过多"},
        {-6, "指定文件不能被访问"},
        {-7, "无效的文件号"},
        {-8, "不能删除现行工作目录"},
        {-9, "创建目录过多"},
        {-10, "文件指针定位失败"},
        {-11, "访问文件时硬件产生故障"},
        {-12, "访问文件时产生共享冲突"},
        {-13, "加锁文件失败"},
        {-14, "磁盘空间不够"},
        {-15, "已经到达文件尾"},
        {-16, "字段数目必须大于 0 "},
        {-17, "无效的字段类型"},
        {-18, "无效的字段名称。名称首字符必须为全半角字母或汉字，其他字符必须为全半角字母、全半角数字或汉字。名称长度必须小于 16 字符"},
        {-19, "无效的字段尺寸"},
        {-20, "存在重复的字段名称"},
        {-21, "打开指定数据库失败"},
        {-22, "指定文件不是数据库文件"},
        {-23, "指定数据库文件版本太高，无法读入，请升级系统软件"},
        {-24, "无效的别名。别名首字符必须为全半角字母或汉字，其他字符必须为全半角字母、全半角数字或汉字"},
        {-25, "已经越过数据库的首记录"},
        {-26, "已经越过数据库的末记录"},
        {-27, "当前未打开数据库"},
        {-28, "加锁失败"},
        {-29, "解锁失败"},
        {-30, "打开指定索引文件失败"},
        {-31, "指定文件不是数据库索引文件或已被损坏"},
        {-32, "索引文件的版本与数据库本身不一致"},
        {-33, "索引文件已经被打开"},
        {-34, "为同一数据库打开索引文件过多"},
        {-35, "读入数据库辅助文件失败"},
        {-36, "数据库辅助文件的版本与数据库本身不一致"},
        {-37, "指定文件不是数据库辅助文件或已被损坏"},
        {-38, "指定数据库已经被打开"},
        {-39, "索引所使用的字段太多"},
        {-40, "未找到指定字段"},
        {-41, "创建数据库索引文件失败"},
        {-42, "索引所使用的字段不能为备注或者字节集类型"},
        {-43, "不能找到索引所使用的字段"},
        {-44, "指定记录不存在"},
        {-45, "分配内存空间失败"},
        {-46, "读指定字段失败"},
        {-47, "写指定字段失败"},
        {-48, "数据库文件尺寸错误"},
        {-49, "数据库索引文件尺寸错误"},
        {-50, "创建数据库辅助文件失败"},
        {-51, "加入索引项目失败"},
        {-52, "访问索引项目失败"},
        {-53, "索引所使用字段的尺寸与数据库内的字段不一致"},
        {-54, "索引所使用字段的类型与数据库内的字段不一致"},
        {-55, "内存不足"},
        {-56, "索引字段的尺寸过大"},
        {-57, "已到最后一个索引项"},
        {-58, "找不到指定记录的索引项"},
        {-59, "访问数据库的辅助文件失败"},
        {-60, "现行记录不存在"},
        {-61, "指定字段不存在"},
        {-62, "读记录失败"},
        {-63, "写记录失败"},
        {-64, "更改索引失败"},
        {-65, "取数据库记录数失败"},
        {-66, "未打开指定数据库"},
        {-67, "未设置当前数据库"},
        {-68, "找不到指定的索引"},
        {-69, "未设置当前索引"},
        {-70, "字段类型错误"},
        {-71, "未指定字段或者字段类型错误"},
        {-72, "所提供数据的类型与字段类型不匹配"},
        {-73, "所提供欲查找数据的数目与当前索引的索引字段数不相等"},
        {-74, "数据库的共享打开方式不是“#禁止读写”"},
        {-75, "计算表达式出错"},
        {-76, "表达式类型错误"},
        {-78, "未提供数据库访问密码或提供了错误的密码"},
        {-79, "修改访问密码时更新数据库数据失败"},
        {-80, "无效的密码文本"},
    };
    std::vector<Entry> out;
    for (const auto& [code, text] : utf8) out.push_back(Entry{code, platform::gbk(text)});
    return out;
  }();
  return entries;
}

}  // namespace

const std::string& dbErrorText(DbError code) {
  const auto& t = table();
  for (const auto& e : t)
    if (e.code == code) return e.text;
  // A code without an entry, such as -77 or 5, gets the message of -1.
  return t[1].text;
}

DbError fileErrorCode(platform::FileCause cause) {
  int n = static_cast<int>(cause);
  if (n == 0) return 0;
  // For example, cause 2 gives -3 and cause 14 gives -15. Cause 1, negative causes and causes
  // above 14 all give -1.
  if (n >= 2 && n <= 14) return -(n + 1);
  return -1;
}

namespace {
// Empty by default, so every checkpoint passes until a test installs a function.
std::function<bool(std::string_view)>& memoryFault() {
  static std::function<bool(std::string_view)> f;
  return f;
}
}  // namespace

void memoryCheckpoint(std::string_view where) {
  // The empty check comes first because calling an empty std::function would throw
  // std::bad_function_call.
  if (memoryFault() && memoryFault()(where)) throw std::bad_alloc();
}

void setMemoryFaultForTests(std::function<bool(std::string_view where)> fault) { memoryFault() = std::move(fault); }

}  // namespace recordstore
