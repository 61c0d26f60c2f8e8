/*
 * Checks the voices decoder on both file layouts and the fixed list of voices. Tests build a table
 * in memory, write it as compact binary or as a NumPy archive, and expect the decoder to give back
 * an equal table. The failure tests then cut, overstate or alter such bytes and expect an error
 * that names the problem, never a partial table. The last test needs no file: it pins the order,
 * ids and keys of the voice list.
 */
#include "tts/voices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "voices_fixture.h"

namespace quire::tts {
namespace {

namespace fs = std::filesystem;
using testing::BinaryWriter;
using testing::Width;

class VoicesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and the test name keeps tests of one process
    // apart.
    dir_ = fs::temp_directory_path() /
           ("quire-voices-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id would otherwise mix its files with the
    // new ones.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The three packs differ in row count and in base value, so swapped keys or rows cannot compare
  // equal.
  static VoicesTable table() {
    VoicesTable t;
    t["zf_001"] = testing::numbered_pack(12, 1, 256);
    t["zm_009"] = testing::numbered_pack(3, 1, 256, 0.25f);
    t["af_maple"] = testing::numbered_pack(1, 1, 256, -7.5f);
    return t;
  }

  fs::path dir_;
};

TEST_F(VoicesFile, BothLayoutsDecodeToTheSameTable) {
  const VoicesTable expected = table();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
  };
  // Width changes only how counts are written. A count of 12 takes one byte in the shortest form
  // but 251, 12, 0 as U16; 256 is 251, 0, 1 in both. The decoder has to accept a wider form than
  // the number needs.
  const std::vector<Case> cases = {
      {"binary",
       [&](const fs::path& p) { testing::write_file(p, testing::encode_binary(expected)); }},
      {"binary-u16",
       [&](const fs::path& p) {
         testing::write_file(p, testing::encode_binary(expected, Width::U16));
       }},
      {"binary-u32",
       [&](const fs::path& p) {
         testing::write_file(p, testing::encode_binary(expected, Width::U32));
       }},
      {"binary-u64",
       [&](const fs::path& p) {
         testing::write_file(p, testing::encode_binary(expected, Width::U64));
       }},
      {"npz", [&](const fs::path& p) { testing::write_npz(expected, p, false); }},
      {"npz-compressed", [&](const fs::path& p) { testing::write_npz(expected, p, true); }},
  };
  for (const auto& c : cases) {
    // Every file ends in .bin, archives included, so the reader has to tell the layouts apart by
    // their content.
    fs::path p = dir_ / (std::string(c.name) + ".bin");
    c.write(p);
    auto t = read_voices_file(p);
    ASSERT_TRUE(t) << c.name << ": " << t.error().text();
    EXPECT_EQ(*t, expected) << c.name;
  }
}

TEST_F(VoicesFile, RowsOfUnevenLengthsInTheBinaryLayout) {
  VoicesTable t;
  // The binary layout writes a count at each level, so one pack may hold rows with none, one or
  // two vectors and vectors of different lengths. An archive array has one shape for all rows and
  // could not hold this.
  t["zf_002"].rows = {{}, {{1.0f, 2.0f}}, {{3.0f}, {4.0f, 5.0f, 6.0f}}};
  auto d = decode_voices(testing::encode_binary(t));
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(*d, t);
}

TEST_F(VoicesFile, EveryTruncationIsAnError) {
  VoicesTable t;
  t["zf_001"] = testing::numbered_pack(2, 1, 3);
  t["zm_010"] = testing::numbered_pack(1, 2, 2);
  const auto bin = testing::encode_binary(t);
  // The table encodes to 64 bytes, so this tries every cut from 0 to 63, inside counts, keys and
  // floats alike.
  for (std::size_t n = 0; n < bin.size(); ++n) {
    auto d = decode_voices(std::span(bin).first(n));
    EXPECT_FALSE(d) << "binary cut at " << n;
  }
  fs::path npz = dir_ / "v.npz";
  testing::write_npz(t, npz, false);
  const auto zip = testing::read_file(npz);
  // Archive cuts start at 4 bytes so that each prefix still carries the whole ZIP signature.
  for (std::size_t n = 4; n < zip.size(); ++n) {
    auto d = decode_voices(std::span(zip).first(n));
    EXPECT_FALSE(d) << "archive cut at " << n;
  }
}

TEST_F(VoicesFile, OversizedLengthsAndBadMarkersAreErrors) {
  struct Case {
    const char* name;
    std::function<void(BinaryWriter&)> write;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"entry count",
       [](BinaryWriter& b) {
         b.bytes().push_back(std::byte{253});
         // All eight bytes are 0xFF, the largest count that 64 bits can hold.
         b.le(~0ull, 8);
       },
       "entry count"},
      {"key length",
       [](BinaryWriter& b) {
         b.varint(1);
         b.bytes().push_back(std::byte{252});
         // Announces 4294967280 bytes of key where only 6 follow. The marker and value are written
         // by hand to fix the width at four bytes.
         b.le(0xFFFFFFF0u, 4);
         b.raw("zf_001");
       },
       "key length count"},
      {"row count",
       [](BinaryWriter& b) {
         b.varint(1);
         b.varint(6);
         b.raw("zf_001");
         b.bytes().push_back(std::byte{253});
         // 1 << 62 times 4 wraps to 0 in 64 bits, so a size check that multiplies first would let
         // this count through.
         b.le(1ull << 62, 8);
       },
       "row count"},
      {"float count",
       [](BinaryWriter& b) {
         b.varint(1);
         b.varint(6);
         b.raw("zf_001");
         b.varint(1);
         b.varint(1);
         b.varint(2000);  // 8000 bytes announced, 8 present
         b.f32(1);
         b.f32(2);
       },
       "float count"},
      {"marker 254",
       [](BinaryWriter& b) {
         // The bad marker stands where the entry count belongs; in the next case 255 takes the
         // place of a key length.
         b.bytes().push_back(std::byte{254});
         b.le(1, 8);
         b.le(0, 8);
       },
       "invalid length marker 254"},
      {"marker 255",
       [](BinaryWriter& b) {
         b.varint(1);
         b.bytes().push_back(std::byte{255});
         b.le(0, 8);
       },
       "invalid length marker 255"},
      {"key not UTF-8",
       [](BinaryWriter& b) {
         b.varint(1);
         b.varint(2);
         // 0xC3 opens a two-byte character, but "(" is not a continuation byte.
         b.raw("\xC3(");
         b.varint(0);
       },
       "not UTF-8"},
  };
  for (const auto& c : cases) {
    BinaryWriter b;
    c.write(b);
    auto d = decode_voices(b.bytes());
    ASSERT_FALSE(d) << c.name;
    EXPECT_NE(d.error().text().find(c.message), std::string::npos)
        << c.name << ": " << d.error().text();
  }
}

// Arrays without data whose shape announces more rows than the file could ever hold.
TEST_F(VoicesFile, ArchiveShapesBeyondTheDataAreErrors) {
  // A zero in the shape makes the product 0, which agrees with the empty data, so comparing byte
  // counts is not enough. The 1 << 40 rows or vectors have to be refused before memory is set
  // aside for them.
  for (const char* shape : {"(1 << 40, 0, 256)", "(1 << 40, 0)", "(4, 1 << 40, 0)"}) {
    fs::path npz = dir_ / "v.npz";
    fs::path py = dir_ / "write.py";
    std::ofstream(py) << "import numpy as np\nnp.savez('" << npz.string() << "', zf_001=np.zeros("
                      << shape << ", dtype='<f4'))\n";
    const std::string cmd = std::string(QUIRE_SYSTEM_PYTHON) + " " + py.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto d = read_voices_file(npz);
    ASSERT_FALSE(d) << shape;
    EXPECT_NE(d.error().text().find("do not match the shape"), std::string::npos)
        << shape << ": " << d.error().text();
  }
}

TEST_F(VoicesFile, CorruptArchiveDataIsAnError) {
  VoicesTable t;
  t["zf_001"] = testing::numbered_pack(4, 1, 8);
  fs::path npz = dir_ / "v.npz";
  testing::write_npz(t, npz, false);
  auto zip = testing::read_file(npz);
  // A byte inside the array data, past the local header and the array header.
  zip[zip.size() / 2] ^= std::byte{0x40};
  auto d = decode_voices(zip);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().text().find("checksum"), std::string::npos) << d.error().text();
}

TEST_F(VoicesFile, CompressedEntryOfTheWrongSizeIsAnError) {
  VoicesTable t;
  t["zf_001"] = testing::numbered_pack(40, 1, 256);
  fs::path npz = dir_ / "v.npz";
  testing::write_npz(t, npz, true);
  const auto zip = testing::read_file(npz);
  // The uncompressed size in the central directory entry.
  std::size_t at = 0;
  // Searches backwards because the central directory follows the compressed data, which might hold
  // the same four bytes by chance.
  for (std::size_t i = zip.size() - 4; i-- > 0;) {
    if (zip[i] == std::byte{'P'} && zip[i + 1] == std::byte{'K'} && zip[i + 2] == std::byte{1} &&
        zip[i + 3] == std::byte{2}) {
      // The uncompressed size sits 24 bytes into a central directory entry.
      at = i + 24;
      break;
    }
  }
  ASSERT_NE(at, 0u);
  uint32_t size = 0;
  std::memcpy(&size, zip.data() + at, 4);
  ASSERT_EQ(size, 128u + 40 * 256 * 4);  // the array header and its data
  // The right size is 128 + 40960 = 41088. One byte less, one more and twice as much must each be
  // refused, so neither a short nor a long result passes.
  for (uint32_t wrong : {size - 1, size + 1, size * 2}) {
    auto bad = zip;
    std::memcpy(bad.data() + at, &wrong, 4);
    auto d = decode_voices(bad);
    ASSERT_FALSE(d) << wrong;
    EXPECT_NE(d.error().text().find("does not inflate to its size"), std::string::npos)
        << d.error().text();
  }
}

TEST_F(VoicesFile, MissingFileOrAFolderIsAnIoError) {
  // On Linux a folder can be opened for reading although reading it fails, so a successful open
  // alone does not make the file readable.
  for (const fs::path& p : {dir_ / "absent.bin", dir_}) {
    auto d = read_voices_file(p);
    ASSERT_FALSE(d) << p;
    EXPECT_EQ(d.error().kind(), ErrorKind::Io) << p;
  }
}

// Pins the list by position: 55 Zf voices, then 45 Zm voices, then 3 others make 103. The numbers
// have gaps, with Zf017 right after Zf008, so an index cannot be worked out from an id.
TEST(VoiceList, HundredAndThreeVoicesInOrder) {
  auto all = Voice::all();
  ASSERT_EQ(all.size(), 103u);
  EXPECT_EQ(Voice::default_voice().id(), "Zf001");
  EXPECT_EQ(all.front(), Voice::default_voice());
  struct Case {
    std::size_t index;
    const char* id;
    const char* key;
  };
  const std::vector<Case> cases = {
      {0, "Zf001", "zf_001"},       {7, "Zf008", "zf_008"},   {8, "Zf017", "zf_017"},
      {54, "Zf099", "zf_099"},      {55, "Zm009", "zm_009"},  {99, "Zm100", "zm_100"},
      {100, "AfMaple", "af_maple"}, {101, "AfSol", "af_sol"}, {102, "BfVale", "bf_vale"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(all[c.index].id(), c.id) << c.index;
    EXPECT_EQ(all[c.index].key(), c.key) << c.index;
    EXPECT_EQ(Voice::from_id(c.id), all[c.index]) << c.id;
  }
  std::set<std::string> keys;
  int female = 0, male = 0;
  for (Voice v : all) {
    // Keys pick the pack in the voices file, so two voices must not share one.
    EXPECT_TRUE(keys.insert(v.key()).second) << v.key();
    EXPECT_EQ(v.model_speed(), 1);
    female += v.id().starts_with("Zf");
    male += v.id().starts_with("Zm");
  }
  EXPECT_EQ(female, 55);
  EXPECT_EQ(male, 45);
  // from_id takes the id form only, not the key, and refuses a number that falls into a gap.
  EXPECT_FALSE(Voice::from_id("zf_001"));
  EXPECT_FALSE(Voice::from_id("Zf009"));
}

}  // namespace
}  // namespace quire::tts
