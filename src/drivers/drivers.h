// The tool's drivers, by the names the command line gives them.
#pragma once

#include <string>
#include <vector>

#include "report.h"

struct Driver {
  const char* name;
  const char* description;  // one line for the command line's help
  DriverFn run;
};

// Returns the drivers in the order the tool lists them, the default (top-down) first.
const std::vector<Driver>& drivers_all();
// Returns the driver of that name, or null.
const Driver* drivers_find(const std::string& name);
