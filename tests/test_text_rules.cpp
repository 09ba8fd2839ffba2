// Text rules of the event composition: every number text must equal the C
// printf format in the "C" locale, whatever locale the host process sets.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "EventComposition.h"

namespace {

using Velmark::detail::ToText;

// Copies by pointer and size, so a NUL inside the text survives the copy and makes a comparison
// fail instead of silently ending the string.
std::string S(const moxcore::UTF8String& text) { return std::string(text.data(), text.size()); }

// Builds the reference text. The format must take its precision through "*", which is why the int
// goes before the value. snprintf follows the process locale, so callers must have "C" set first.
std::string Printf(const char* format, double value, int precision) {
  // C libraries differ in whether a NaN's text shows its sign bit; the rule
  // keeps it, as glibc does.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  // snprintf returns the untruncated length, so the buffer has to hold the whole text. With 17
  // digits the longest is 24 characters, as in "-1.7976931348623157e+308".
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, precision, value);
  return std::string(buffer, static_cast<std::size_t>(n));
}

struct TextCase {
  const char* name;
  std::string actual;
  const char* expected;
};

TEST(TextRules, KnownValues) {
  // Floats show 12 significant digits with trailing zeros dropped: 0.1f is 0.1000000014901...,
  // which gives "0.10000000149". Doubles show 17. The "\xff\xfe" literal is split before "a"
  // because a hex escape would otherwise swallow that letter as another digit.
  const TextCase cases[] = {
      {"float 0.1", S(ToText(0.1f)), "0.10000000149"},
      {"float 16.5", S(ToText(16.5f)), "16.5"},
      {"float 1e-05", S(ToText(1e-05f)), "9.99999974738e-06"},
      {"float 1e12", S(ToText(1e12f)), "999999995904"},
      {"float 1.1", S(ToText(1.1f)), "1.10000002384"},
      {"float 250.5", S(ToText(250.5f)), "250.5"},
      {"float -0", S(ToText(-0.0f)), "-0"},
      {"double 0.1", S(ToText(0.1)), "0.10000000000000001"},
      {"double 1000/60", S(ToText(1000.0 / 60)), "16.666666666666668"},
      {"double 2.5", S(ToText(2.5)), "2.5"},
      {"double 8.6", S(ToText(8.6)), "8.5999999999999996"},
      {"double 1e100", S(ToText(1e100)), "1e+100"},
      {"int -5", S(ToText(-5)), "-5"},
      {"int min", S(ToText(std::numeric_limits<int>::min())), "-2147483648"},
      {"unsigned max", S(ToText(std::numeric_limits<unsigned int>::max())), "4294967295"},
      {"uint64 max", S(ToText(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615"},
      {"bool true", S(ToText(true)), "true"},
      {"bool false", S(ToText(false)), "false"},
      {"argument with NUL", S(ToText(std::string("CUDA\0X", 6))), "CUDA"},
      {"empty argument", S(ToText(std::string())), ""},
      {"argument keeps other bytes",
       S(ToText(std::string("\xff\xfe"
                            "a"))),
       "\xff\xfe"
       "a"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(TextRules, StreamedTextEndsAtFirstNul) {
  // The explicit length 12 counts the NUL and the four characters after it; without it the literal
  // would already end at "DirectX".
  EXPECT_EQ(S(Velmark::detail::UpToFirstNul(moxcore::UTF8String("DirectX\0tail", 12))), "DirectX");
  EXPECT_EQ(S(Velmark::detail::UpToFirstNul(moxcore::UTF8String("\0x", 2))), "");
  EXPECT_EQ(S(Velmark::detail::UpToFirstNul(moxcore::UTF8String("plain"))), "plain");
}

// Values that stress the formats: extremes, subnormals, signed zeros,
// non-finite values and numbers right at the switch to exponent form.
std::vector<double> SpecialDoubles() {
  using L = std::numeric_limits<double>;
  return {0.0,
          -0.0,
          L::min(),
          -L::min(),
          L::denorm_min(),
          L::max(),
          -L::max(),
          L::infinity(),
          -L::infinity(),
          L::quiet_NaN(),
          1e-4,
          1e-5,
          9.99999999999e11,
          1e12,
          1e17,
          99999999999999999.0,
          0.5,
          123456789012.5,
          1e-310,
          5e-324};
}

std::vector<float> SpecialFloats() {
  using L = std::numeric_limits<float>;
  // At 12 digits, 1e-4f lies just below 1e-4 and so takes exponent form, "9.99999974738e-05",
  // while 1e12f and 999999999999.0f both round to 999999995904 and stay in plain form.
  return {0.0f,      -0.0f,           L::min(),       -L::min(),      L::denorm_min(), L::max(),
          -L::max(), L::infinity(),   -L::infinity(), L::quiet_NaN(), 1e-4f,           1e-5f,
          1e12f,     999999999999.0f, 0.5f,           3.25f};
}

// Advances the caller's generator, so a fixed seed repeats the same sequence. A failing ASSERT
// leaves only this function, not the calling test.
void ExpectSameTexts(std::mt19937_64& random, int count) {
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t word = bits(random);
    double d = 0;
    std::memcpy(&d, &word, sizeof d);
    float f = 0;
    // Bits 17 to 48 of the word become the float's pattern.
    const auto word32 = static_cast<std::uint32_t>(word >> 17);
    std::memcpy(&f, &word32, sizeof f);
    // Random patterns include NaNs of either sign, which Printf answers itself. The message gives
    // the raw bits because a decimal text could not identify such a value.
    ASSERT_EQ(S(ToText(d)), Printf("%1.*lg", d, 17)) << "double bits " << word;
    ASSERT_EQ(S(ToText(f)), Printf("%1.*lg", static_cast<double>(f), 12)) << "float bits " << word32;
  }
  for (const double d : SpecialDoubles()) ASSERT_EQ(S(ToText(d)), Printf("%1.*lg", d, 17)) << d;
  for (const float f : SpecialFloats()) {
    ASSERT_EQ(S(ToText(f)), Printf("%1.*lg", static_cast<double>(f), 12)) << f;
  }
  // Ordinary magnitudes too, not only the uniform spread of bit patterns.
  std::uniform_real_distribution<double> ordinary(-1e6, 1e6);
  for (int i = 0; i < count; ++i) {
    const double d = ordinary(random);
    // Dividing by 997 gives floats within about ±1003 whose fractions seldom end early, so
    // rounding to 12 digits is exercised.
    const auto f = static_cast<float>(d / 997.0);
    ASSERT_EQ(S(ToText(d)), Printf("%1.*lg", d, 17));
    ASSERT_EQ(S(ToText(f)), Printf("%1.*lg", static_cast<double>(f), 12));
  }
}

TEST(TextRules, MatchPrintfInTheCLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  std::mt19937_64 random(20261222);
  ExpectSameTexts(random, 100000);
}

TEST(TextRules, IgnoreTheProcessLocale) {
  // The C locale's printf texts are the reference; then a host switches to a
  // locale with a decimal comma.
  std::setlocale(LC_ALL, "C");
  const std::string reference = S(ToText(16.5f)) + S(ToText(1000.0 / 60)) + S(ToText(-1234567)) +
                                S(ToText(std::numeric_limits<std::uint64_t>::max()));
  const char* german = nullptr;
  // Locale names differ between platforms. A failed setlocale returns null and leaves the locale
  // unchanged, so the next name can be tried, and the skip below still leaves "C" in force.
  for (const char* name : {"de_DE.UTF-8", "de-DE", "German_Germany.1252"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      german = name;
      break;
    }
  }
  if (german == nullptr) GTEST_SKIP() << "no German locale is installed";
  // Without a decimal comma in force, the comparison below would prove nothing.
  EXPECT_STREQ(std::localeconv()->decimal_point, ",") << german << " should use a decimal comma";
  // EXPECT rather than ASSERT, so a mismatch still reaches the reset at the end; the locale is
  // process-wide and would otherwise carry over into later tests.
  EXPECT_EQ(S(ToText(16.5f)) + S(ToText(1000.0 / 60)) + S(ToText(-1234567)) +
                S(ToText(std::numeric_limits<std::uint64_t>::max())),
            reference);
  EXPECT_EQ(S(ToText(16.5f)), "16.5");
  std::setlocale(LC_ALL, "C");
}

}  // namespace
