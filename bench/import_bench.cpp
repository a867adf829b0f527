// Imports of 10,000-entry files of each format must each take well under a second.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "abbr/abbr_file.h"
#include "import/import.h"
#include "util/files.h"

namespace {

using namespace quillo;

constexpr int k_entries = 10000;
// A fixed time value, so every import stamps its records the same way and no run depends on the
// clock.
const abbrtime k_now{3, 4, 2024, 5, 6, 7};

std::string word(const char* stem, int i) { return stem + std::to_string(i); }

// Appends the low bytes of v, least significant first, and drops the higher ones: put_le(out,
// 0x1234, 2) appends 0x34 then 0x12.
void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int b = 0; b < bytes; ++b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
}

std::string make_shorthand() {
  std::string out(216, '\0');
  for (int i = 0; i < k_entries; ++i) {
    const std::string a = word("abbr", i), d = word("Caf\xe9 ", i);
    const std::string r = word("Replacement text {@SHORTDATE} number ", i) + "\r\nsecond line";
    // Abbreviation and description each carry a one-byte length, which holds because the longest
    // abbreviation, abbr9999, is 8 bytes. The description holds the single non-ASCII byte 0xE9.
    out += static_cast<char>(a.size()) + a + static_cast<char>(d.size()) + d;
    // The replacement's length takes four bytes, little-endian, because replacements can be longer
    // than a byte can count; the text and four zero bytes follow.
    put_le(out, static_cast<std::uint32_t>(r.size()), 4);
    out += r + std::string(4, '\0');
  }
  return out;
}

std::string make_suretype() {
  std::string out =
      "\"ActivatedMenu\",\"ActivatedShortcut\",\"ActivationText\",\"ShortcutCode\","
      "\"ShortcutScancode\",\"ShortcutCtrlOn\",\"ShortcutShiftOn\",\"ShortcutAltOn\","
      "\"ActionType\",\"ActionString\",\"DateModified\"";
  for (int i = 0; i < k_entries; ++i)
    out += "\r\n\"0\",\"1\",\"" + word("st", i) + "\",\"0\",\"0\",\"0\",\"0\",\"0\",\"Text\",\"" +
           word("Today is %date%, r\xe9sum\xe9 ", i) + "\",\"3/14/2004 9:05:07 PM\"";
  return out;
}

std::string make_texter() {
  std::string out = "Texter\r\n";
  // Two lines per entry after the header line: the abbreviation, then its replacement.
  for (int i = 0; i < k_entries; ++i)
    out += word("tx", i) + "\r\n" + word("line one%bundlebreakline two ", i) + "\r\n";
  return out;
}

std::string make_shortcut() {
  std::string out = "HTIATr";
  out += '\x05';
  out.resize(43, '\0');
  for (int i = 0; i < k_entries; ++i) {
    const std::string a = word("sc", i);
    // The literal is split after the 0x03 escape because C is a hex digit: in one literal the
    // escape would swallow it and yield a different byte. The whole replacement is 55 bytes,
    // within its one-byte length.
    const std::string r =
        "\x02HELLO THERE\x0D\x03"
        "C" +
        std::string(40, 'A');
    out += static_cast<char>(a.size()) + a + static_cast<char>(r.size()) + r;
  }
  return out;
}

std::string make_acl() {
  // Twelve zero bytes, the entry count in four bytes, then four more zero bytes, so the entries
  // start at offset 20.
  std::string out(12, '\0');
  put_le(out, k_entries, 4);
  out += std::string(4, '\0');
  for (int i = 0; i < k_entries; ++i)
    for (const std::string& s : {word("ac", i), word("autocorrected ", i)}) {
      put_le(out, static_cast<std::uint32_t>(s.size()), 2);
      for (const char c : s) put_le(out, static_cast<unsigned char>(c), 2);
      put_le(out, 0, 2);
    }
  return out;
}

std::string make_spreadsheet() {
  std::string out;
  for (int i = 0; i < k_entries; ++i) out += word("ss", i) + "\t" + word("cell text ", i) + "\r\n";
  return out;
}

std::string make_espanso() {
  std::string out =
      "global_vars:\n  - name: today\n    type: date\n    params:\n      format: \"%d/%m/%Y\"\n"
      "matches:\n";
  // Each match has two triggers, so the file holds 20,000 triggers, and every replacement uses the
  // date variable today declared in global_vars.
  for (int i = 0; i < k_entries; ++i)
    out += "  - triggers: [\"" + word(":es", i) + "\", \"" + word(":alt", i) +
           "\"]\n    replace: \"" + word("Dated {{today}} $|$ number ", i) +
           "\"\n    word: true\n    propagate_case: true\n";
  return out;
}

// A phrase folder on disk: what the import reads is files, so the files are made once.
struct autokey_folder {
  // The process id keeps concurrent runs from sharing a folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("import_bench_autokey_" + std::to_string(::getpid()));
  autokey_folder() {
    std::filesystem::create_directories(dir);
    // Each phrase is two files, its text and a dot-prefixed JSON file of the same name, so the
    // folder holds 20,000 files.
    for (int i = 0; i < k_entries; ++i) {
      const std::string name = word("phrase", i);
      int error = 0;
      write_new_file((dir / (name + ".txt")).string(), word("Phrase text ", i), &error);
      write_new_file((dir / ("." + name + ".json")).string(),
                     "{\"type\": \"phrase\", \"description\": \"" + name +
                         "\", \"abbreviation\": {\"abbreviations\": [\"" + word("ak", i) +
                         "\"], \"ignoreCase\": true, \"immediate\": false, "
                         "\"triggerInside\": false}, \"matchCase\": true}",
                     &error);
    }
  }
  // The error_code overload keeps remove_all from throwing inside a destructor.
  ~autokey_folder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_Shorthand(benchmark::State& state) {
  const std::string bytes = make_shorthand();
  // Each returned result is a temporary destroyed inside the loop, so freeing the imported records
  // is timed as well.
  for (auto _ : state) benchmark::DoNotOptimize(shorthand_dict_to_abbrevs("s", bytes, k_now));
}
void BM_SureType(benchmark::State& state) {
  const std::string bytes = make_suretype();
  for (auto _ : state)
    benchmark::DoNotOptimize(suretype_shortcuts_to_abbrevs("s", bytes, {}, k_now));
}
void BM_Texter(benchmark::State& state) {
  const std::string bytes = make_texter();
  for (auto _ : state) benchmark::DoNotOptimize(texter_to_abbrevs("t", bytes, k_now));
}
void BM_ShortCut(benchmark::State& state) {
  const std::string bytes = make_shortcut();
  for (auto _ : state)
    benchmark::DoNotOptimize(shortcut_table_to_abbrevs("s", bytes, k_now, shortcut_us_key_to_text));
}
void BM_AutoCorrect(benchmark::State& state) {
  const std::string bytes = make_acl();
  for (auto _ : state) {
    int total = 0;
    benchmark::DoNotOptimize(
        autocorrect_files_to_folders({{"MSO1033.acl", bytes}}, false, k_now, &total));
  }
}
void BM_Spreadsheet(benchmark::State& state) {
  const std::string bytes = make_spreadsheet();
  for (auto _ : state) benchmark::DoNotOptimize(spreadsheet_text_to_abbrevs(bytes, k_now));
}
void BM_Espanso(benchmark::State& state) {
  const std::string bytes = make_espanso();
  for (auto _ : state) benchmark::DoNotOptimize(espanso_yaml_to_abbrevs("e", bytes, k_now));
}
void BM_AutoKey(benchmark::State& state) {
  // The files are written before the loop, so only reading and converting them is timed.
  const autokey_folder folder;
  for (auto _ : state)
    benchmark::DoNotOptimize(autokey_folder_to_abbrevs(folder.dir.string(), k_now));
}
void BM_LibraryFile(benchmark::State& state) {
  // The library file is made from the spreadsheet import's folder and written once; each iteration
  // only reads it back.
  const import_result r = spreadsheet_text_to_abbrevs(make_spreadsheet(), k_now);
  const std::string path =
      (std::filesystem::temp_directory_path() / "import_bench_library.kvo").string();
  if (export_folder_to_file(*r.folder, false, false, false, path, nullptr) != EXPORT_OK) {
    state.SkipWithError("could not write the library file");
    return;
  }
  for (auto _ : state) {
    std::string err;
    benchmark::DoNotOptimize(import_abbrevs_just_get_folder(path, &err, nullptr));
  }
  std::remove(path.c_str());
}
void BM_ExportLibraryFile(benchmark::State& state) {
  const import_result r = spreadsheet_text_to_abbrevs(make_spreadsheet(), k_now);
  const std::string path =
      (std::filesystem::temp_directory_path() / "import_bench_export.kvo").string();
  // Each iteration overwrites the same file, which is removed after the run.
  for (auto _ : state) export_folder_to_file(*r.folder, false, false, false, path, nullptr);
  std::remove(path.c_str());
}

BENCHMARK(BM_Shorthand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SureType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Texter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortCut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoCorrect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spreadsheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Espanso)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoKey)->Unit(benchmark::kMillisecond);
// These benchmarks take no argument and always measure k_entries records.
BENCHMARK(BM_LibraryFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportLibraryFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
