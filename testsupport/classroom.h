// A class at work on one exam bank: many exam clients, each a process of its
// own, started at the same moment, each opening the bank, reading every
// record as paper drawing does and drawing a paper, while one more process
// opens and closes the bank in a loop; and a teacher's export into the bank
// in a process of its own, for clients that start and draw while it runs.
// Shared by tests (small banks) and benchmarks (large ones).
#pragma once
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "examrunner/exam_settings.h"
#include "examrunner/paper.h"
#include "examrunner/paper_page.h"
#include "examrunner/record_store_bank.h"
#include "recordstore/commands.h"
#include "recordstore/exam_bank.h"

namespace examtest {

struct ClassResult {
  int clients = 0;
  int succeeded = 0;
  double slowestSeconds = 0;
  int openerOpens = 0;     // opens of the process that opens and closes
  int openerFailures = 0;  // ... and how many of them failed
  std::vector<std::string> errors;
};

namespace classroom_detail {

struct Report {
  int ok;
  int opens, failures;
  double seconds;
  char error[400];
};

inline void send(int fd, Report r) { (void)!write(fd, &r, sizeof r); }

inline void fillError(Report& r, const std::string& text) {
  std::snprintf(r.error, sizeof r.error, "%s", text.c_str());
}

// The next report on `fd`; false when none comes within `ms` (a process that
// dies without a word must not hold the run up for ever).
template <typename R>
bool nextReport(int fd, R& r, int ms) {
  pollfd waitReport{fd, POLLIN, 0};
  return poll(&waitReport, 1, ms) == 1 && read(fd, &r, sizeof r) == ssize_t(sizeof r);
}

// Forks a process that waits until the parent lets go (closes go[1]), runs
// `body` and ends; `parentEnds` are pipe ends the child closes first. The
// parent gets the child's pid.
inline pid_t forkWaitingForGo(const int go[2], std::initializer_list<int> parentEnds,
                              const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  close(go[1]);
  for (int fd : parentEnds) close(fd);
  char c;
  (void)!read(go[0], &c, 1);
  body();
  _exit(0);
}

// One exam client: open, read every record, check it, and draw a paper
// when asked to.
inline Report client(const std::string& path, const std::string& password, int32_t records,
                     const std::function<bool(const examrunner::BankRecordHead&)>& expected, bool drawPaper) {
  Report r{};
  const auto start = std::chrono::steady_clock::now();
  examrunner::RecordStoreBank bank(path, password);
  std::vector<examrunner::BankRecordHead> heads;
  {
    examrunner::BankSession session(bank);
    if (!session.isOpen() || !bank.scan(heads)) {
      fillError(r, bank.error());
      return r;
    }
  }
  if (heads.size() != size_t(records)) {
    fillError(r, "read " + std::to_string(heads.size()) + " records of " + std::to_string(records));
    return r;
  }
  for (const auto& h : heads) {
    if (!expected(h)) {
      fillError(r, "record " + std::to_string(h.recordNumber) + " read wrong");
      return r;
    }
  }
  if (!drawPaper) {
    r.ok = 1;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
  }
  examrunner::ExamSettings settings;
  settings.questionCount = {5, 0, 0, 3, 0};
  settings.typeTotal = {10, 0, 0, 9, 0};
  examrunner::PaperByType paper;
  examrunner::ClockRandomizer random;
  if (!examrunner::drawPaper(settings, paper, bank, random)) {
    fillError(r, "paper: " + bank.error());
    return r;
  }
  r.ok = 1;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

}  // namespace classroom_detail

// Gives up root for an account of that number (user and group) that nobody
// has; for a child process.
inline bool becomeAccount(uid_t id) {
  return setgroups(0, nullptr) == 0 && setresgid(id, id, id) == 0 && setresuid(id, id, id) == 0;
}

// Runs `work` in `n` child processes that all begin at the same moment and
// answers what each reported ("" for success, else what went wrong), in the
// order they finished. A child that ends without a word reports that.
inline std::vector<std::string> runAtOnce(int n, const std::function<std::string(int index)>& work) {
  using namespace classroom_detail;
  std::vector<std::string> said;
  int go[2], reports[2];
  if (pipe(go) != 0 || pipe(reports) != 0) return {"no pipe"};
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    children.push_back(forkWaitingForGo(go, {}, [&] {
      Report r{};
      const std::string error = work(i);
      r.ok = error.empty();
      fillError(r, error);
      send(reports[1], r);
    }));
  }
  close(go[0]);
  close(go[1]);  // everybody starts now
  close(reports[1]);
  Report r;
  while (int(said.size()) < n && nextReport(reports[0], r, 120000))
    said.push_back(r.ok ? std::string() : std::string(r.error));
  while (int(said.size()) < n) said.push_back("a process ended without a report");
  close(reports[0]);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  return said;
}

// Runs the class and gathers what each process reports. `expected` tells
// whether a record read is the one the bank holds.
inline ClassResult runClass(const std::string& path, const std::string& password, int clients, int32_t records,
                            const std::function<bool(const examrunner::BankRecordHead&)>& expected,
                            bool drawPaper = true) {
  using namespace classroom_detail;
  ClassResult result;
  result.clients = clients;
  int go[2], stop[2], reports[2];
  if (pipe(go) != 0 || pipe(stop) != 0 || pipe(reports) != 0) return result;
  std::vector<pid_t> children;

  // The one that opens and closes the bank every 10 ms until told to stop,
  // as clients' start-up tests do.
  children.push_back(forkWaitingForGo(go, {stop[1]}, [&] {
    Report r{};
    pollfd p{stop[0], POLLIN, 0};
    while (poll(&p, 1, 0) == 0) {
      recordstore::DbOpenOptions options;
      options.password = password;
      options.readOnly = true;
      ++r.opens;
      if (recordstore::DbOpen(path, options))
        recordstore::DbClose();
      else
        ++r.failures;
      usleep(10000);
    }
    r.ok = -1;
    send(reports[1], r);
  }));
  for (int i = 0; i < clients; ++i)
    children.push_back(forkWaitingForGo(
        go, {stop[1]}, [&] { send(reports[1], client(path, password, records, expected, drawPaper)); }));
  close(go[0]);
  close(go[1]);  // everybody starts now
  close(reports[1]);
  close(stop[0]);
  int clientReports = 0;
  Report r;
  while (clientReports < clients && nextReport(reports[0], r, 120000)) {
    if (r.ok == -1) continue;
    ++clientReports;
    if (r.ok == 1) {
      ++result.succeeded;
      result.slowestSeconds = std::max(result.slowestSeconds, r.seconds);
    } else {
      result.errors.push_back(r.error);
    }
  }
  close(stop[1]);  // the opener may stop
  if (nextReport(reports[0], r, 10000) && r.ok == -1) {
    result.openerOpens = r.opens;
    result.openerFailures = r.failures;
  }
  close(reports[0]);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  return result;
}

// Question i of a class's bank: single choice and fill-in by turns, worth
// 1 to 4 points.
inline recordstore::ExamQuestion classQuestion(int i) {
  recordstore::ExamQuestion q;
  q.number = "Q" + std::to_string(i);
  q.content = "<p>q" + std::to_string(i) + "</p>";
  q.type = i % 2 ? 5 : 1;
  q.keycount = 4;
  q.key = "B";
  q.value = 1 + i % 4;
  return q;
}

// A bank of classQuestion(0) to classQuestion(n - 1), protected by the
// password unless it is empty.
inline bool makeClassBank(const std::string& path, const std::string& password, int n) {
  using namespace recordstore;
  if (!DbCreate(path, examBankFields()) || !DbOpen(path)) return false;
  std::vector<ExamQuestion> questions;
  for (int i = 0; i < n; ++i) questions.push_back(classQuestion(i));
  const bool made = (password.empty() || DbSetPassword(password)) &&
                    appendExamQuestions(*DatabaseRegistry::instance().current(), questions) == kOk;
  DbCloseAll();
  return made;
}

// What a whole bank holds, for clients that check what they read: the
// record counts it may have (before and after an export, say), what record
// n (1-based) holds, and what a paper draws from it.
struct WholeBank {
  std::vector<int32_t> counts;
  std::function<recordstore::ExamQuestion(int32_t recordNumber)> question;
  examrunner::ExamSettings settings;
};

// A bank in use by writers and readers at once: appenders that each open
// the bank, append one batch and close it, again and again with a pause
// between; with exportSize > 0 an export of that many questions, then a
// pause, again and again, as bankeditor makes one; and readers scanning
// every record without pause, some opening the bank anew for each scan as
// clients start, the others keeping it open. Record n (1-based) always
// holds classQuestion(n - 1): each writer asks the count once it has the
// writer's lock and writes the questions that follow. The base count and
// the export size are multiples of the batch, so that a count between
// two of them is part of an append.
struct BusyBankPlan {
  int batches = 0;  // each appender's (0: no limit); the mix ends with the last
  int seconds = 0;  // or once this time has passed (0: no limit)
  int batchSize = 50;
  int pauseMs = 400;  // after each batch
  int appenders = 1;
  int exportSize = 0;
  int exportPauseMs = 2000;
  int freshReaders = 6;
  int heldReaders = 4;
  // > 0: a writer's wait ends after about this many refused tries,
  // however slowly the machine runs (its clock moves with each look).
  int writerTries = 0;
};

// What the processes of a busy bank count, each for itself and summed.
struct BusyBankCounts {
  int writerOpens = 0, writerOpensRefused = 0;  // appenders' and exports'
  int batches = 0, batchesIn = 0;
  int exports = 0, exportsFailed = 0;
  long long scans = 0, recordChecks = 0;
  int readerFailures = 0;   // an open or a scan refused
  int wrong = 0;            // a record that is not the one stored there
  int partial = 0;          // a count between two whole appends
  int lost = 0;             // a count below one the reader saw before
  long long recordsIn = 0;  // by the commits
  double slowestWriteSeconds = 0;  // an append's, from its open to its close

  void add(const BusyBankCounts& o) {
    writerOpens += o.writerOpens, writerOpensRefused += o.writerOpensRefused;
    batches += o.batches, batchesIn += o.batchesIn;
    exports += o.exports, exportsFailed += o.exportsFailed;
    scans += o.scans, recordChecks += o.recordChecks;
    readerFailures += o.readerFailures, wrong += o.wrong, partial += o.partial, lost += o.lost;
    recordsIn += o.recordsIn;
    slowestWriteSeconds = std::max(slowestWriteSeconds, o.slowestWriteSeconds);
  }
};

struct BusyBankResult : BusyBankCounts {
  int32_t finalCount = 0, expectedCount = 0;  // after the mix, and by the commits
  double seconds = 0;
  std::vector<std::string> errors;  // the first few, each once
};

namespace classroom_detail {

struct MixReport : BusyBankCounts {
  char error[300] = {};
};

inline void noteError(MixReport& r, const std::string& text) {
  if (r.error[0] == 0) std::snprintf(r.error, sizeof r.error, "%s", text.c_str());
}

// One writer's append: the bank opened as bankeditor opens it, `n`
// questions appended after the count through one RecordAppender in batches
// of at most 4096, the commit. Counts the open and the records in.
inline bool appendToBank(const std::string& path, const std::string& password, int n, MixReport& r) {
  using namespace recordstore;
  const auto began = std::chrono::steady_clock::now();
  DbOpenOptions options;
  options.password = password;
  bool opened;
  {
    ReaderLockWait wait;
    ++r.writerOpens;
    opened = DbOpen(path, options);
  }
  if (!opened) {
    ++r.writerOpensRefused;
    noteError(r, "a writer's open: " + std::to_string(DbLastError()));
    return false;
  }
  Database& db = *DatabaseRegistry::instance().current();
  DbError rc;
  {
    RecordAppender appender(db);
    int32_t count = 0;
    rc = appender.begin();
    if (rc == kOk) rc = db.readRecordCount(count);
    std::vector<ExamQuestion> batch;
    for (int done = 0; rc == kOk && done < n; done += int(batch.size())) {
      batch.clear();
      for (int k = done; k < n && batch.size() < 4096; ++k) batch.push_back(classQuestion(count + k));
      rc = addExamQuestions(appender, batch);
    }
    if (rc == kOk) rc = appender.commit();
  }
  DbCloseAll();
  r.slowestWriteSeconds = std::max(r.slowestWriteSeconds,
                                   std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  if (rc != kOk) noteError(r, "an append: " + std::to_string(rc));
  else r.recordsIn += n;
  return rc == kOk;
}

// Checks what one scan read: every record the one stored there, the count
// a whole number of appends and not below the highest seen before.
inline void checkScan(const std::vector<examrunner::BankRecordHead>& heads, int batchSize, size_t& highest,
                      MixReport& r) {
  ++r.scans;
  if (heads.size() % size_t(batchSize) != 0) {
    ++r.partial;
    noteError(r, "read " + std::to_string(heads.size()) + " records, part of an append");
  }
  if (heads.size() < highest) {
    ++r.lost;
    noteError(r, "read " + std::to_string(heads.size()) + " records after " + std::to_string(highest));
  }
  highest = std::max(highest, heads.size());
  for (const auto& h : heads) {
    const recordstore::ExamQuestion q = classQuestion(h.recordNumber - 1);
    ++r.recordChecks;
    if (h.type != q.type || h.value != float(q.value)) {
      ++r.wrong;
      noteError(r, "record " + std::to_string(h.recordNumber) + " read wrong");
    }
  }
}

}  // namespace classroom_detail

inline BusyBankResult runBusyBank(const std::string& path, const std::string& password, const BusyBankPlan& plan) {
  using namespace classroom_detail;
  BusyBankResult result;
  int32_t before = 0;
  {
    recordstore::DbOpenOptions options;
    options.password = password;
    options.readOnly = true;
    if (!recordstore::DbOpen(path, options) ||
        recordstore::DatabaseRegistry::instance().current()->readRecordCount(before) != recordstore::kOk) {
      result.errors.push_back("the bank does not open");
      return result;
    }
    recordstore::DbCloseAll();
  }
  int go[2], stop[2], reports[2];
  if (pipe(go) != 0 || pipe(stop) != 0 || pipe(reports) != 0) return result;
  const auto stopped = [&] {
    pollfd p{stop[0], POLLIN, 0};
    return poll(&p, 1, 0) != 0;
  };
  std::vector<pid_t> children;
  const auto start = [&](const std::function<void(MixReport&)>& body) {
    children.push_back(forkWaitingForGo(go, {stop[1], reports[0]}, [&] {
      MixReport r;
      body(r);
      (void)!write(reports[1], &r, sizeof r);
    }));
  };
  // A refused try looks at the clock twice (the wait, the pause's spread).
  const auto countTries = [&] {
    if (plan.writerTries > 0)
      recordstore::setLockTicksForTests(
          [now = uint32_t(0), step = uint32_t(recordstore::kCountLockWait / (2 * plan.writerTries))]() mutable {
            return now += step;
          });
  };
  for (int i = 0; i < plan.appenders; ++i)
    start([&](MixReport& r) {
      countTries();
      const auto from = std::chrono::steady_clock::now();
      const auto more = [&] {
        return (plan.batches == 0 || r.batches < plan.batches) &&
               (plan.seconds == 0 || std::chrono::steady_clock::now() - from < std::chrono::seconds(plan.seconds));
      };
      while (more()) {
        ++r.batches;
        if (appendToBank(path, password, plan.batchSize, r)) ++r.batchesIn;
        usleep(useconds_t(plan.pauseMs) * 1000);
      }
    });
  if (plan.exportSize > 0)
    start([&](MixReport& r) {
      countTries();
      while (!stopped()) {
        ++r.exports;
        if (!appendToBank(path, password, plan.exportSize, r)) ++r.exportsFailed;
        pollfd p{stop[0], POLLIN, 0};
        poll(&p, 1, plan.exportPauseMs);
      }
    });
  for (int i = 0; i < plan.freshReaders + plan.heldReaders; ++i) {
    const bool fresh = i < plan.freshReaders;
    start([&, fresh](MixReport& r) {
      size_t highest = 0;
      examrunner::RecordStoreBank bank(path, password);
      std::vector<examrunner::BankRecordHead> heads;
      bool open = false;
      while (!stopped()) {
        if (!open && !(open = bank.open())) {
          ++r.readerFailures;
          noteError(r, "a reader's open: " + bank.error());
          continue;
        }
        if (bank.scan(heads))
          checkScan(heads, plan.batchSize, highest, r);
        else {
          ++r.readerFailures;
          noteError(r, "a scan: " + bank.error());
        }
        if (fresh) {
          bank.close();
          open = false;
        }
      }
    });
  }
  const auto began = std::chrono::steady_clock::now();
  close(go[0]);
  close(go[1]);  // everybody starts now
  close(reports[1]);
  close(stop[0]);
  const auto add = [&](const MixReport& r) {
    result.BusyBankCounts::add(r);
    if (r.error[0] && result.errors.size() < 5 &&
        std::find(result.errors.begin(), result.errors.end(), r.error) == result.errors.end())
      result.errors.push_back(r.error);
  };
  // The appenders report when their batches are done; then the others stop.
  MixReport r;
  int reported = 0;
  const int total = int(children.size());
  for (; reported < plan.appenders && nextReport(reports[0], r, 300000); ++reported) add(r);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  close(stop[1]);
  for (; reported < total && nextReport(reports[0], r, 300000); ++reported) add(r);
  if (reported < total) result.errors.push_back("a process ended without a report");
  close(reports[0]);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  result.expectedCount = before + int32_t(result.recordsIn);
  {
    // What the bank holds in the end, read as a client reads it.
    examrunner::RecordStoreBank bank(path, password);
    std::vector<examrunner::BankRecordHead> heads;
    MixReport last;
    size_t highest = 0;
    if (bank.open() && bank.scan(heads)) {
      checkScan(heads, plan.batchSize, highest, last);
      result.finalCount = int32_t(heads.size());
    }
    bank.close();
    result.wrong += last.wrong;
    result.partial += last.partial;
  }
  return result;
}

// examclient's start-up test of the bank: "" when it opens, else why not.
inline std::string startUp(const std::string& path, const std::string& password) {
  examrunner::RecordStoreBank bank(path, password);
  const bool opened = bank.open();
  bank.close();
  return opened ? std::string() : bank.error();
}

// A paper drawn as examclient draws one: every record read, the paper
// drawn and its page built, each checked against `bank`. "" when all went
// well, else what went wrong.
inline std::string drawChecked(const std::string& path, const std::string& password, const WholeBank& bank) {
  using namespace examrunner;
  RecordStoreBank store(path, password);
  std::vector<BankRecordHead> heads;
  {
    BankSession session(store);
    if (!session.isOpen() || !store.scan(heads)) return store.error();
  }
  if (std::find(bank.counts.begin(), bank.counts.end(), int32_t(heads.size())) == bank.counts.end())
    return "read " + std::to_string(heads.size()) + " records, a part of the bank";
  for (const auto& h : heads) {
    const recordstore::ExamQuestion q = bank.question(h.recordNumber);
    if (h.type != q.type || h.value != float(q.value))
      return "record " + std::to_string(h.recordNumber) + " read wrong";
  }
  ExamSettings settings = bank.settings;
  PaperByType paper;
  ClockRandomizer random;
  if (!drawPaper(settings, paper, store, random)) return store.error();
  const std::string page = buildPaperHtml(PageMode::Paper, paper, settings, {});
  for (const auto& questions : paper)
    for (const auto& d : questions) {
      const recordstore::ExamQuestion q = bank.question(d.recordNumber);
      if (d.number != q.number || d.key != q.key || page.find(q.content) == std::string::npos)
        return "drawn record " + std::to_string(d.recordNumber) + " read wrong";
    }
  return {};
}

// A student's client: started, then a paper drawn. "" when all went well;
// otherwise "start-up: " or "draw: " and what went wrong.
inline std::string startAndDraw(const std::string& path, const std::string& password, const WholeBank& bank) {
  if (std::string e = startUp(path, password); !e.empty()) return "start-up: " + e;
  if (std::string e = drawChecked(path, password, bank); !e.empty()) return "draw: " + e;
  return {};
}

// A teacher's export in a process of its own, as bankeditor makes one: the
// bank opened, the batches `source` gives appended through one
// RecordAppender, and the commit. It tells when the bank is open and when
// its first batch is in; with pauseAfter > 0 it stops after that many
// batches until told to go on.
class ExportProcess {
 public:
  // Fills the next batch in the export's process; false when none is left.
  using Source = std::function<bool(std::vector<recordstore::ExamQuestion>&)>;

  ExportProcess(const std::string& path, const std::string& password, const Source& source, int pauseAfter = 0) {
    if (pipe(events_) != 0 || pipe(goOn_) != 0) return;
    pid_ = fork();
    if (pid_ != 0) {
      close(events_[1]);
      close(goOn_[0]);
      return;
    }
    close(events_[0]);
    close(goOn_[1]);
    const auto tell = [&](char event) {
      const Event e{event, std::chrono::steady_clock::now().time_since_epoch().count()};
      (void)!write(events_[1], &e, sizeof e);
    };
    recordstore::DbOpenOptions options;
    options.password = password;
    bool opened;
    {
      recordstore::ReaderLockWait wait;  // as bankeditor opens the target
      opened = recordstore::DbOpen(path, options);
    }
    recordstore::Database* db = opened ? recordstore::DatabaseRegistry::instance().current() : nullptr;
    if (!db) {
      tell('x');
      _exit(1);
    }
    tell('o');
    recordstore::RecordAppender appender(*db);
    recordstore::DbError rc = appender.begin();
    std::vector<recordstore::ExamQuestion> batch;
    for (int batches = 0; rc == recordstore::kOk && source(batch); batch.clear()) {
      rc = recordstore::addExamQuestions(appender, batch);
      if (rc != recordstore::kOk) break;
      if (++batches == 1) tell('b');
      if (batches == pauseAfter) {
        tell('p');
        char c;
        (void)!read(goOn_[0], &c, 1);
      }
    }
    if (rc == recordstore::kOk) rc = appender.commit();
    tell(rc == recordstore::kOk ? 'c' : 'x');
    _exit(rc == recordstore::kOk ? 0 : 1);
  }
  ~ExportProcess() {
    kill();
    for (int fd : {events_[0], goOn_[1]})
      if (fd >= 0) close(fd);
  }
  ExportProcess(const ExportProcess&) = delete;
  ExportProcess& operator=(const ExportProcess&) = delete;

  // Waits for the open ('o'), the first batch ('b'), the pause ('p'), the
  // commit ('c'); false
  // when the export failed ('x') or ended first, or nothing came within ms.
  bool waitFor(char event, int ms = 120000) {
    Event e;
    pollfd p{events_[0], POLLIN, 0};
    while (poll(&p, 1, ms) == 1 && read(events_[0], &e, sizeof e) == ssize_t(sizeof e)) {
      at_ = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(e.at));
      if (e.event == event) return true;
    }
    return false;
  }
  // When the event last waited for happened (one clock for all processes).
  std::chrono::steady_clock::time_point at() const { return at_; }
  void goOn() {
    char c = 'g';
    (void)!write(goOn_[1], &c, 1);
  }
  // Ends the export at once, as a teacher's machine that is switched off
  // or a kill -9 does; harmless when it has ended.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits for the process to end by itself.
  void wait() {
    if (pid_ <= 0) return;
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  struct Event {
    char event;
    std::chrono::steady_clock::rep at;
  };
  std::chrono::steady_clock::time_point at_;
  int events_[2] = {-1, -1};
  int goOn_[2] = {-1, -1};
  pid_t pid_ = -1;
};

}  // namespace examtest
