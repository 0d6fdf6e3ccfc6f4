#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host.h"

namespace tarnbeck::testing {

// Plays a host (Windows by default) for tests: records every program run and answers with the
// outputs and exit codes queued for it, in order. A run with nothing queued fails the test's
// expectations by throwing.
class FakeHost : public platform::Host {
 public:
  explicit FakeHost(bool windows = true, std::string computer_name = "WORKSHOP-PC")
      : windows_(windows), computer_name_(std::move(computer_name)) {}

  // The answer to the next run that has no earlier answer queued.
  FakeHost& answer(int exit_code, std::string output = "") {
    answers_.push_back({{exit_code, std::move(output)}, false, nullptr});
    return *this;
  }
  // The next run is answered by `respond`, which sees the request while the run lasts (files
  // that exist only then, say).
  FakeHost& answer_with(std::function<platform::ProcessResult(const platform::ProcessRequest&)> respond) {
    answers_.push_back({{}, false, std::move(respond)});
    return *this;
  }
  // The next run fails to start its program, as a missing program does.
  FakeHost& answer_not_started() {
    answers_.push_back({{}, true, nullptr});
    return *this;
  }

  // A program that has_program finds on the search path; none is found otherwise.
  FakeHost& with_program(std::string name) {
    programs_.push_back(std::move(name));
    return *this;
  }

  bool is_windows() const override { return windows_; }
  bool has_program(const std::string& name) const override {
    for (const auto& program : programs_)
      if (program == name) return true;
    return false;
  }
  platform::ProcessResult run(const platform::ProcessRequest& request) override {
    runs_.push_back(request);
    if (answers_.empty()) throw std::runtime_error("FakeHost: no answer queued for " + command_line(request));
    Answer next = answers_.front();
    answers_.pop_front();
    if (next.not_started)
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                              "Could not start " + request.arguments.front());
    return next.respond ? next.respond(request) : next.result;
  }
  std::string computer_name() const override { return computer_name_; }
  bool open_in_browser(const std::string& url) override {
    opened_.push_back(url);
    return true;
  }

  const std::vector<platform::ProcessRequest>& runs() const { return runs_; }
  // Every run as one line of its arguments joined by blanks, for exact comparisons.
  std::vector<std::string> command_lines() const {
    std::vector<std::string> lines;
    for (const auto& request : runs_) lines.push_back(command_line(request));
    return lines;
  }
  const std::vector<std::string>& opened_urls() const { return opened_; }

 private:
  static std::string command_line(const platform::ProcessRequest& request) {
    std::string line;
    for (const auto& argument : request.arguments) line += (line.empty() ? "" : " ") + argument;
    return line;
  }

  struct Answer {
    platform::ProcessResult result;
    bool not_started;
    std::function<platform::ProcessResult(const platform::ProcessRequest&)> respond;
  };

  bool windows_;
  std::string computer_name_;
  std::vector<std::string> programs_;
  std::deque<Answer> answers_;
  std::vector<platform::ProcessRequest> runs_;
  std::vector<std::string> opened_;
};

}  // namespace tarnbeck::testing
