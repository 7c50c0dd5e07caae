// Reading small fields from a protected record file should cost little more
// than from a plain one: the keystream of a page is made once, not per read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "recordstore/cipher.h"

namespace {

using recordstore::CipherFile;

std::string makeFile(const std::string& password) {
  std::string path = *platform::write_temp_file(".bench");
  CipherFile f(password, 4);
  platform::SharedFile::OpenFlags flags;
  flags.access = platform::FileAccess::ReadWrite;
  f.open(path, flags);
  std::vector<char> bytes(1 << 20, 'x');
  f.write(bytes.data(), bytes.size());
  return path;
}

// Reads a 4-byte field from each of 1000 records of 539 bytes, in order,
// like a walk over an exam bank.
void readFields(benchmark::State& state, const std::string& password) {
  std::string path = makeFile(password);
  CipherFile f(password, 4);
  f.open(path, {});
  char field[4];
  for (auto _ : state) {
    for (int r = 0; r < 1000; ++r) {
      size_t got = 0;
      f.seek(548 + int64_t(r) * 539 + 27);
      f.read(field, sizeof field, &got);
      benchmark::DoNotOptimize(field);
    }
  }
  f.close();
  std::remove(path.c_str());
}

void BM_ReadFieldsPlain(benchmark::State& state) { readFields(state, ""); }
void BM_ReadFieldsEnciphered(benchmark::State& state) { readFields(state, "secret"); }
BENCHMARK(BM_ReadFieldsPlain);
BENCHMARK(BM_ReadFieldsEnciphered);

void BM_ChangePassword1MB(benchmark::State& state) {
  std::string path = makeFile("a");
  CipherFile f("a", 4);
  platform::SharedFile::OpenFlags flags;
  flags.access = platform::FileAccess::ReadWrite;
  f.open(path, flags);
  bool flip = false;
  for (auto _ : state) {
    f.changePassword(flip ? "a" : "b");
    flip = !flip;
  }
  f.close();
  std::remove(path.c_str());
}
BENCHMARK(BM_ChangePassword1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
