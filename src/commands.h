// The subcommands (import, hierarchy, check, compare, report), and what they share with the run
// of a driver: the exit statuses, the working directory's lock, the end of standard output and
// the checks of numeric options.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "workLock.h"

enum ExitStatus { kOk = 0, kFatal = 1, kUsage = 2, kNotAnonymous = 3 };

// The lock of the working directory a command writes in, held until it ends.
extern std::optional<WorkLock> g_lock;

// Returns "a", "a and b", or "a, b and c".
std::string joinNames(const std::vector<std::string>& names);
// Returns the name of conf.txt's output file in `dir`, as conf.txt gives it ("" when it does not
// read).
std::string outputNameIn(const std::string& dir);
// Stops a reader of `dir` at an unfinished write (throws AlphakError): tables that a command
// killed while publishing left beside the earlier ones are no result.
void refuseUnfinishedWrite(const std::string& dir);
// Takes the lock of `dir` and removes what a command killed outright left there: an unfinished
// write of the tables named `outputName` (when given), and its temporaries.
void lockWorkingDirectory(const std::string& dir, const std::vector<std::string>& tables,
                          const std::string& outputName = "");
// Ends a command's use of standard output: returns 1, with a message on standard error, when a
// write failed (a full device, a closed file), else `status`.
int finishStdout(int status);
// Returns whether two descriptors are open on the same file.
bool sameFile(int a, int b);

// Returns a validator of a whole number in min .. max for an option.
CLI::Validator wholeNumber(unsigned long long min, unsigned long long max);
// Adds --risk-size N: the group size below which --stats, check and report count records at risk.
CLI::Option* addRiskSize(CLI::App* app, int& size);

// The subcommands' options, filled by the parse.
struct Subcommands;
// Adds the subcommands to the command line; `drivers` are the names compare runs, in order.
std::shared_ptr<Subcommands> commands_add(CLI::App& app, const std::vector<std::string>& drivers);
// Runs the subcommand the parse found and returns its exit status; -1 when there was none.
int commands_run(const CLI::App& app, Subcommands& s);
