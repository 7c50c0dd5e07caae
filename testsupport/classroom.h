// A class at work on one exam bank: many exam clients, each a process of its
// own, started at the same moment, each opening the bank, reading every
// record as paper drawing does and drawing a paper, while one more process
// opens and closes the bank in a loop. Shared by a test (a small bank) and a
// benchmark (a large one).
#pragma once
#include <poll.h>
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
#include "examrunner/record_store_bank.h"
#include "recordstore/commands.h"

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
inline bool nextReport(int fd, Report& r, int ms) {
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

  // The one that opens and closes the bank every 10 ms until told to stop.
  children.push_back(forkWaitingForGo(go, {stop[1]}, [&] {
    Report r{};
    pollfd p{stop[0], POLLIN, 0};
    while (poll(&p, 1, 0) == 0) {
      recordstore::DbOpenOptions options;
      options.password = password;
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

}  // namespace examtest
