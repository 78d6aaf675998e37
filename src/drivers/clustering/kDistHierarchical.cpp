/*
 * Runs the clustering from the loaded table to its report. The pre-pass rewrites codes and levels
 * in the DataSet itself, so it has to come before the summary and the first tuples are built from
 * that data. Tuples that already have k members are filed at once. The loop then merges or
 * suppresses the rest, working on a hash and a distance storage sized from the configuration, and
 * the filed class goes to the report.
 */
#include "kDistHierarchical.h"

#include <algorithm>
#include <climits>

#include "generalization.h"
#include "kDistLoop.h"
#include "kDistOps.h"
#include "report.h"

// The product is taken in 64 bits because n * n leaves the int range from 46341 records on. For
// 1000 records the result is 1000000 / 200 - 1 = 4999.
int kDist_hashSize(int noOfRecord) {
  if (noOfRecord <= 200) return 5;
  long long n = noOfRecord;
  long long slots = n * n / 200 - 1;
  return slots > INT_MAX ? INT_MAX : static_cast<int>(slots);
}

float kDist_maxDist(const Config& config) {
  double v = static_cast<double>(2 * config.noOfAttr) * config.noOfRecord / config.k;
  return static_cast<float>(v);
}

void prepProcessDataSet(DataSet& data, int k, const GeneralizedAllTable& table) {
  const int q = data.noOfAttr - 1;
  if (data.noOfRecord <= 0 || q <= 0) return;
  // Only the codes 0 .. E - 1 of a level's table are checked, so counters for those suffice,
  // however large the domain.
  std::vector<int> counts;
  std::vector<int> flags(q, 0);
  // Every attribute is judged before one is raised, and the next pass judges them all again:
  // raised codes form new groups, whose counts can still lie between 1 and k - 1.
  for (;;) {
    bool any = false;
    for (int i = 0; i < q; ++i) {
      flags[i] = 0;
      const AttrHierarchy& h = table.attrs[i];
      int level = data.levels[i];  // records are raised together
      // A level outside the hierarchy leaves the flag at 0, so the attribute is neither checked
      // nor raised.
      if (level < 0 || level >= h.noOfLevel || level >= static_cast<int>(h.levels.size()))
        continue;
      int entries = std::max(0, std::min(h.levels[level].noOfEntry, data.domainSize[i]));
      counts.assign(entries, 0);
      for (int r = 0; r < data.noOfRecord; ++r) {
        int v = data.value(r, i);
        if (v >= 0 && v < entries) ++counts[v];
      }
      // With k = 3, counts of 0, 5 and 2 flag the attribute because of the 2; a code that no
      // record holds is not rare.
      for (int v = 0; v < entries; ++v)
        if (counts[v] >= 1 && counts[v] < k) {
          flags[i] = 1;
          any = true;
          break;
        }
    }
    if (!any) return;
    for (int i = 0; i < q; ++i) {
      if (flags[i] != 1) continue;
      const AttrHierarchy& h = table.attrs[i];
      // The column is raised as a whole: every code that has a mapping climbs to its level.
      bool changed = false;
      const int level = data.levels[i];
      if (level >= 0 && level < h.noOfLevel) {
        const GeneralizedLevelTable& t = h.levels[level];
        int raisedTo = level, unmapped = -1;
        for (int r = 0; r < data.noOfRecord; ++r) {
          const int v = data.value(r, i);
          const int e = t.find(v);
          if (e < 0) {
            unmapped = r;
            continue;
          }
          data.setValue(r, i, t.entries[e].genValue);
          raisedTo = t.entries[e].genLevel;
          // A move to another level counts as a change even when the code keeps its number, since
          // the next pass then checks against another table.
          changed = changed || t.entries[e].genValue != v || raisedTo != level;
        }
        if (raisedTo != level && unmapped >= 0)
          throw AlphakError(formatMessage(
              "hierarchical: attribute %d: record %d (code %d) has no mapping from level %d, "
              "while other records of the attribute climb from it\n",
              i, unmapped, data.value(unmapped, i), level));
        data.setLevel(i, raisedTo);
      }
      // Unchanged, the attribute would be flagged again in every pass.
      if (!changed)
        throw AlphakError(formatMessage(
            "hierarchical: attribute %d has a value held by fewer than k = %d records at level "
            "%d, and the hierarchy maps none of its values there to a higher level: "
            "preprocessing cannot end.\n",
            i, k, data.levels[i]));
    }
  }
}

int hierachicalMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
                    EquivalenceClass* finalOut) {
  const ResourceSnapshot start = report_snapshot();
  const int hashSlots = kDist_hashSize(config.noOfRecord);
  const float maxDist = kDist_maxDist(config);
  FILE* log = report_openLog();

  progressf("Preprocessing....\n");
  prepProcessDataSet(data, config.k, table);
  progressf("Creating Summary....\n");
  Summary summary = createSummary(data);

  EquivalenceClass proEqClass = generateEquivalenceClass(data, summary, config);
  EquivalenceClass finalEqClass = new_equivalenceClass();
  kDist_moveSatisfiedEqClass(proEqClass, finalEqClass, config.k);

  Hash hash = hash_new(hashSlots);
  DistStorage storage = distStorage_new(5.0f, maxDist);
  // kDist_printMerging writes to this global, so it is set before the loop starts merging.
  g_debugFilePtr = log;

  logThenStdout(log,
                "Calculating the pair distsance with suppression (final:%d, proc:%d).....\n",
                finalEqClass.noOfTuple, proEqClass.noOfTuple);
  kDist_hierarchicalLoop(hash, storage, proEqClass, finalEqClass, table, config, log,
                         [&](int iteration, int open, long long openMembers) {
                           if (report_progressDue())
                             report_progress(iteration, open, data.noOfRecord - openMembers);
                         });
  return report_finish(log, start, finalEqClass, config, table, finalOut);
}
