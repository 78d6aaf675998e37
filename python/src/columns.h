// DataFrame columns as the compiled module receives them, coded column by column: each cell's
// number among the column's distinct values, found by the cell object's address first and by its
// text only for an object not seen before.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "engine.h"

namespace py = pybind11;

// A column's cells by distinct value, numbered in order of first appearance.
using Factorized = CodedColumn;

// Codes a column given as (kind, values, categories): kind "object" with a one-dimensional object
// array (str cells as they are, None and NaN empty, anything else as str() gives it), "int" with
// an int64 array (each number as its decimal text), or "category" with int64 codes (-1 empty)
// and the categories as a column of their own. With `emptyIsValue`, an empty cell is the value
// "" instead of -1. Throws py::value_error on a column of another form.
Factorized factorizeColumn(const py::tuple& column, bool emptyIsValue);
