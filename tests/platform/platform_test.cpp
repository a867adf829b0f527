/*
 * Tests the platform layer: reading a language out of a locale name, how the default backend picks
 * the keyboard language from environment variables, and swapping the active backend with
 * platform_set. It also covers comparing OS versions and the sim_platform backend with its
 * sim_registry. The swap test hands the previous backend back at its end, so tests that follow see
 * the platform they started with.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/sim/sim_platform.h"

namespace quillo {
namespace {

TEST(PlatformTest, LanguageOfALocaleName) {
  struct row {
    const char* locale;
    std::optional<std::string> language;
  };
  // The language is the letters before '_', '.' or '@', lowercased, two or three of them. C,
  // POSIX, empty names, names with a digit in the language part and hyphenated tags give nullopt.
  const row rows[] = {
      {"en_US.UTF-8", "en"},     {"de_DE@euro", "de"},    {"fr", "fr"},
      {"pt_BR", "pt"},           {"EN_gb", "en"},         {"fil_PH.UTF-8", "fil"},
      {"de.UTF-8", "de"},        {"", std::nullopt},      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt}, {"POSIX", std::nullopt}, {"e1_US", std::nullopt},
      {"en-US", std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.locale);
    EXPECT_EQ(platform_language_from_locale(r.locale), r.language);
  }
}

TEST(PlatformTest, DefaultBackendTakesTheKeyboardLanguageFromTheLocale) {
  struct row {
    std::map<std::string, std::string> env;
    std::optional<std::string> language;
  };
  // LC_ALL wins over LC_CTYPE, which wins over LANG. A variable missing from the map reads as an
  // empty string, and with none set there is no language.
  const row rows[] = {
      {{{"LANG", "de_DE.UTF-8"}}, "de"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_CTYPE", "fr_FR.UTF-8"}}, "fr"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_CTYPE", "fr_FR.UTF-8"}, {"LC_ALL", "en_GB.UTF-8"}}, "en"},
      // The first variable set decides, even when it names no language.
      {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "C"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const row& r : rows) {
    platform_options options;
    // The injected getenv reads only the row's map, so the real environment cannot change the
    // result.
    options.getenv = [&r](const char* name) {
      const auto it = r.env.find(name);
      return it == r.env.end() ? std::string() : it->second;
    };
    const std::unique_ptr<platform> p = platform_create_default(options);
    EXPECT_EQ(p->keyboard_layout_language(), r.language);
    // The default backend also offers no registry and no Windows version.
    EXPECT_EQ(p->system_registry(), nullptr);
    EXPECT_FALSE(p->windows_version().has_value());
  }
}

TEST(PlatformTest, ActivePlatformCanBeSwappedAndRestored) {
  auto sim = std::make_unique<sim_platform>();
  sim_platform* raw = sim.get();
  // platform_set installs the new backend and returns ownership of the one it replaced.
  std::unique_ptr<platform> previous = platform_set(std::move(sim));
  EXPECT_EQ(&platform_get(), raw);

  // nullptr goes back to a default backend on next use.
  std::unique_ptr<platform> ours = platform_set(nullptr);
  // Clearing the slot hands ownership of the simulated backend back, and platform_get then builds
  // a fresh default backend, which has no registry.
  EXPECT_EQ(ours.get(), raw);
  EXPECT_NE(&platform_get(), raw);
  EXPECT_EQ(platform_get().system_registry(), nullptr);

  // Reinstalls the original backend so that later tests are unaffected.
  platform_set(std::move(previous));
}

// The comparison is strictly greater on the pair (major, minor): 6.1 is not above 6.1, and a
// higher major wins whatever its minor.
TEST(PlatformTest, WindowsEightAndLaterAreAboveSixOne) {
  EXPECT_FALSE(os_version_above({5, 1}, 6, 1));
  EXPECT_FALSE(os_version_above({6, 0}, 6, 1));
  EXPECT_FALSE(os_version_above({6, 1}, 6, 1));
  EXPECT_TRUE(os_version_above({6, 2}, 6, 1));
  EXPECT_TRUE(os_version_above({6, 3}, 6, 1));
  EXPECT_TRUE(os_version_above({10, 0}, 6, 1));
}

// The simulated registry behaves as the Windows one does where the program depends on it.
TEST(SimRegistryTest, KeysAndValuesAsWindowsTreatsThem) {
  constexpr registry_root hkcu = registry_root::current_user;
  constexpr registry_root hklm = registry_root::local_machine;
  // Key paths and value names match without regard to case, and a trailing backslash is ignored.
  // Creating a key creates its parents, and each root has its own tree. A value needs an existing
  // key, and reading it as the wrong type gives nullopt.
  sim_registry reg;

  EXPECT_TRUE(reg.key_exists(hkcu, "")) << "roots always exist";
  EXPECT_FALSE(reg.key_exists(hkcu, "Control Panel"));
  EXPECT_FALSE(reg.set_dword(hkcu, "Control Panel\\Desktop", "X", 1)) << "no key, no value";
  EXPECT_FALSE(reg.delete_value(hkcu, "Control Panel\\Desktop", "X"));

  ASSERT_TRUE(reg.create_key(hkcu, "Control Panel\\Desktop"));
  EXPECT_TRUE(reg.key_exists(hkcu, "Control Panel")) << "parents are created";
  EXPECT_TRUE(reg.key_exists(hkcu, "CONTROL PANEL\\desktop\\"));
  EXPECT_FALSE(reg.key_exists(hklm, "Control Panel\\Desktop")) << "roots are separate";

  EXPECT_TRUE(reg.set_dword(hkcu, "control panel\\DESKTOP", "LowLevelHooksTimeout", 300));
  EXPECT_EQ(reg.get_dword(hkcu, "Control Panel\\Desktop", "lowlevelhookstimeout"), 300u);
  EXPECT_TRUE(reg.value_exists(hkcu, "Control Panel\\Desktop", "LOWLEVELHOOKSTIMEOUT"));
  EXPECT_EQ(reg.get_string(hkcu, "Control Panel\\Desktop", "LowLevelHooksTimeout"), std::nullopt)
      << "wrong type reads as missing";

  // Setting with another type replaces the value; the first spelling of the name stays.
  EXPECT_TRUE(reg.set_string(hkcu, "Control Panel\\Desktop", "LOWLEVELHOOKSTIMEOUT", "x"));
  EXPECT_EQ(reg.get_dword(hkcu, "Control Panel\\Desktop", "LowLevelHooksTimeout"), std::nullopt);
  // dump prints one line per value: root, key path and value name, then a type prefix and the
  // data. The spelling shown is the one first used for the key and for the value.
  EXPECT_EQ(reg.dump(), "HKEY_CURRENT_USER\\Control Panel\\Desktop\\LowLevelHooksTimeout = sz:x\n");

  EXPECT_TRUE(reg.delete_value(hkcu, "Control Panel\\Desktop", "lowlevelhookstimeout"));
  EXPECT_FALSE(reg.value_exists(hkcu, "Control Panel\\Desktop", "LowLevelHooksTimeout"));
  EXPECT_TRUE(reg.delete_value(hkcu, "Control Panel\\Desktop", "LowLevelHooksTimeout"))
      << "a missing value counts as deleted";
  // The keys created earlier print nothing, so dump lists only values.
  EXPECT_EQ(reg.dump(), "");
}

// A fresh sim_platform reports en, Windows 10 and its own registry store. Each setter changes what
// the matching getter returns, and turning the registry off makes system_registry return null.
TEST(SimRegistryTest, SimulatedPlatformAnswersAsTheTestSays) {
  sim_platform sim;
  EXPECT_EQ(sim.keyboard_layout_language(), "en");
  ASSERT_TRUE(sim.windows_version().has_value());
  EXPECT_EQ(sim.windows_version()->major, 10);
  EXPECT_EQ(sim.system_registry(), &sim.registry_store());

  sim.set_keyboard_layout_language(std::nullopt);
  sim.set_windows_version(os_version{6, 1});
  sim.set_registry_available(false);
  EXPECT_EQ(sim.keyboard_layout_language(), std::nullopt);
  EXPECT_EQ(sim.windows_version()->minor, 1);
  EXPECT_EQ(sim.system_registry(), nullptr);
}

}  // namespace
}  // namespace quillo
