/*
 * Tests the scheme registry, the two shared hashes, the random source and the DER form of a
 * signature with its certificate. The registry is process-wide and nothing here takes an entry
 * back, so the registry tests use names and numbers of their own. StopText turns a stop into its
 * message, which lets a refused registration be checked like an ordinary return value. The hash
 * and DER tests compare hex text with fixed answers, while the random tests can check only lengths
 * and that values differ.
 */
#include "common/crypto/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "base/stop.h"
#include "testing/hex.h"

namespace quarnel::crypto {
namespace {

using testhex::Hex;
using testhex::Unhex;

// A scheme that does nothing, to exercise the registry under names the real
// schemes do not use.
class FakeScheme : public Crypto {
 public:
  // Empty results are enough here: the tests compare the scheme's pointer and call none of these
  // methods.
  Result<PrivKeyPtr> GenKey() const override { return {}; }
  Result<PrivKeyPtr> PrivKeyFromBytes(std::string_view) const override {
    return {};
  }
  Result<PubKeyPtr> PubKeyFromBytes(std::string_view) const override {
    return {};
  }
  Result<SignaturePtr> SignatureFromBytes(std::string_view) const override {
    return {};
  }
};

// Returns the fixed text below when fn ends normally, so a stop that fails to happen shows as a
// text mismatch. Exceptions other than Stop pass through to the test framework.
std::string StopText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Stop& s) {
    return s.message();
  }
  return "<no stop>";
}

TEST(Registry, RegisterLookupAndStops) {
  auto fake = std::make_shared<FakeScheme>();
  Register("fake-scheme", fake);
  RegisterType("fake-scheme", 77);
  auto [got, err] = New("fake-scheme");
  ASSERT_TRUE(err.ok());
  // The same object comes back, not a copy of it.
  EXPECT_EQ(got.get(), fake.get());
  EXPECT_EQ(GetName(77), "fake-scheme");
  EXPECT_EQ(GetName(-77), "unknown");

  // Even the identical scheme object is refused, since the name alone decides.
  EXPECT_EQ(StopText([&] { Register("fake-scheme", fake); }),
            "crypto: Register called twice for driver fake-scheme");
  // The number 78 is still free; the call stops because the name already has 77. The later lookup
  // of 78 shows that the refused call left nothing behind.
  EXPECT_EQ(StopText([&] { RegisterType("fake-scheme", 78); }),
            "crypto: Register(ty) called twice for driver fake-scheme");
  EXPECT_EQ(StopText([] { Register("fake-nil", nullptr); }),
            "crypto: Register driver is nil");
  // A failed registration files nothing.
  EXPECT_FALSE(New("fake-nil").err.ok());
  EXPECT_EQ(GetName(78), "unknown");

  // A number without a scheme, and a scheme without a number.
  RegisterType("fake-number-only", 79);
  EXPECT_EQ(GetName(79), "fake-number-only");
  // Names with numbers and names with schemes are filed apart, so GetName can give a name that New
  // does not know.
  EXPECT_FALSE(New("fake-number-only").ok());
  Register("fake-scheme-only", fake);
  EXPECT_TRUE(New("fake-scheme-only").ok());
}

// The name is quoted with escapes, so a quote, a backslash and a newline each become two
// characters. The 1,048,576-byte name is cut to 64 characters, with the dots after the closing
// quote. The upper-case row shows that lookup minds case.
TEST(Registry, UnknownDriverText) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"nosuch", "unknown driver \"nosuch\""},
      {"FAKE-SCHEME", "unknown driver \"FAKE-SCHEME\""},
      {"", "unknown driver \"\""},
      {"a\"b\\c\n", "unknown driver \"a\\\"b\\\\c\\n\""},
      // A name from outside is named by its start only.
      {std::string(1 << 20, 'x'),
       "unknown driver \"" + std::string(64, 'x') + "\"..."},
  };
  for (const auto& c : cases) {
    auto [got, err] = New(c.name);
    EXPECT_EQ(got, nullptr);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message(), c.want);
  }
}

TEST(Hashes, KnownAnswers) {
  // FIPS 180-2 and GB/T 32905 examples.
  EXPECT_EQ(Hex(Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sm3Hash("abc")),
            "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  // Sixteen times four bytes is 64, exactly one SM3 block, so the padding has to go into a second
  // block.
  std::string abcd16;
  for (int i = 0; i < 16; ++i) abcd16 += "abcd";
  EXPECT_EQ(Hex(Sm3Hash(abcd16)),
            "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

TEST(Random, Bytes) {
  EXPECT_EQ(CRandBytes(0), "");
  EXPECT_EQ(CRandBytes(1).size(), 1u);
  EXPECT_EQ(CRandBytes(1000).size(), 1000u);
  // Two honest 32-byte draws match with probability 2^-256, so equality would mean a repeated
  // stream.
  EXPECT_NE(CRandBytes(32), CRandBytes(32));
}

TEST(Random, ConcurrentCallsGiveDistinctValues) {
  constexpr int kThreads = 8, kEach = 200;
  // Sized before the threads start, so the outer vector never reallocates and each thread appends
  // only to its own element without a lock.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(CRandBytes(32));
    });
  }
  // The results may be read only after every thread has ended.
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& v : got) all.insert(v.begin(), v.end());
  // The set drops duplicates, so a value returned twice would leave fewer than 8 * 200 = 1600.
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
}

TEST(CertSignature, Encode) {
  // The body length 07 is 3 bytes for the first element (tag, length, aa) plus 4 for the second.
  EXPECT_EQ(Hex(EncodeCertSignature({Unhex("aa"), Unhex("bbcc")})),
            "3007"
            "0401aa"
            "0402bbcc");
  EXPECT_EQ(Hex(EncodeCertSignature({"", ""})), "300404000400");
  // Long-form lengths: a 200-byte certificate takes 0x81 0xc8.
  std::string cert(200, 'x');
  std::string der = EncodeCertSignature({"s", cert});
  // The body is 3 + (3 + 200) = 206 bytes, 0xce, which is above 127 and so needs the 0x81 form as
  // well.
  EXPECT_EQ(Hex(der.substr(0, 9)),
            "3081ce"
            "040173"
            "0481c8");
  auto [cs, err] = DecodeCertSignature(der);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(cs.signature, "s");
  EXPECT_EQ(cs.cert, cert);
  // 300 bytes need two length bytes.
  std::string big(300, 'y');
  der = EncodeCertSignature({big, ""});
  // 300 is 0x012c. The body is 4 + 300 for the signature plus 2 for the empty certificate, 306 or
  // 0x0132.
  EXPECT_EQ(Hex(der.substr(0, 8)), "308201320482012c");
  EXPECT_EQ(DecodeCertSignature(der).value.signature, big);
}

// Extra bytes are judged by where they stand: deadbeef after the 7-byte body is ignored, but 0500
// counted inside a 9-byte body is a third element and fails.
TEST(CertSignature, Decode) {
  struct Case {
    const char* hex;
    bool ok;
    const char* sig = "";
    const char* cert = "";
  } cases[] = {
      {"30070401aa0402bbcc", true, "aa", "bbcc"},
      {"30070401aa0402bbccdeadbeef", true, "aa", "bbcc"},  // trailing bytes
      {"300404000400", true, "", ""},
      {"", false},
      {"30", false},
      {"3007", false},                    // body missing
      {"30080401aa0402bbcc", false},      // length past the end
      {"31070401aa0402bbcc", false},      // SET, not SEQUENCE
      {"30070401aa0302bbcc", false},      // BIT STRING as second element
      {"30072401aa0402bbcc", false},      // constructed OCTET STRING
      {"30030401aa", false},              // one element only
      {"30090401aa0402bbcc0500", false},  // a third element
      {"3080", false},                    // indefinite length
      {"30810a0401aa0402bbcc", false},    // non-minimal length
      {"3082000a0401aa0402bbcc", false},  // non-minimal length
      {"30850000000001", false},          // length of 5 bytes
      {"3008048101aa0402bbcc", false},    // non-minimal inner length
      {"3008ffffffff", false},
  };
  for (const auto& c : cases) {
    auto [cs, err] = DecodeCertSignature(Unhex(c.hex));
    EXPECT_EQ(err.ok(), c.ok) << c.hex;
    // Contents are compared only when success was both expected and reached; a wrong outcome is
    // already reported above.
    if (c.ok && err.ok()) {
      EXPECT_EQ(Hex(cs.signature), c.sig) << c.hex;
      EXPECT_EQ(Hex(cs.cert), c.cert) << c.hex;
    }
  }
}

}  // namespace
}  // namespace quarnel::crypto
