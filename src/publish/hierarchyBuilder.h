// Hierarchies built from a column's own values (numeric brackets, masked codes, dates, or one
// step to "*"), in the row form that a hierarchy file holds, so that import reads built and
// written hierarchies alike.
#pragma once

#include <string>
#include <vector>

// One hierarchy as a hierarchy file holds it: one row per raw value, its generalizations after
// it, the most general ("*") last; every row of the same length.
using HierarchyRows = std::vector<std::vector<std::string>>;

enum class BuilderKind { kFile, kIntervals, kMask, kDates, kTop };

// A parsed --hierarchy builder recipe.
struct HierarchyRecipe {
  BuilderKind kind = BuilderKind::kFile;
  std::string text;                 // as given: the file name, or "intervals:5,10,20"
  std::vector<std::string> widths;  // intervals: the bracket widths, as written
  std::string start = "0";          // intervals: where brackets are aligned ("@START")
  std::vector<int> masks;           // mask: characters replaced at each level
  std::vector<int> dateLevels;      // dates: 0 month, 1 year, 2 decade, ascending
};

// Returns whether the text names a builder ("intervals:...", "mask:...", "dates:..." or "top")
// rather than a hierarchy file; a file of such a name can be given as "./top".
bool hierarchy_isBuilder(const std::string& text);

// Parses `text` for the column. Throws AlphakError with status 2, "<context> COLUMN=TEXT: ...",
// when a builder is malformed (widths that do not nest, masks that do not grow, an unknown date
// level); a text that names no builder is a file.
HierarchyRecipe hierarchy_parseRecipe(const std::string& context, const std::string& column,
                                  const std::string& text);

// Builds the hierarchy of a builder recipe over the distinct values of `values` (a column's cells;
// repeats are allowed and dropped): the regular values in ascending order (numeric for
// intervals and for top over a column of numbers, by date for dates, byte order otherwise),
// then those of `missing` that occur, in byte order, each in a chain of its own that reads "*"
// from level 1. Throws AlphakError
// "<source>: column C (RECIPE): ..." naming the first 5 values the builder cannot take, a count of
// the rest, and what to do. Requires: recipe.kind is not kFile.
HierarchyRows hierarchy_build(const std::string& source, const std::string& column,
                              const HierarchyRecipe& recipe, const std::vector<std::string>& values,
                              const std::vector<std::string>& missing = {});

// Returns the rows as hierarchy-file text with the delimiter, each field quoted where it holds
// the delimiter, a quote, a line end or edge blanks, or is the lone field of its row and empty.
std::string hierarchy_formatCsv(const HierarchyRows& rows, char delim);
