// The typing sound that ships with the program: a valid, short, soft WAV file that the
// script beside it still makes byte for byte.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string k_sound = std::string(QUILLO_BUILD_DATA_DIR) + "/sounds/pop.wav";

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(typing_sound, IsAShortSoftPcmWave) {
  const std::string wav = read_all(k_sound);
  ASSERT_GE(wav.size(), 44u) << k_sound;
  ASSERT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le(wav, 4, 4), wav.size() - 8);
  ASSERT_EQ(wav.substr(8, 4), "WAVE");
  ASSERT_EQ(wav.substr(12, 4), "fmt ");
  EXPECT_EQ(le(wav, 20, 2), 1u);  // PCM, which every sound service plays
  const std::uint32_t channels = le(wav, 22, 2);
  const std::uint32_t rate = le(wav, 24, 4);
  const std::uint32_t bits = le(wav, 34, 2);
  EXPECT_EQ(channels, 1u);
  EXPECT_EQ(bits, 16u);
  EXPECT_EQ(le(wav, 28, 4), rate * channels * bits / 8);  // byte rate
  ASSERT_EQ(wav.substr(36, 4), "data");
  const std::uint32_t data_size = le(wav, 40, 4);
  ASSERT_EQ(44u + data_size, wav.size());

  std::vector<std::int16_t> samples;
  for (std::size_t at = 44; at + 1 < wav.size(); at += 2)
    samples.push_back(static_cast<std::int16_t>(le(wav, at, 2)));
  // Short enough not to lag behind fast typing, long enough to hear.
  const double seconds = static_cast<double>(samples.size()) / rate;
  EXPECT_GE(seconds, 0.02);
  EXPECT_LE(seconds, 0.2);
  int peak = 0;
  for (const std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 32767 / 10);      // audible
  EXPECT_LT(peak, 32767 * 6 / 10);  // soft, and never clipped
  // Starts and ends at silence: no click of its own at either edge.
  EXPECT_LT(std::abs(samples.front()), 32767 / 100);
  EXPECT_LT(std::abs(samples.back()), 32767 / 100);
}

TEST(typing_sound, ScriptStillMakesTheShippedFile) {
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const std::string out = testing::TempDir() + "/quillo-pop-test.wav";
  const std::string cmd = "python3 '" + std::string(QUILLO_TEST_DIR) +
                          "/../../scripts/make_pop_sound.py' '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_TRUE(read_all(out) == read_all(k_sound));
  std::filesystem::remove(out);
}

}  // namespace
