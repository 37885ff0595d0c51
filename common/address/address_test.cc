#include "common/address/address.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/stop.h"
#include "testing/hex.h"

namespace quarnel::address {
namespace {

using testhex::Hex;
using testhex::Unhex;

// The compressed generator point of secp256k1.
const std::string kG =
    Unhex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");

std::string StopText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Stop& s) {
    return s.message();
  }
  return "<no stop>";
}

// Reference values from testdata/vectors.py.
TEST(Address, PublicKeys) {
  EXPECT_EQ(PubKeyToAddr(kG), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
  EXPECT_EQ(PubKeyToAddr(kG), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
  EXPECT_EQ(PubKeyToAddr(""), "1HT7xU2Ngenf7D4yocz2SAcnNLW7rK8d4E");
  std::string other = kG;
  other[0] = 3;
  EXPECT_NE(PubKeyToAddr(other), PubKeyToAddr(kG));
  // Keys of any length, cached or not, give the same text each time.
  std::string big(1000, 'k');
  EXPECT_EQ(PubKeyToAddr(big), HashToAddress(0, big).String());
  EXPECT_EQ(PubKeyToAddr(big), PubKeyToAddr(big));
}

TEST(Address, Executors) {
  struct Case {
    std::string name, addr;
  } cases[] = {
      {"exchange", "1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNgv"},
      {"coins", "1LKqwrXe4DWfZvrAmRCCWwVGXrDkQLDkBR"},
      {"token", "146EdoJxfxUMCazDUmhKKbKcNLPiihhpcE"},
      {"none", "158EyConZL235P5WdWKwYP3oa5LV8RAuAT"},
      {"", "14mYPvb4AnbqHde5DsRxLUB5jokFvLd7GK"},
      {std::string(100, 'x'), "13qknU8wwUpT1qE8YmY9ag2VRWtP1stESw"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExecAddress(c.name), c.addr);
    EXPECT_EQ(ExecAddress(c.name), c.addr);  // from the cache
    EXPECT_EQ(GetExecAddress(c.name).String(), c.addr);
    EXPECT_TRUE(CheckAddress(c.addr).ok()) << c.addr;
  }
  EXPECT_EQ(Hex(ExecPubkey("exchange")),
            "cd6730da20d47e03dd62babba0fc16f4704872e655f1775e72de5aac39a7750d");
}

TEST(Address, NameTooLong) {
  const std::string name(101, 'x');
  EXPECT_EQ(StopText([&] { ExecPubkey(name); }), "name too long");
  EXPECT_EQ(StopText([&] { GetExecAddress(name); }), "name too long");
  EXPECT_EQ(StopText([&] { ExecAddress(name); }), "name too long");
  // Nothing was cached for it.
  EXPECT_EQ(StopText([&] { ExecAddress(name); }), "name too long");
  EXPECT_EQ(StopText([] { ExecAddress(std::string(100000, 'y')); }),
            "name too long");
}

TEST(Address, Record) {
  Address a = HashToAddress(7, "key bytes");
  EXPECT_EQ(a.Version, 7);
  EXPECT_EQ(a.Pubkey, "key bytes");
  EXPECT_TRUE(a.Checksum.empty());
  EXPECT_TRUE(a.Enc58str.empty());
  std::string text = a.String();
  EXPECT_EQ(a.Checksum.size(), 4u);
  EXPECT_EQ(a.Enc58str, text);
  EXPECT_TRUE(CheckAddressVersion(7, text).ok());
  EXPECT_EQ(CheckAddress(text), ErrCheckVersion);
  // The text is kept once made.
  a.Hash160[0] ^= 1;
  EXPECT_EQ(a.String(), text);

  Address b;
  b.SetBytes(std::string(25, '\x11'));  // only 20 are taken
  for (uint8_t x : b.Hash160) EXPECT_EQ(x, 0x11);
  b.SetBytes("\x22\x22");  // fewer leave the rest as it was
  EXPECT_EQ(b.Hash160[0], 0x22);
  EXPECT_EQ(b.Hash160[1], 0x22);
  EXPECT_EQ(b.Hash160[2], 0x11);
}

TEST(Address, CheckErrors) {
  struct Case {
    std::string text;
    Error want;         // when a declared error is expected
    std::string wtext;  // otherwise, the text of the error (empty: valid)
  } cases[] = {
      {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH", nullptr, ""},
      {"", nullptr, "Address too short "},
      {"1", nullptr, "Address too short 00"},
      {"13xEERvUkcW1oUsiVwUXEDbywxrjJfTad", nullptr,
       "Address too short 008eef1d912c79b357ce465c5663e11ccce43bf549375b46"},
      {"0", nullptr, "Cannot decode b58 string '0'"},
      {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMO", nullptr,
       "Cannot decode b58 string '1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMO'"},
      {"1IgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH", nullptr,
       "Cannot decode b58 string '1IgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH'"},
      {"1lgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH", nullptr,
       "Cannot decode b58 string '1lgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH'"},
      {"3Cu7J37B1TwcYqfoRppM1CpdKAFMxmuUM2", ErrCheckVersion, ""},
      {"1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNgw", ErrCheckChecksum, ""},
      {"1LPwb2Z6A3HTiZnXHEJnNuhgcNA6NHTNgv", ErrCheckChecksum, ""},
      {"1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNg", ErrCheckChecksum, ""},
      {"1111111111111111111111111", ErrCheckChecksum, ""},
      {"13XdYzsfA6NkmSdyTzMp9bubjG3BgeNVDaf", nullptr, ""},  // 26 bytes
      {"13XdYzsfA6NkmSdyTzMp9bubjG3Bgd6mzsy", ErrAddressChecksum, ""},
      {"11LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNgv", ErrAddressChecksum, ""},
      {std::string(56, '1'), ErrAddressChecksum, ""},
  };
  for (int round = 0; round < 2; ++round) {  // the second from the cache
    for (const auto& c : cases) {
      Error got = CheckAddress(c.text);
      if (c.want) {
        EXPECT_EQ(got, c.want) << c.text;
      } else if (c.wtext.empty()) {
        EXPECT_TRUE(got.ok()) << c.text << ": " << got.message();
      } else {
        EXPECT_EQ(got.message(), c.wtext);
      }
    }
  }
  EXPECT_EQ(ErrCheckVersion.message(), "check version error");
  EXPECT_EQ(ErrCheckChecksum.message(), "Address Checksum error");
  EXPECT_EQ(ErrAddressChecksum.message(), "address checksum error");
  EXPECT_NE(ErrCheckChecksum, ErrAddressChecksum);
  EXPECT_TRUE(
      CheckAddressVersion(5, "3Cu7J37B1TwcYqfoRppM1CpdKAFMxmuUM2").ok());
}

TEST(Address, TextsLongerThanAnyAddressAreRefusedUndecoded) {
  const std::string ones64(64, '1');
  // The longest text still decodes (64 zero bytes, a wrong checksum).
  EXPECT_EQ(CheckAddress(ones64), ErrAddressChecksum);
  // One more character, or megabytes of them, and the text is refused
  // before decoding, with a message that quotes only its start.
  const std::string cut = "Cannot decode b58 string '" + ones64 + "...'";
  for (size_t n : {size_t{65}, size_t{1} << 20, size_t{10} << 20}) {
    EXPECT_EQ(CheckAddress(std::string(n, '1')).message(), cut) << n;
    EXPECT_EQ(CheckAddressVersion(0, std::string(n, '1')).message(), cut);
  }
  // A huge text of valid digits that would decode to a version-0 number,
  // and one with a character outside the alphabet at its end.
  std::string digits = "1" + std::string(10 << 20, 'z');
  EXPECT_EQ(CheckAddress(digits).message(),
            "Cannot decode b58 string '1" + std::string(63, 'z') + "...'");
  digits.back() = '0';
  EXPECT_EQ(CheckAddress(digits).message(),
            "Cannot decode b58 string '1" + std::string(63, 'z') + "...'");
}

TEST(Address, CheckResultsAreCachedWithinBounds) {
  // Errors made while checking are fresh values, so getting the same value
  // again shows it came from the cache.
  const std::string bad = "0cached";
  Error first = CheckAddress(bad);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(CheckAddress(bad), first);

  // Texts too long for an address are answered but not kept.
  const std::string long_bad = std::string(65, 'z') + "0";
  Error a = CheckAddress(long_bad), b = CheckAddress(long_bad);
  EXPECT_EQ(a.message(), b.message());
  EXPECT_FALSE(a == b);

  // After 10240 other texts the first one has been evicted.
  for (size_t i = 0; i < kCacheSize; ++i) {
    // Only fills the cache; each of these texts is refused.
    EXPECT_FALSE(CheckAddress("0evict" + std::to_string(i)).ok());
  }
  Error again = CheckAddress(bad);
  EXPECT_EQ(again.message(), first.message());
  EXPECT_FALSE(again == first);
}

TEST(Address, ConcurrentUse) {
  std::vector<std::thread> threads;
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        std::string name = "exec" + std::to_string((i + t) % 40);
        std::string a = ExecAddress(name);
        bool ok = a == GetExecAddress(name).String() && CheckAddress(a).ok();
        ok = ok && PubKeyToAddr(kG) == "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH";
        ok = ok && CheckAddress("1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNgw") ==
                       ErrCheckChecksum;
        good[t] += ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int g : good) EXPECT_EQ(g, 300);
}

}  // namespace
}  // namespace quarnel::address
