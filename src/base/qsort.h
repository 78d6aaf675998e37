// Descending index sorts: the exact Hoare partition scheme whose order of equal keys the
// groupings inherit, made fast on ordered input.
#pragma once

#include <cstdint>
#include <vector>

// Sorts key[low..high] in descending order, applying every swap to index[] as well.
void quicksort(int* index, double* key, int low, int high);
void quicksort_i(int* index, int64_t* key, int low, int high);
void quicksort_i(int* index, int* key, int low, int high);
void quicksort_i_indShort(uint16_t* index, int* key, int low, int high);

// Convenience: sorts whole vectors (index filled by the caller).
inline void quicksort_i(std::vector<int>& index, std::vector<int64_t>& key) {
  if (!key.empty()) quicksort_i(index.data(), key.data(), 0, static_cast<int>(key.size()) - 1);
}

// One partition step of the scheme; returns the split position.
int partition(int* index, double* key, int low, int high);
int partition_i(int* index, int64_t* key, int low, int high);
int partition_i(int* index, int* key, int low, int high);
int partition_i_indShort(uint16_t* index, int* key, int low, int high);

void q_swap(int* index, double* key, int i, int j);
void q_swap_i(int* index, int64_t* key, int i, int j);
void q_swap_i(int* index, int* key, int i, int j);
void q_swap_i_indShort(uint16_t* index, int* key, int i, int j);

// Self-check: sorts 2 1 0 3 4 5 and prints keys and indices before and after.
void testQsort();
