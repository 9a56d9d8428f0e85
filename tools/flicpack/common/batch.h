// Several inputs, or whole folders, converted at once: one output per input in the folder
// -o names, each input converted in a process of its own, so that one file's failure (or
// crash) is one line and the others go on.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace flicpack {

struct BatchArgs {
  bool recursive = false;  // go into the folders' folders, keeping their structure
  unsigned jobs = 0;       // processes side by side; 0: one a core
};

// Adds --recursive and -j,--jobs.
void AddBatchOptions(CLI::App& sub, BatchArgs& batch);

// The threads each conversion of a batch takes where --threads is not given: the cores
// shared among the processes side by side (one each when there is one a core).
unsigned CoresEach(const BatchArgs& batch);

// Whether a command line names a batch: several inputs, or a folder among them.
bool IsBatch(const std::vector<std::string>& inputs);

struct BatchItem {
  std::string input, output;
};

// What a batch holds: each file named, and the files of each folder named whose extension
// is one of `takes` (lower case, no dot), in name order; `extension` ("" for none: the
// output is a folder) gives each output its name in `output_folder`: the input's name with
// its extension replaced, under the input's own folders below the folder named when
// `recursive`. Other files in the folders are counted as skipped.
struct BatchPlan {
  std::vector<BatchItem> items;
  unsigned skipped = 0;
  unsigned folders_left = 0;  // folders not gone into (without --recursive)
};
BatchPlan PlanBatch(const std::vector<std::string>& inputs, const std::string& output_folder,
                    const std::vector<std::string>& takes, const std::string& extension,
                    const BatchArgs& args);

// Converts every item with `convert` (which returns the exit status of one conversion and
// may throw as a command's action does), `jobs` at a time in processes of their own; each
// one's messages are shown together, once it has ended. Ends with the summary line
// (converted, skipped, failed) and returns 1 when any failed, else 0.
int RunBatch(const BatchPlan& plan, const BatchArgs& args, const std::function<int(const BatchItem&)>& convert);

}  // namespace flicpack
