// Writes a census-like working directory (bench/censusLike.h) for whole-process timings:
//   alphak_census_like RECORDS SEED DIR
// DIR receives records.txt and conf.txt (the census configuration with RECORDS records), and the
// census domain and hierarchy files. The records are drawn as censusLike() draws them, one at a
// time, so that a table of any size is written in the memory of the census itself.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "censusLike.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s RECORDS SEED DIR\n", argv[0]);
    return 2;
  }
  const long long records = std::stoll(argv[1]);
  const unsigned seed = static_cast<unsigned>(std::stoul(argv[2]));
  const bench::fs::path dir = argv[3];
  const bench::Inputs in = bench::loadCensus();
  bench::fs::create_directories(dir);
  for (const char* f : {"domain.txt", "hierarchy.txt"})
    bench::fs::copy_file(bench::censusDir() / f, dir / f,
                         bench::fs::copy_options::overwrite_existing);
  std::ifstream confIn(bench::censusDir() / "conf.txt");
  std::ofstream conf(dir / "conf.txt");
  std::string line;
  for (int n = 1; std::getline(confIn, line); ++n) conf << (n == 2 ? argv[1] : line) << "\n";

  // The draws of censusLike(): a record, then per quasi-identifier a coin and maybe another
  // record's cell.
  const int n = in.data.noOfRecord;
  const int attrs = in.data.noOfAttr;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, n - 1);
  std::bernoulli_distribution mix(0.3);
  FILE* out = fopen((dir / "records.txt").c_str(), "w");
  if (!out) {
    fprintf(stderr, "cannot write %s\n", (dir / "records.txt").c_str());
    return 1;
  }
  std::vector<int> row(static_cast<size_t>(attrs));
  for (long long r = 0; r < records; ++r) {
    const int src = pick(rng);
    for (int a = 0; a < attrs; ++a) row[a] = in.data.value(src, a);
    for (int a = 0; a + 1 < attrs; ++a)
      if (mix(rng)) row[a] = in.data.value(pick(rng), a);
    char text[16 * 64];
    char* p = text;
    for (int a = 0; a < attrs && a < 64; ++a) {
      if (a) *p++ = ' ';
      p = std::to_chars(p, text + sizeof text, row[a]).ptr;
    }
    *p++ = '\n';
    fwrite(text, 1, static_cast<size_t>(p - text), out);
  }
  return fclose(out) == 0 ? 0 : 1;
}
