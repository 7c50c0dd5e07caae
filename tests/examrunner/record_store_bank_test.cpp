#include "examrunner/record_store_bank.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "examrunner/exam_settings.h"
#include "examrunner/grading.h"
#include "examrunner/paper.h"
#include "examrunner/paper_page.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/shared_file.h"
#include "recordstore/commands.h"
#include "recordstore/exam_bank.h"
#include "recordstore/locks.h"
#include "temp_dir.h"
#include "testsupport/classroom.h"

using namespace examrunner;
using namespace recordstore;

namespace {

class RecordStoreBankTest : public testing::Test {
 protected:
  void SetUp() override { platform::set_dialogs(&dialogs_); }
  void TearDown() override {
    DbCloseAll();
    platform::set_dialogs(nullptr);
  }
  // A bank of `singles` single-choice questions worth 2 and `blanks` fill-in
  // questions worth 5, each with its number and content, closed again.
  void makeBank(int singles, int blanks, const std::string& password = "",
                const std::function<std::string(int)>& content = {}) {
    ASSERT_TRUE(DbCreate(path_, examBankFields()));
    ASSERT_TRUE(DbOpen(path_));
    if (!password.empty()) {
      ASSERT_TRUE(DbSetPassword(password));
    }
    for (int i = 1; i <= singles + blanks; ++i) {
      const bool single = i <= singles;
      ASSERT_TRUE(DbAppendRecord({{"number", "N" + std::to_string(i)},
                                  {"content", content ? content(i) : "<p>question " + std::to_string(i) + "</p>"},
                                  {"type", int64_t(single ? 1 : 5)},
                                  {"keycount", int64_t(single ? 4 : 2)},
                                  {"key", std::string(single ? "C" : "x\ty")},
                                  {"value", single ? 2.0 : 5.0}}))
          << DbLastError();
    }
    DbClose();
  }

  // What makeBank(singles, blanks) holds, for clients that check their
  // draws: 3 single-choice questions and 1 fill-in on a paper.
  static examtest::WholeBank wholeBank(int singles, int blanks) {
    examtest::WholeBank whole;
    whole.counts = {singles + blanks};
    whole.question = [singles](int32_t n) {
      ExamQuestion q;
      q.number = "N" + std::to_string(n);
      q.content = "<p>question " + std::to_string(n) + "</p>";
      q.type = n <= singles ? 1 : 5;
      q.key = n <= singles ? "C" : "x\ty";
      q.value = n <= singles ? 2.0 : 5.0;
      return q;
    };
    whole.settings.questionCount = {3, 0, 0, 1, 0};
    whole.settings.typeTotal = {6, 0, 0, 5, 0};
    return whole;
  }

  examtest::TempDir dir_;
  std::string path_ = dir_.path() + "/bank.edb";
  platform::ScriptedDialogs dialogs_;
};

}  // namespace

TEST_F(RecordStoreBankTest, DrawsAPaperAndBuildsItsPage) {
  makeBank(6, 3);
  RecordStoreBank bank(path_, "");
  ExamSettings settings;
  settings.questionCount = {4, 0, 0, -1, 0};
  settings.typeTotal = {20, 0, 0, 12, 0};
  PaperByType paper;
  SeededRandomizer random(9);
  ASSERT_TRUE(drawPaper(settings, paper, bank, random)) << bank.error();
  EXPECT_EQ(settings.questionCount, (PerType<int32_t>{4, 0, 0, 3, 0}));
  for (const auto& q : paper[SingleSlot]) {
    EXPECT_EQ(q.value, 5.0f);
    EXPECT_EQ(q.key, "C");
    EXPECT_EQ(q.keycount, 4);
    EXPECT_EQ(q.number, "N" + std::to_string(q.recordNumber));
  }
  for (const auto& q : paper[FillInSlot]) EXPECT_EQ(q.key, "x\ty");
  EXPECT_EQ(paper[FillInSlot].back().value, 2.0f);  // 15 drawn for 12 points

  const std::string body = buildPaperHtml(PageMode::Paper, paper, settings, {});
  const int first = paper[SingleSlot][0].recordNumber;
  EXPECT_NE(body.find("<p>question " + std::to_string(first) + "</p>"), std::string::npos);
  EXPECT_EQ(DbRecordNumber(), 0);  // nothing left open
}

// Between the draw and the hand-in the bank is replaced as a forced fill
// replaces it (new files renamed over the old ones): fewer records, other
// questions where the drawn ones stood. The report shows the questions the
// student answered and grades them with their own keys.
TEST_F(RecordStoreBankTest, TheReportShowsThePaperDrawnWhenTheBankIsReplaced) {
  makeBank(6, 3);
  RecordStoreBank bank(path_, "");
  ExamSettings settings;
  settings.questionCount = {3, 0, 0, 1, 0};
  settings.typeTotal = {6, 0, 0, 5, 0};
  PaperByType paper;
  SeededRandomizer random(4);
  ASSERT_TRUE(drawPaper(settings, paper, bank, random)) << bank.error();

  const std::string fresh = dir_.path() + "/fresh.edb";
  ASSERT_TRUE(DbCreate(fresh, examBankFields()));
  ASSERT_TRUE(DbOpen(fresh));
  for (int i = 1; i <= 2; ++i)
    ASSERT_TRUE(DbAppendRecord({{"number", "R" + std::to_string(i)},
                                {"content", std::string("<p>replaced</p>")},
                                {"type", int64_t(1)},
                                {"keycount", int64_t(4)},
                                {"key", std::string("A")},
                                {"value", 2.0}}));
  DbClose();
  ASSERT_EQ(std::rename((dir_.path() + "/fresh.EDT").c_str(), (dir_.path() + "/bank.EDT").c_str()), 0);
  ASSERT_EQ(std::rename(fresh.c_str(), path_.c_str()), 0);

  SheetAnswers answers;
  for (size_t i = 0; i < paper[SingleSlot].size(); ++i) answers[SingleSlot].push_back({{false, false, true, false}, {}});
  answers[FillInSlot].push_back({{}, {"x", "y"}});
  const GradeResult graded = gradePaper(paper, settings, answers);
  EXPECT_EQ(graded.total, 11.0f);
  const std::string report = buildPaperHtml(PageMode::Report, paper, settings, graded.earnedScores);
  for (int slot : {SingleSlot, FillInSlot})
    for (const auto& q : paper[slot])
      EXPECT_NE(report.find("<p>question " + std::to_string(q.recordNumber) + "</p>"), std::string::npos)
          << q.recordNumber;
  EXPECT_EQ(report.find("replaced"), std::string::npos);
}

TEST_F(RecordStoreBankTest, StartUpProbeAndPasswordFallBack) {
  makeBank(1, 0, "secret12");
  EXPECT_EQ(probeExamBank(path_, "secret12"), ProbeResult::Opened);
  EXPECT_EQ(probeExamBank(path_, "wrong"), ProbeResult::Refused);
  EXPECT_EQ(probeExamBank(dir_.path() + "/missing.edb", ""), ProbeResult::Refused);

  LoadedSettings loaded;
  loaded.settings.examBankPath = path_;
  loaded.settings.examBankPassword = "shared-pw";
  loaded.settingsPassword = "secret12";
  EXPECT_EQ(settle_bank_password(loaded, probeExamBank), ProbeResult::Opened);
  EXPECT_EQ(loaded.settings.examBankPassword, "secret12");
}

TEST_F(RecordStoreBankTest, ForeignFileGivesAMessageInsteadOfEndingTheProgram) {
  ASSERT_TRUE(DbCreate(path_, {{"name", int32_t(FieldType::Text), 10}, {"type", int32_t(FieldType::Int), 0}}));
  RecordStoreBank bank(path_, "");
  EXPECT_FALSE(bank.open());
  EXPECT_NE(bank.error().find("number"), std::string::npos) << bank.error();
  EXPECT_EQ(probeExamBank(path_, ""), ProbeResult::Refused);
  ExamSettings settings;
  PaperByType paper;
  SeededRandomizer random(1);
  EXPECT_FALSE(drawPaper(settings, paper, bank, random));
  EXPECT_EQ(DbRecordNumber(), 0);
}

TEST_F(RecordStoreBankTest, RecordsThatAreGoneAreErrors) {
  makeBank(2, 0);
  RecordStoreBank bank(path_, "");
  ASSERT_TRUE(bank.open());
  BankQuestionFields fields;
  EXPECT_TRUE(bank.readQuestion(2, fields));
  EXPECT_EQ(fields.number, "N2");
  EXPECT_FALSE(bank.readQuestion(3, fields));
  std::string html;
  EXPECT_FALSE(bank.readContent(0, html));
  EXPECT_FALSE(bank.error().empty());
  bank.close();
}

TEST_F(RecordStoreBankTest, AClassOfClientsAllReadEveryRecordWhileAnotherOpensAndCloses) {
  // (The benchmark bench_exam_class also draws papers, on a large bank.)
  // A small protected bank, so that a 2-core machine runs the class quickly.
  constexpr int kRecords = 120;
  ASSERT_TRUE(DbCreate(path_, examBankFields()));
  ASSERT_TRUE(DbOpen(path_));
  ASSERT_TRUE(DbSetPassword("class pw"));
  std::vector<ExamQuestion> questions(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    ExamQuestion& q = questions[size_t(i)];
    q.number = "N" + std::to_string(i + 1);
    q.content = "<p>" + std::string(size_t(i % 900), 'q') + "</p>";
    q.type = i % 2 ? 5 : 1;
    q.keycount = 4;
    q.key = "B";
    q.value = 1 + i % 7;
  }
  ASSERT_EQ(appendExamQuestions(*DatabaseRegistry::instance().current(), questions), 0);
  DbCloseAll();

  const auto expected = [](const BankRecordHead& h) {
    const int i = h.recordNumber - 1;
    return h.type == (i % 2 ? 5 : 1) && h.value == float(1 + i % 7);
  };
  const examtest::ClassResult r = examtest::runClass(path_, "class pw", 30, kRecords, expected, false);
  EXPECT_EQ(r.succeeded, 30) << (r.errors.empty() ? std::string() : r.errors.front());
  EXPECT_GT(r.openerOpens, 0);
}

// Clients read side by side: a class that starts and draws at once has no
// lock call of one refused for another's.
TEST_F(RecordStoreBankTest, AClassOfClientsNeverWaitsForEachOther) {
  makeBank(30, 20, "class pw");
  const examtest::WholeBank whole = wholeBank(30, 20);
  for (const std::string& said : examtest::runAtOnce(30, [&](int) {
         std::string e = examtest::startAndDraw(path_, "class pw", whole);
         if (e.empty() && refusedLockCalls() > 0) e = std::to_string(refusedLockCalls()) + " lock calls refused";
         return e;
       }))
    EXPECT_EQ(said, "");
}

// A client whose open waits (for a writer, here one that holds a byte past
// the records) holds no lock meanwhile: a client that has the bank open
// reads on, and a writer gets the record count's byte for its commit.
TEST_F(RecordStoreBankTest, AnOpenThatWaitsHoldsNobodyUp) {
  makeBank(6, 3);
  int go[2], started[2], ended[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(started), 0);
  ASSERT_EQ(pipe(ended), 0);
  // Forked before the parent opens anything, so it shares none of its files.
  const pid_t waiting = fork();
  ASSERT_GE(waiting, 0);
  if (waiting == 0) {
    char c;
    (void)!read(go[0], &c, 1);
    // Once a lock has been refused the open reads the wait's clock and
    // waits; with the clock standing still it waits for as long as it takes,
    // however slowly a loaded machine runs this test.
    bool told = false;
    setLockTicksForTests([&] {
      if (!told && refusedLockCalls() > 0) told = write(started[1], &c, 1) == 1;
      return uint32_t(0);
    });
    RecordStoreBank other(path_, "");
    c = other.open() && refusedLockCalls() > 0 ? 'o' : 'x';
    (void)!write(ended[1], &c, 1);
    _exit(0);
  }
  RecordStoreBank reading(path_, "");
  ASSERT_TRUE(reading.open());
  platform::SharedFile writer;
  platform::SharedFile::OpenFlags rw;
  rw.access = platform::FileAccess::ReadWrite;
  ASSERT_EQ(writer.open(path_, rw), platform::FileCause::None);
  ASSERT_EQ(writer.lock(1 << 20, 1), platform::FileCause::None);
  char c = 'g';
  ASSERT_EQ(write(go[1], &c, 1), 1);
  ASSERT_EQ(read(started[0], &c, 1), 1);  // the other open has met the writer's byte and waits
  const uint64_t refusedBefore = refusedLockCalls();
  for (int round = 0; round < 5; ++round) {
    std::vector<BankRecordHead> heads;
    BankQuestionFields fields;
    std::string html;
    EXPECT_TRUE(reading.scan(heads) && reading.readQuestion(4, fields) && reading.readContent(4, html))
        << reading.error();
  }
  EXPECT_EQ(refusedLockCalls(), refusedBefore) << "the reader waited";
  // The byte the commit writes the record count under: the waiting open
  // takes it for a moment at most, between its tries.
  bool granted = false;
  for (int tries = 0; tries < 10 && !granted; ++tries) {
    granted = writer.lock(16, 1) == platform::FileCause::None;
    if (!granted) usleep(10000);
  }
  EXPECT_TRUE(granted) << "the waiting open holds the record count";
  writer.unlock(16, 1);
  pollfd p{ended[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the other open was not waiting";
  writer.close();
  ASSERT_EQ(read(ended[0], &c, 1), 1);
  EXPECT_EQ(c, 'o') << "it opens once the writer has gone, after waiting";
  waitpid(waiting, nullptr, 0);
  for (int fd : {go[0], go[1], started[0], started[1], ended[0], ended[1]}) close(fd);
}

// Readers that scan back to back, some opening the bank for each scan as
// clients start and some keeping it open, leave writers their turn: every
// open of an appender and of an export among them gets in, every batch and
// export is counted, and the readers, never refused, read each record as
// stored, never part of an append, never fewer records than before. A
// writer here gives up after 20 refused tries (readers that only finish
// what they are at let it in at the next). (The benchmark bench_exam_class
// --busy runs the same for a minute with the writers' wait of 2 s.)
TEST_F(RecordStoreBankTest, WritersGetTheirTurnAmongReadersThatReadBackToBack) {
  ASSERT_TRUE(examtest::makeClassBank(path_, "", 400));
  examtest::BusyBankPlan plan;
  plan.batches = 20;
  plan.exportSize = 500;
  plan.writerTries = 20;
  const examtest::BusyBankResult r = examtest::runBusyBank(path_, "", plan);
  EXPECT_EQ(r.errors, std::vector<std::string>{});
  EXPECT_EQ(r.writerOpensRefused, 0) << "of " << r.writerOpens;
  EXPECT_EQ(r.batches, plan.batches);
  EXPECT_EQ(r.batchesIn, r.batches);
  EXPECT_GT(r.exports, 0);
  EXPECT_EQ(r.exportsFailed, 0) << "of " << r.exports;
  EXPECT_GT(r.scans, 0);
  EXPECT_EQ(r.readerFailures + r.wrong + r.partial + r.lost, 0)
      << r.readerFailures << " refused, " << r.wrong << " wrong, " << r.partial << " partial, " << r.lost << " lost";
  EXPECT_EQ(r.finalCount, r.expectedCount);
}

// A bank still being copied in (the data file or the memo file cut short
// at some point of its copy) is named as such by a client, which changes
// neither file; the start-up treats it as it treats a busy bank. Once the
// copy is whole, it draws.
TEST_F(RecordStoreBankTest, AHalfCopiedBankIsNamedAndLeftAsItIs) {
  ASSERT_TRUE(DbCreate(path_, examBankFields()));
  ASSERT_TRUE(DbOpen(path_));
  ASSERT_TRUE(DbSetPassword("pw123456"));
  std::vector<ExamQuestion> questions(300);
  for (int i = 0; i < 300; ++i) {
    questions[size_t(i)].number = "N" + std::to_string(i + 1);
    questions[size_t(i)].content = std::string(size_t(700 + i), 'c');
    questions[size_t(i)].type = 1;
    questions[size_t(i)].value = 1;
  }
  ASSERT_EQ(appendExamQuestions(*DatabaseRegistry::instance().current(), questions), 0);
  DbCloseAll();
  const std::string memo = dir_.path() + "/bank.EDT";
  const std::string data0 = platform::read_file(path_).value_or(""), memo0 = platform::read_file(memo).value_or("");
  struct Case {
    const char* what;
    double dataPart, memoPart;  // of the whole file copied so far
  };
  const Case cases[] = {
      {"data file just made", 0, 1},        {"data file in its header", 0.0001, 1},
      {"data file at 5 %", 0.05, 1},        {"data file at 50 %", 0.5, 1},
      {"data file at 95 %", 0.95, 1},       {"memo file just made", 1, 0},
      {"memo file at 50 %", 1, 0.5},        {"memo file at 95 %", 1, 0.95},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = data0.substr(0, size_t(double(data0.size()) * c.dataPart));
    const std::string memoPart = memo0.substr(0, size_t(double(memo0.size()) * c.memoPart));
    ASSERT_TRUE(platform::write_file(path_, data));
    ASSERT_TRUE(platform::write_file(memo, memoPart));
    EXPECT_EQ(probeExamBank(path_, "pw123456"), ProbeResult::Incomplete);
    RecordStoreBank bank(path_, "pw123456");
    ExamSettings settings;
    settings.questionCount = {3, 0, 0, 0, 0};
    settings.typeTotal = {3, 0, 0, 0, 0};
    PaperByType paper;
    SeededRandomizer random(2);
    EXPECT_FALSE(drawPaper(settings, paper, bank, random));
    EXPECT_EQ(bank.error(), std::string(kBankIncompleteText) + "\n" + path_);
    EXPECT_TRUE(bank.busy());
    EXPECT_TRUE(platform::read_file(path_) == data) << "the data file changed";
    EXPECT_TRUE(platform::read_file(memo) == memoPart) << "the memo file changed";
  }
  ASSERT_TRUE(platform::write_file(path_, data0));
  ASSERT_TRUE(platform::write_file(memo, memo0));
  EXPECT_EQ(probeExamBank(path_, "pw123456"), ProbeResult::Opened);
}

// A student's account may only read the bank (files 0444 in a folder the
// teacher owns): it starts and draws. A bank it may not read is named for
// that, not for its place or password. (As root, the children become an
// account nobody has.)
TEST_F(RecordStoreBankTest, AnAccountThatMayOnlyReadDraws) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  makeBank(6, 3, "pw123456");
  const std::string memo = dir_.path() + "/bank.EDT";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const examtest::WholeBank whole = wholeBank(6, 3);
  struct Case {
    const char* what;
    mode_t data, memo;
    ProbeResult probe;
  };
  const Case cases[] = {
      {"both files read-only", 0444, 0444, ProbeResult::Opened},
      {"the data file unreadable", 0600, 0444, ProbeResult::Unreadable},
      {"the memo file unreadable", 0444, 0600, ProbeResult::Unreadable},
  };
  const std::string data0 = platform::read_file(path_).value_or(""), memo0 = platform::read_file(memo).value_or("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(path_.c_str(), c.data), 0);
    ASSERT_EQ(chmod(memo.c_str(), c.memo), 0);
    const auto said = examtest::runAtOnce(1, [&](int) -> std::string {
      if (!examtest::becomeAccount(47111)) return "cannot become another account";
      const ProbeResult probe = probeExamBank(path_, "pw123456");
      if (probe != c.probe) return "the start-up test says " + std::to_string(int(probe));
      if (probe == ProbeResult::Opened) return examtest::drawChecked(path_, "pw123456", whole);
      RecordStoreBank bank(path_, "pw123456");
      bank.open();
      return bank.error() == std::string(kBankUnreadableText) + "\n" + path_ ? "" : bank.error();
    });
    EXPECT_EQ(said, std::vector<std::string>{""});
    EXPECT_TRUE(platform::read_file(path_) == data0 && platform::read_file(memo) == memo0);
  }
}

// Students start and draw while a teacher exports 250,000 questions into
// their bank: every one draws, from the bank as it was before the export or
// as it is after, never from a part of it; an export killed at any moment
// leaves one or the other, and nothing past the counts once a client has
// opened the bank.
TEST_F(RecordStoreBankTest, AClassStartsAndDrawsWhileAnExportRuns) {
  constexpr int kBefore = 300, kExported = 250000, kClients = 12;
  const auto question = examtest::classQuestion;
  ASSERT_TRUE(DbCreate(path_, examBankFields()));
  ASSERT_TRUE(DbOpen(path_));
  std::vector<ExamQuestion> before;
  for (int i = 0; i < kBefore; ++i) before.push_back(question(i));
  ASSERT_EQ(appendExamQuestions(*DatabaseRegistry::instance().current(), before), 0);
  DbCloseAll();
  namespace fs = std::filesystem;
  const std::string memo = dir_.path() + "/bank.EDT", keptData = path_ + ".kept", keptMemo = memo + ".kept";
  fs::copy_file(path_, keptData);
  fs::copy_file(memo, keptMemo);
  const auto putBack = [&] {
    fs::copy_file(keptData, path_, fs::copy_options::overwrite_existing);
    fs::copy_file(keptMemo, memo, fs::copy_options::overwrite_existing);
  };

  examtest::WholeBank whole;
  whole.question = [&](int32_t n) { return question(n - 1); };
  whole.settings.questionCount = {5, 0, 0, 3, 0};
  whole.settings.typeTotal = {10, 0, 0, 9, 0};
  const auto classDraws = [&](std::vector<int32_t> counts) {
    whole.counts = counts;
    for (const std::string& said :
         examtest::runAtOnce(kClients, [&](int) { return examtest::startAndDraw(path_, "", whole); }))
      EXPECT_EQ(said, "");
  };
  const auto exportSource = [&] {
    return [&, next = kBefore](std::vector<ExamQuestion>& batch) mutable {
      for (; next < kBefore + kExported && batch.size() < 4096; ++next) batch.push_back(question(next));
      return !batch.empty();
    };
  };
  // The files as a client's open leaves them: nothing past the counts.
  const auto nothingPastTheCounts = [&] {
    ASSERT_TRUE(DbOpen(path_));
    Database& db = *DatabaseRegistry::instance().current();
    int32_t count = 0;
    ASSERT_EQ(db.readRecordCount(count), 0);
    DbCloseAll();
    std::ifstream header(memo, std::ios::binary);
    int32_t blocks = 0;  // the memo file's count, plain in a bank without password
    header.seekg(16);
    header.read(reinterpret_cast<char*>(&blocks), 4);
    EXPECT_EQ(fs::file_size(path_), size_t(548 + 539 * int64_t(count)));
    EXPECT_EQ(fs::file_size(memo), size_t(512 * int64_t(blocks)));
  };

  // Killed at random moments of its work.
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    examtest::ExportProcess exporter(path_, "", exportSource());
    ASSERT_TRUE(exporter.waitFor('b'));
    usleep(useconds_t(random() % 800) * 1000);
    exporter.kill();
    classDraws({kBefore, kBefore + kExported});
    nothingPastTheCounts();
    putBack();
  }

  // Half-way, then on to its commit, with a class at work each time.
  examtest::ExportProcess exporter(path_, "", exportSource(), kExported / 4096 / 2);
  ASSERT_TRUE(exporter.waitFor('p'));
  classDraws({kBefore});
  exporter.goOn();
  classDraws({kBefore, kBefore + kExported});
  ASSERT_TRUE(exporter.waitFor('c'));
  exporter.wait();
  classDraws({kBefore + kExported});
}

// Another program that holds the bank past the wait (fillexambank replacing
// it, a writer appending) is named as such, not as a damaged bank; other
// failures keep their own words.
TEST_F(RecordStoreBankTest, ABankHeldByAnotherProgramPastTheWaitSaysToTryAgain) {
  makeBank(2, 0);
  // The wait's clock runs a second per look, so the 2 s pass at once.
  uint32_t now = 0;
  setLockTicksForTests([&] { return now += 1000; });
  struct Holder {
    const char* what;
    platform::FileShare share;
    int64_t lockedByte;  // -1: none
  };
  const Holder holders[] = {
      {"opened exclusively", platform::FileShare::Exclusive, -1},
      {"record count locked", platform::FileShare::DenyNone, 16},
  };
  for (const auto& h : holders) {
    SCOPED_TRACE(h.what);
    platform::SharedFile other;
    platform::SharedFile::OpenFlags flags;
    flags.access = platform::FileAccess::ReadWrite;
    flags.share = h.share;
    ASSERT_EQ(other.open(path_, flags), platform::FileCause::None);
    if (h.lockedByte >= 0) {
      ASSERT_EQ(other.lock(h.lockedByte, 1), platform::FileCause::None);
    }
    RecordStoreBank bank(path_, "");
    std::vector<BankRecordHead> records;
    EXPECT_FALSE(bank.open() && bank.scan(records));
    EXPECT_EQ(bank.error(), kBankBusyText);
    EXPECT_TRUE(bank.busy());
    bank.close();
    // The start-up probe tells a held bank from a wrong password or path.
    if (h.share == platform::FileShare::Exclusive) {
      EXPECT_EQ(probeExamBank(path_, ""), ProbeResult::Busy);
    }
  }
  setLockTicksForTests({});
  RecordStoreBank missing(dir_.path() + "/missing.edb", "");
  EXPECT_FALSE(missing.open());
  EXPECT_EQ(missing.error().rfind("题库无法打开：", 0), 0u) << missing.error();
}

// A hand-made bank whose content holds a NUL: the bank gives the content up
// to it, and the page ends what that leaves open before the next question.
TEST_F(RecordStoreBankTest, AContentCutAtANulKeepsTheNextQuestion) {
  makeBank(2, 0, "", [](int i) { return i == 1 ? std::string("<p title=\"a\0b\">one</p>", 21) : "<p>two</p>"; });
  RecordStoreBank bank(path_, "");
  ExamSettings settings;
  settings.questionCount = {2, 0, 0, 0, 0};
  settings.typeTotal = {4, 0, 0, 0, 0};
  PaperByType paper;
  SeededRandomizer random(9);
  ASSERT_TRUE(drawPaper(settings, paper, bank, random)) << bank.error();
  const std::string body = buildPaperHtml(PageMode::Paper, paper, settings, {});
  EXPECT_NE(body.find("<p title=\"a\">\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("<p>two</p>"), std::string::npos);
}

// What stands at the bank's two names decides the words a student gets: a
// folder, FIFO or device is named at once (a FIFO opened for reading would
// wait for a writer for ever), and a bank caught between its two files
// while it is copied in is incomplete, as a file cut short is. Each probe
// runs in a child that an alarm ends if it hangs.
TEST_F(RecordStoreBankTest, EachStateOfTheBankFilesGetsItsOwnWords) {
  makeBank(3, 1, "pw123456");
  const std::string memo = dir_.path() + "/bank.EDT";
  const std::string data0 = platform::read_file(path_).value_or(""), memo0 = platform::read_file(memo).value_or("");
  namespace fs = std::filesystem;
  const auto notAFile = [](const std::string& kind, const std::string& path) {
    return "这里不是题库文件，而是一个" + kind + "，请老师检查题库文件和‘考试设置.ini’中的‘数据库位置’。\n" + path;
  };
  const std::string incomplete = std::string(kBankIncompleteText) + "\n" + path_;
  struct Case {
    const char* what;
    std::function<void()> make;
    ProbeResult probe;
    std::string error;  // empty: not checked
  };
  const auto fifo = [](const std::string& p) { return [p] { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }; };
  const auto folder = [](const std::string& p) { return [p] { fs::create_directory(p); }; };
  const auto file = [](const std::string& p, const std::string& bytes) {
    return [p, bytes] { ASSERT_TRUE(platform::write_file(p, bytes)); };
  };
  const Case cases[] = {
      {"the data file a FIFO", [&] { fifo(path_)(); file(memo, memo0)(); }, ProbeResult::NotAFile,
       notAFile("命名管道（FIFO）", path_)},
      {"the memo file a FIFO", [&] { file(path_, data0)(); fifo(memo)(); }, ProbeResult::NotAFile,
       notAFile("命名管道（FIFO）", memo)},
      {"the memo file a folder", [&] { file(path_, data0)(); folder(memo)(); }, ProbeResult::NotAFile,
       notAFile("文件夹", memo)},
      {"the data file a folder", [&] { folder(path_)(); file(memo, memo0)(); }, ProbeResult::NotAFile,
       notAFile("文件夹", path_)},
      {"the data file a device", [&] { fs::create_symlink("/dev/null", path_); file(memo, memo0)(); },
       ProbeResult::NotAFile, notAFile("设备文件", path_)},
      {"the data file whole, no memo file yet", file(path_, data0), ProbeResult::Incomplete, incomplete},
      {"the memo file whole, no data file yet", file(memo, memo0), ProbeResult::Incomplete, incomplete},
      {"the memo file of a bank.dat beside it", [&] { file(memo, memo0)(); file(dir_.path() + "/bank.dat", data0)(); },
       ProbeResult::Refused, ""},
      {"neither file", [] {}, ProbeResult::Refused, ""},
      {"both files whole", [&] { file(path_, data0)(); file(memo, memo0)(); }, ProbeResult::Opened, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& p : {path_, memo, dir_.path() + "/bank.dat"}) fs::remove_all(p);
    c.make();
    const auto said = examtest::runAtOnce(1, [&](int) -> std::string {
      alarm(20);
      const auto start = std::chrono::steady_clock::now();
      const ProbeResult probe = probeExamBank(path_, "pw123456");
      RecordStoreBank bank(path_, "pw123456");
      const bool opened = bank.open();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      std::cerr << c.what << ": told in " << ms.count() << " ms\n";
      if (probe != c.probe) return "the start-up test says " + std::to_string(int(probe));
      if (!opened && !c.error.empty() && bank.error() != c.error) return bank.error();
      return {};
    });
    EXPECT_EQ(said, std::vector<std::string>{""});
  }
}
