// Packing ten 1 MB pictures into a question's HTML and unpacking them again,
// against coreutils `base64` / `base64 -d` on the same bytes, in pairs.
// Ours: the pictures are read from their files and the packed HTML built in
// memory; unpacking writes the ten files. coreutils: one run over the ten
// pictures' bytes in one file, output to /dev/null (encode) or to a file in
// the same temporary folder (decode).
#include <cstdlib>
#include <filesystem>
#include <random>

#include "bench/pairs.h"
#include "contentkit/base64.h"
#include "contentkit/question_html.h"
#include "platform/files.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  std::string root = (fs::temp_directory_path() / "qs-bench-html-XXXXXX").string();
  if (!::mkdtemp(root.data())) return 1;
  const std::string unpacked = root + "/unpacked";
  fs::create_directories(unpacked);

  std::mt19937_64 rng(42);
  std::string all, html = "<p>ten pictures</p>";
  for (int i = 0; i < 10; ++i) {
    std::string bytes(1000 * 1000, '\0');
    for (size_t k = 0; k < bytes.size(); k += 8) {
      const uint64_t v = rng();
      for (size_t j = 0; j < 8 && k + j < bytes.size(); ++j) bytes[k + j] = static_cast<char>(v >> (8 * j));
    }
    const std::string path = root + "/picture" + std::to_string(i) + ".jpg";
    platform::write_file(path, bytes);
    all += bytes;
    html += "<p>picture " + std::to_string(i) + "</p><img src=\"file://" + path + "\"><br>";
  }
  const std::string all_file = root + "/all.bin", text_file = root + "/all.b64", decoded = root + "/decoded.bin";
  platform::write_file(all_file, all);
  platform::write_file(text_file, contentkit::base64_encode(all));
  std::string packed = html;
  if (!contentkit::inline_images(packed).empty() || packed.size() < 13000000) {
    std::fprintf(stderr, "the pictures were not packed\n");
    return 1;
  }

  ::setenv("TMPDIR", unpacked.c_str(), 1);
  bench::compare(
      "pack ten 1 MB pictures", rounds,
      [&] {
        std::string h = html;
        contentkit::inline_images(h);
        if (h.size() != packed.size()) std::abort();
      },
      [&] { bench::run({"base64", "-w0", all_file}); }, "base64", 2.0);
  bench::compare(
      "unpack ten 1 MB pictures (to files)", rounds,
      [&] {
        std::string h = packed;
        contentkit::extract_inline_images(h);
        if (h.size() > 10000) std::abort();
      },
      [&] { bench::run({"base64", "-d", text_file}, decoded); }, "base64 -d", 2.0);
  fs::remove_all(root);
  return 0;
}
