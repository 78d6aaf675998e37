// The one error type of the tool, and the helpers that build the texts of its messages.
#pragma once

#include <stdexcept>
#include <string>

// Every input, run or usage failure is thrown as an AlphakError that carries the exact text the
// user sees (ending with "\n"). Only main prints it and chooses the exit status.
struct AlphakError : std::runtime_error {
  explicit AlphakError(const std::string& message, int status = 1)
      : std::runtime_error(message), exitStatus(status) {}
  int exitStatus;  // 1 for input and run failures
  std::string note;  // printed on standard error after the message, when not empty
};

// Builds the text of an AlphakError with printf formatting.
std::string formatMessage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Returns the field in single quotes, cut after 80 characters (UTF-8 sequences count as one)
// with "..." marking the cut, so that a huge field cannot flood a message.
std::string quoteCut(const std::string& field);
// Returns the count and the noun, in the plural (by default the noun and an "s") unless the
// count is 1: "1 record", "2 records", "3 breaches".
std::string counted(long long n, const std::string& noun, const std::string& plural = "");
