# What the benchmark scripts share; sourced, with $work set to their scratch directory.

# Builds the tool in Release from source directory $1 into build directory $2; on a failure
# prints the build's log and exits.
bench_build() {
  if ! { cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DALPHAK_TESTS=OFF &&
         cmake --build "$2" -j4 --target alphak; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
  fi
}

# Makes directory $2 hold the census table of directory $1 with $3 times its records (records
# sampled with a fixed seed; at 1, the table itself).
bench_censusCopy() {
  local data=$1 dir=$2 scale=$3 n
  mkdir -p "$dir"
  cp "$data/domain.txt" "$data/hierarchy.txt" "$dir/"
  n=$(awk 'NR == 2 { print $1; exit }' "$data/conf.txt")
  if [ "$scale" -eq 1 ]; then
    cp "$data/records.txt" "$dir/records.txt"
  else
    awk -v want=$((n * scale)) -v limit="$n" \
      'BEGIN { srand(42) } NR <= limit { row[NR] = $0 }
       END { for (i = 0; i < want; i++) print row[int(rand() * limit) + 1] }' \
      "$data/records.txt" >"$dir/records.txt"
  fi
  awk -v n=$((n * scale)) 'NR == 2 { $0 = n } { print }' "$data/conf.txt" >"$dir/conf.txt"
}

# Prints the median of the numbers on standard input, one a line.
bench_median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
