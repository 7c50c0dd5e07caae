// The sample question bank the build makes from samples/sample-bank.sql:
// bankeditor's own table, every question type, and a picture and an
// attachment stored exactly as saving a question packs them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "authoring/question_bank.h"
#include "contentkit/base64.h"
#include "contentkit/question_html.h"
#include "platform/files.h"
#include "platform/sqlite_db.h"

namespace {

using platform::sql::Database;
using platform::sql::RecordSet;

std::string table_sql(Database& db) {
  RecordSet rs;
  if (!rs.open(db, "select sql from sqlite_master where name = 't_question'") || rs.eof()) return {};
  return rs.text("sql");
}

class SampleBank : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = platform::temp_dir() + "/qs-sample-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir = pattern;
    ASSERT_TRUE(sample.open(QS_SAMPLE_DIR "/sample.tk"));
  }
  void TearDown() override {
    sample.close();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  Database sample;
};

TEST_F(SampleBank, HasBankeditorsTableAndEveryQuestionType) {
  ASSERT_TRUE(platform::write_file(dir + "/new.tk", authoring::bank_template()));
  Database fresh;
  ASSERT_TRUE(fresh.open(dir + "/new.tk"));
  EXPECT_EQ(table_sql(sample), table_sql(fresh));
  std::map<long long, int> types;
  RecordSet rs;
  ASSERT_TRUE(rs.open(sample, "select type, number, key from t_question"));
  for (; !rs.eof(); rs.next()) {
    ++types[rs.integer("type")];
    EXPECT_EQ(rs.text("number").size(), 19u);
    EXPECT_FALSE(rs.text("key").empty());
  }
  EXPECT_EQ(types, (std::map<long long, int>{{1, 3}, {2, 2}, {3, 2}, {5, 2}, {7, 1}}));
}

// Each packed item is unpacked into a file, put back as the editor links it,
// and packed again: the result must be the stored content.
TEST_F(SampleBank, PictureAndAttachmentArePackedAsSavingPacksThem) {
  struct Item {
    std::string marker, file, editor_prefix;
    std::vector<std::string> (*pack)(std::string&);
  };
  const Item items[] = {
      {"data:image/png;base64,", "picture.png", "file://", contentkit::inline_images},
      {"data:myfile/txt;base64,", "poem.txt", "", contentkit::inline_attachments},
  };
  RecordSet rs;
  ASSERT_TRUE(rs.open(sample, "select content from t_question"));
  int found = 0;
  for (; !rs.eof(); rs.next()) {
    const std::string stored = rs.bytes("content");
    for (const Item& item : items) {
      const size_t at = stored.find(item.marker);
      if (at == std::string::npos) continue;
      ++found;
      const size_t end = stored.find('"', at);
      ASSERT_NE(end, std::string::npos);
      const std::string data = stored.substr(at + item.marker.size(), end - at - item.marker.size());
      const std::string path = dir + "/" + item.file;
      ASSERT_TRUE(platform::write_file(path, contentkit::base64_decode(data)));
      // The attachment's href keeps its "file:///", so its value is the path without its first "/".
      const std::string link = item.editor_prefix.empty() ? path.substr(1) : item.editor_prefix + path;
      std::string editor = stored.substr(0, at) + link + stored.substr(end);
      EXPECT_TRUE(item.pack(editor).empty());
      EXPECT_EQ(editor, stored);
    }
  }
  EXPECT_EQ(found, 2);
}

}  // namespace
