// TextExpander settings files: a file of 10,000 snippets in 100 groups must read, verify and
// convert into folders in under a second, and write in under half a second, with peak memory
// under ten times the file's size.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "te/plist.h"
#include "te/textexpander.h"

namespace {

using namespace quillo;

// Snippet i goes to group i % 100, so 10,000 snippets give 100 per group.
constexpr int k_groups = 100;

// Builds a UUID-shaped string from a kind letter and n padded to twelve digits: id('S', 7) gives
// "S0000000-0000-4000-8000-000000000007", which is 36 characters and fits the 40-byte buffer.
std::string id(char kind, int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c0000000-0000-4000-8000-%012d", kind, n);
  return buf;
}

// A settings file as TextExpander writes one: groups listing their snippets, each snippet
// with text, dates, and every tenth a formatted one carrying its rich text.
kvlist make_settings(int snippets) {
  kvlist top;
  abbrtime when;
  when.year = 2024, when.month = 3, when.day = 5, when.hour = 10;
  top.set_date("Snippets Imported", when);
  top.set_string("Delimiters", " .,;:!?");
  // The groups start with empty snippetUUIDs lists, so each snippet can add its id to its group as
  // it is made.
  std::vector<kvlist> groups(k_groups);
  for (int g = 0; g < k_groups; ++g) {
    groups[g].set_integer("expandAfterMode", 0);
    groups[g].set_string("name", "Group & " + std::to_string(g));
    groups[g].set_values("snippetUUIDs", {});
    groups[g].set_string("uuidString", id('G', g));
    groups[g].set_integer("writable", 1);
  }
  std::vector<kvlist> list;
  for (int i = 0; i < snippets; ++i) {
    kvlist s;
    s.set_string("abbreviation", ";s" + std::to_string(i));
    // abbreviationMode cycles through 0, 1 and 2. Snippets 0, 10, 20 and so on are type 1 and
    // carry 400 bytes of richText data.
    s.set_integer("abbreviationMode", i % 3);
    s.set_date("creationDate", when);
    s.set_string("label", "Snippet <" + std::to_string(i) + ">");
    s.set_date("modificationDate", when);
    s.set_string("plainText", "Dear customer,\nthank you for your message of " + std::to_string(i) +
                                  ". We will answer soon & gladly.\n\nBest regards");
    s.set_integer("snippetType", i % 10 == 0 ? 1 : 0);
    if (i % 10 == 0) s.append(kv_node::make_string("richText", std::string(400, 'Q'), KV_DATA));
    s.set_string("uuidString", id('S', i));
    groups[i % k_groups]
        .get("snippetUUIDs")
        ->dict()
        .append(kv_node::make_string("", id('S', i)), true);
    list.push_back(std::move(s));
  }
  // The groups are moved into the top list only after every snippet id has been added to them.
  top.set_dicts("groupsTE2", std::move(groups));
  top.set_dicts("snippetsTE2", std::move(list));
  return top;
}

// ru_maxrss is in kibibytes on Linux and only ever rises, so growth is measured as the difference
// between two readings.
long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_read_and_convert(benchmark::State& state) {
  // The document is built before the first reading and outside the loop, so neither its making nor
  // its memory counts.
  const std::string file = te_plist_document(make_settings(static_cast<int>(state.range(0))));
  const long before = peak_kib();
  for (auto _ : state) {
    kvlist top;
    std::string err;
    // A failed parse or verification is reported, but the conversion still runs in that iteration.
    if (!te_importer_handle_snippet_file_data(file, true, &top, &err) ||
        !te_verify_textexpander_data(top, &err))
      state.SkipWithError(err.c_str());
    te_import_result r;
    te_kvlist_to_abbrfolders(std::move(top), "Settings", nullptr, &r, &err);
    benchmark::DoNotOptimize(r.folders.data());
  }
  state.counters["file_MiB"] = static_cast<double>(file.size()) / (1024 * 1024);
  // Peak growth in bytes divided by file size: 20 MiB of growth over a 4 MiB file gives 5, against
  // the target of under 10.
  state.counters["peak_growth_x_file"] =
      static_cast<double>(peak_kib() - before) * 1024 / static_cast<double>(file.size());
}
BENCHMARK(BM_read_and_convert)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_write(benchmark::State& state) {
  // The conversion is done once, before the loop, and its folders are moved under a fresh root;
  // only the write into a new string is timed.
  te_import_result r;
  std::string err;
  te_kvlist_to_abbrfolders(make_settings(static_cast<int>(state.range(0))), "Settings", nullptr, &r,
                           &err);
  folder_ptr root = abbr_create_absolute_parent_folder();
  for (auto& f : r.folders) abbr_add_subfolder_to_folder(root.get(), std::move(f));
  for (auto _ : state) {
    std::string out;
    te_dump_textexpander_settings_file(*root, &out, &err);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_write)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
