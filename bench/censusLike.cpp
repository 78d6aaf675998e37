// Writes a census-like working directory (bench/censusLike.h) for whole-process timings:
//   alphak_census_like RECORDS SEED DIR
// DIR receives records.txt and conf.txt (the census configuration with RECORDS records), and the
// census domain and hierarchy files.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "censusLike.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s RECORDS SEED DIR\n", argv[0]);
    return 2;
  }
  const int records = std::stoi(argv[1]);
  const unsigned seed = static_cast<unsigned>(std::stoul(argv[2]));
  const bench::fs::path dir = argv[3];
  const bench::Inputs in = bench::censusLike(records, seed);
  bench::fs::create_directories(dir);
  for (const char* f : {"domain.txt", "hierarchy.txt"})
    bench::fs::copy_file(bench::censusDir() / f, dir / f,
                         bench::fs::copy_options::overwrite_existing);
  std::ifstream confIn(bench::censusDir() / "conf.txt");
  std::ofstream conf(dir / "conf.txt");
  std::string line;
  for (int n = 1; std::getline(confIn, line); ++n) conf << (n == 2 ? argv[1] : line) << "\n";
  std::ofstream out(dir / "records.txt");
  for (int r = 0; r < records; ++r) {
    const AttrValue* row = in.data.record(r);
    std::ostringstream s;
    for (int a = 0; a < in.data.noOfAttr; ++a) s << (a ? " " : "") << row[a].value;
    out << s.str() << "\n";
  }
  return 0;
}
