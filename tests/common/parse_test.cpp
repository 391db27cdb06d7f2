// Tests of the tokenizer, the parameter table, the string, number and path
// helpers, CRC-16 and the pseudo-random generator.
#include "common/common.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Joins texts by appending (GCC 12 at -O3 warns falsely about `"x" + string`).
std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out.append(part);
    return out;
}

std::vector<std::string> Tokens(const char* text) {
    std::vector<std::string> out;
    // Each call returns the position after the token, or null at the end, and leaves the token in
    // the shared parse_token. The next call overwrites it, so it is copied at once.
    for (const char* p = COM_ParseToken(text); p; p = COM_ParseToken(p)) out.emplace_back(parse_token);
    return out;
}

using TokenList = std::vector<std::string>;

TEST(ParseToken, SplitsTextIntoTokens) {
    struct Case {
        const char* name;
        const char* text;
        TokenList expected;
    };
    // Braces, parentheses, the single quote and the colon are tokens by themselves, which splits
    // an address from its port. Two slashes start a comment only where a token could start. In the
    // high bytes case the literal is broken before "b", because a hex escape would otherwise
    // swallow that letter.
    const Case cases[] = {
        {"address with port", "connect 10.0.0.1:26000", {"connect", "10.0.0.1", ":", "26000"}},
        {"unterminated quote runs to the end", "say \"hello world", {"say", "hello world"}},
        {"quoted blanks, semicolons and specials", "\"a b;{c}\" d", {"a b;{c}", "d"}},
        {"slashes inside a word are not a comment", "a//b c", {"a//b", "c"}},
        {"comment at line start", "// comment\nnext", {"next"}},
        {"comment after a token", "x // rest of line\ny", {"x", "y"}},
        {"word next to a brace", "{origin", {"{", "origin"}},
        {"all single-character tokens", "{}()':", {"{", "}", "(", ")", "'", ":"}},
        {"quote inside a word belongs to it", "ab\"cd ef", {"ab\"cd", "ef"}},
        {"high bytes and controls are blanks", "a\x80\x01\xff" "b", {"a", "b"}},
        {"empty quoted token", "\"\" x", {"", "x"}},
        {"only blanks", " \t\n ", {}},
        {"only a comment", "// nothing here", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tokens(c.text), c.expected);
    }
}

TEST(ParseToken, EndOfTextReturnsNullAndEmptiesToken) {
    const char* p = COM_ParseToken("\"open");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(parse_token, "open");
    // The open quote ends at the terminator and the position stays on it, so this call still
    // succeeds and only the next one reports the end.
    EXPECT_EQ(*p, 0);
    EXPECT_EQ(COM_ParseToken(p), nullptr);
    // A caller that ignores the null result therefore sees an empty token, not the previous one
    // again.
    EXPECT_STREQ(parse_token, "");
    EXPECT_EQ(COM_ParseToken(nullptr), nullptr);
}

TEST(ParseToken, LongTokensAreCutWithoutOverrunOrSplitting) {
    for (bool quoted : {false, true}) {
        SCOPED_TRACE(quoted ? "quoted" : "word");
        std::string body(3000, 'x');
        body[1500] = 'y';
        std::string text = quoted ? Cat({"\"", body, "\" next"}) : Cat({body, " next"});
        const char* p = COM_ParseToken(text.c_str());
        ASSERT_NE(p, nullptr);
        // One place of MAX_TOKEN is kept for the terminator.
        EXPECT_EQ(std::string(parse_token), body.substr(0, MAX_TOKEN - 1));
        // The rest of the long token is consumed, not returned as a second token.
        p = COM_ParseToken(p);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(parse_token, "next");
    }
}

// ============================================================================
// Parameters
// ============================================================================

void InitParams(std::vector<const char*> args) {
    // The pointer array lives only for this call, while the strings it points to must outlast the
    // lookups made by the test.
    COM_InitParams(static_cast<int>(args.size()), args.data());
}

TEST(Params, FindsExactNamesOnly) {
    InitParams({"", "-game", "mymod", "+map", "e1m1"});
    EXPECT_EQ(param_count, 5);
    // The result is the position in the table. 0 means not found, which is possible because the
    // program name holds that position.
    EXPECT_EQ(COM_FindParam("-game"), 1);
    EXPECT_EQ(COM_FindParam("+map"), 3);
    // Case matters, and the next line shows that a prefix is not enough.
    EXPECT_EQ(COM_FindParam("-GAME"), 0);
    EXPECT_EQ(COM_FindParam("-gam"), 0);
    EXPECT_EQ(COM_FindParam(""), 0);  // the program slot is never searched
    // The entry just past the last parameter is a single blank, not null.
    EXPECT_STREQ(param_values[param_count], " ");
    // Each argument is followed by a space, so the empty program name leaves the one at the front.
    EXPECT_STREQ(param_line, " -game mymod +map e1m1 ");
    EXPECT_TRUE(standard_game);
    EXPECT_FALSE(rogue);
    EXPECT_FALSE(hipnotic);
}

TEST(Params, SafeAddsSevenParameters) {
    InitParams({"", "-safe"});
    // The two given entries come first and the seven added ones fill positions 2 to 8, with
    // -dibonly last.
    EXPECT_EQ(param_count, 2 + 7);
    EXPECT_EQ(COM_FindParam("-nosound"), 4);
    EXPECT_EQ(COM_FindParam("-stdvid"), 2);
    EXPECT_EQ(COM_FindParam("-dibonly"), 8);
    EXPECT_STREQ(param_values[param_count], " ");
    // The added parameters enter the table only, and the line keeps what was passed in.
    EXPECT_STREQ(param_line, " -safe ");
}

TEST(Params, MissionPackFlagsAndNullEntries) {
    InitParams({"", nullptr, "-hipnotic"});
    // The null entry still uses up position 1, so the flag after it is found at 2.
    EXPECT_EQ(COM_FindParam("-hipnotic"), 2);
    EXPECT_TRUE(hipnotic);
    EXPECT_FALSE(rogue);
    EXPECT_FALSE(standard_game);
    InitParams({"", "-rogue"});
    EXPECT_TRUE(rogue);
    EXPECT_FALSE(hipnotic);  // a fresh start forgets the previous table
    EXPECT_FALSE(standard_game);
}

TEST(Params, TableAndLineAreBounded) {
    // Eighty names of 20 letters overrun both the table and the text line.
    std::vector<std::string> storage(80, std::string(20, 'a'));
    std::vector<const char*> args{""};
    for (const std::string& s : storage) args.push_back(s.c_str());
    args.push_back("-safe");  // beyond the 50th entry: ignored
    InitParams(args);
    EXPECT_EQ(param_count, MAX_PARAMS);
    EXPECT_EQ(COM_FindParam("-safe"), 0);
    // Since -safe was cut off, its extra parameters must not appear either.
    EXPECT_EQ(COM_FindParam("-nosound"), 0);
    // The line is cut in the middle of a name, at 255 characters.
    EXPECT_EQ(std::string(param_line).size(), 255u);
}

// ============================================================================
// Strings
// ============================================================================

TEST(Strings, ComparisonsAnswerZeroOrMinusOne) {
    struct Case {
        const char* a;
        const char* b;
        int count;
        int exact, exact_n, nocase, nocase_n;
    };
    // The answer says equal or different and gives no order, so these functions cannot drive a
    // sort. A count of 0 makes any two texts equal. The characters [ and { are 32 apart in ASCII,
    // like a capital and its small letter, so folding by that offset alone would wrongly match
    // them.
    const Case cases[] = {
        {"abc", "abc", 3, 0, 0, 0, 0},
        {"abc", "abd", 2, -1, 0, -1, 0},
        {"b", "a", 5, -1, -1, -1, -1},  // never a positive value
        {"ABC", "abc", 3, -1, -1, 0, 0},
        {"ab", "abc", 5, -1, -1, -1, -1},
        {"ab", "ab", 99, 0, 0, 0, 0},  // stops early at a common end
        {"[", "{", 1, -1, -1, -1, -1},  // only letters fold
        {"x", "y", 0, -1, 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Str_Compare(c.a, c.b), c.exact);
        EXPECT_EQ(Str_CompareN(c.a, c.b, c.count), c.exact_n);
        EXPECT_EQ(Str_CompareNoCase(c.a, c.b), c.nocase);
        EXPECT_EQ(Str_CompareNoCaseN(c.a, c.b, c.count), c.nocase_n);
    }
}

TEST(Strings, MemoryRoutines) {
    const uint8_t a[] = {1, 2, 3, 4};
    const uint8_t b[] = {9, 2, 3, 4};
    // The answer is -1 whichever block is larger, as the swapped call below confirms.
    EXPECT_EQ(Mem_Compare(a, b, 4), -1);
    EXPECT_EQ(Mem_Compare(a + 1, b + 1, 3), 0);
    EXPECT_EQ(Mem_Compare(b, a, 4), -1);
    EXPECT_EQ(Mem_FindByte(a, 4, 3), 2);
    // The byte 3 sits at index 2, just outside the two bytes searched.
    EXPECT_EQ(Mem_FindByte(a, 2, 3), -1);
    uint8_t buf[4] = {};
    Mem_Fill(buf, 0xAB, 3);
    EXPECT_EQ(buf[2], 0xAB);
    // The byte after the filled three must stay as it was.
    EXPECT_EQ(buf[3], 0);
    Mem_Copy(buf, a, 4);
    EXPECT_EQ(Mem_Compare(buf, a, 4), 0);
}

TEST(Strings, CopiesAppendsAndSearches) {
    char buf[8];
    // The filler makes it visible which bytes a copy leaves alone.
    Mem_Fill(buf, 'z', sizeof(buf));
    Str_CopyN(buf, "abc", 5);
    EXPECT_STREQ(buf, "abc");
    Mem_Fill(buf, 'z', sizeof(buf));
    Str_CopyN(buf, "abcdef", 3);  // count used up: no terminator written
    // Built from an explicit length, since the buffer holds no terminator at this point.
    EXPECT_EQ(std::string(buf, 4), "abcz");

    // Returns the number of characters copied: 7, with the last of the 8 bytes holding the
    // terminator.
    EXPECT_EQ(Str_CopyBounded(buf, "0123456789", sizeof(buf)), 7);
    EXPECT_STREQ(buf, "0123456");
    // A null source is treated as an empty text and still terminates the buffer.
    EXPECT_EQ(Str_CopyBounded(buf, nullptr, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");

    Str_Copy(buf, "ab");
    Str_Append(buf, "cd");
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(Str_Length(buf), 4);

    const char* path = "a/b/c";
    // The result points at the last slash itself, not at the text after it.
    EXPECT_EQ(Str_FindLast(path, '/'), path + 3);
    EXPECT_EQ(Str_FindLast(path, 'x'), nullptr);
}

TEST(Strings, FormatRotatesEightBuffers) {
    std::vector<char*> results;
    for (int i = 0; i < 8; ++i) results.push_back(Str_Format("%d", i));
    // Checked only after all eight calls, to prove that no result overwrote another.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(std::string(results[i]), std::to_string(i));
    char* ninth = Str_Format("again");
    // The ninth call takes the first buffer again, so a result stays valid through only seven more
    // calls.
    EXPECT_EQ(ninth, results[0]);
    std::string longer(3000, 'q');
    char* cut = Str_Format("%s", longer.c_str());
    // Long output is cut to 1023 characters.
    EXPECT_EQ(std::string(cut), longer.substr(0, 1023));
}

TEST(Numbers, IntegerReader) {
    struct Case {
        const char* text;
        int expected;
    };
    // A leading minus applies to decimal, hex and quoted characters alike, so "-'A" is -65.
    // Reading stops at the first character that does not fit, and a text without digits gives 0.
    // The magnitude 0x80000000 does not fit a positive int, but its negative is exactly INT_MIN.
    const Case cases[] = {
        {"0x1F", 31},
        {"0X1f", 31},
        {"-12abc", -12},
        {"'A", 65},
        {"-'A", -65},
        {"", 0},
        {"abc", 0},
        {" 5", 0},  // no leading blanks
        {"-", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"99999999999999999999", INT_MAX},  // saturates
        {"-99999999999999999999", INT_MIN},
        {"0xFFFFFFFFFF", INT_MAX},
        {"-0x80000000", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Str_ToInt(c.text), c.expected);
    }
}

TEST(Numbers, NumberReader) {
    struct Case {
        const char* text;
        double expected;
    };
    // Leading blanks are skipped here, unlike in the integer reader. With several dots the digits
    // run together and the places count from the last dot: "1.2.3" collects 123 with one place,
    // giving 12.3.
    const Case cases[] = {
        {"  -1.25", -1.25},
        {"1.2.3", 12.3},
        {"0x10", 16},
        {"'a", 97},
        {"\t\n7", 7},
        {"1e5", 1},  // no exponent form
        {".5", 0.5},
        {"5.", 5},
        {"x", 0},
        {"", 0},
        {"-0x8", -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(Str_ToNumber(c.text), c.expected);
    }
}

TEST(Numbers, NumberReaderSaturatesAtSinglePrecisionRange) {
    // Five hundred nines overflow even a double, yet the result must be the largest finite float
    // and not infinity.
    std::string huge(500, '9');
    EXPECT_EQ(Str_ToNumber(huge.c_str()), static_cast<double>(FLT_MAX));
    EXPECT_EQ(Str_ToNumber(Cat({"-", huge}).c_str()), -static_cast<double>(FLT_MAX));
    EXPECT_EQ(Str_ToNumber(Cat({"0x", huge}).c_str()), static_cast<double>(FLT_MAX));
    // Many digits that still make a small number keep their value.
    std::string small = Cat({"0.", std::string(400, '0'), "1"});
    // The value is 1e-401, below the smallest double, so it becomes 0.
    EXPECT_EQ(Str_ToNumber(small.c_str()), 0.0);
    // Taken as one integer, these digits are 1e400 and overflow a double. The result must not pass
    // through infinity on its way back to 1.
    std::string precise = Cat({"1.", std::string(400, '0')});
    EXPECT_NEAR(Str_ToNumber(precise.c_str()), 1.0, 1e-9);
    // Here the whole part alone is about 1e349, so the value really is out of range.
    std::string wide = Cat({std::string(350, '1'), ".", std::string(350, '1')});
    double v = Str_ToNumber(wide.c_str());
    EXPECT_EQ(v, static_cast<double>(FLT_MAX));
    std::string mid = Cat({"123", std::string(310, '0'), ".", std::string(310, '0')});
    EXPECT_EQ(Str_ToNumber(mid.c_str()), static_cast<double>(FLT_MAX));
    std::string scaled = Cat({"1", std::string(30, '0')});
    // The allowed error is about 1e-14 of the value, far finer than single precision, so the
    // digits must be gathered in double.
    EXPECT_NEAR(Str_ToNumber(scaled.c_str()), 1e30, 1e16);
}

// ============================================================================
// File names
// ============================================================================

TEST(Paths, Helpers) {
    struct Case {
        const char* in;
        const char* skip_dirs;
        const char* stripped;
        const char* extension;
        const char* base;
    };
    // Stripping and the extension both use the first dot, even one in a directory, so "a.b/c"
    // gives "a" and "b/c". The extension is cut to 7 characters. The base name instead runs from
    // the slash before the last dot up to that dot, and becomes "?model?" when there is no dot or
    // nothing stands before it.
    const Case cases[] = {
        {"maps/dm1.old.bsp", "dm1.old.bsp", "maps/dm1", "old.bsp", "dm1.old"},
        {"progs/player.mdl", "player.mdl", "progs/player", "mdl", "player"},
        {"noext", "noext", "noext", "", "?model?"},
        {"dir/.hidden", ".hidden", "dir/", "hidden", "?model?"},
        {"a.b/c", "c", "a", "b/c", "a"},
        {"x.verylongext", "x.verylongext", "x", "verylon", "x"},
        {"", "", "", "", "?model?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_STREQ(Path_SkipDirs(c.in), c.skip_dirs);
        char out[64];
        Path_StripExtension(c.in, out, sizeof(out));
        EXPECT_STREQ(out, c.stripped);
        EXPECT_STREQ(Path_Extension(c.in), c.extension);
        Path_BaseName(c.in, out, sizeof(out));
        EXPECT_STREQ(out, c.base);
    }
}

TEST(Paths, OutputsAreBounded) {
    char out[6];
    Mem_Fill(out, 'z', sizeof(out));
    Path_StripExtension("abcdefghij.bsp", out, sizeof(out));
    // Six bytes hold five characters and the terminator.
    EXPECT_STREQ(out, "abcde");
    Path_BaseName("dir/abcdefghij.bsp", out, sizeof(out));
    EXPECT_STREQ(out, "abcde");
    char tiny[4];
    // The fallback name obeys the size limit too.
    Path_BaseName("noext", tiny, sizeof(tiny));
    EXPECT_STREQ(tiny, "?mo");
}

TEST(Paths, DefaultExtension) {
    struct Case {
        const char* path;
        int size;
        const char* expected;
    };
    // Only a dot in the last part of the path counts as an extension, so "dir.x/demo1" still gets
    // one. Adding ".dem" to "demo1" needs 5 + 4 + 1 = 10 bytes; with 9 the path is left unchanged
    // and gets no partial extension.
    const Case cases[] = {
        {"demo1", 64, "demo1.dem"},
        {"dir.x/demo1", 64, "dir.x/demo1.dem"},
        {"demo1.old", 64, "demo1.old"},
        {".dem", 64, ".dem.dem"},  // the first character is not examined
        {"demo1", 10, "demo1.dem"},
        {"demo1", 9, "demo1"},  // no room for the whole extension
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char buf[64];
        Str_CopyBounded(buf, c.path, sizeof(buf));
        // The size under test is the argument, while the real array has 64 bytes in each case.
        Path_DefaultExtension(buf, c.size, ".dem");
        EXPECT_STREQ(buf, c.expected);
    }
}

// ============================================================================
// CRC-16, byte order and the generator
// ============================================================================

TEST(Crc16, KnownValues) {
    EXPECT_EQ(CRC16_Block("123456789", 9), 0x29B1);  // CCITT-FALSE check value
    // With no data the result is the starting value of the checksum.
    EXPECT_EQ(CRC16_Block("", 0), 0xFFFF);
    uint16_t crc;
    CRC16_Start(&crc);
    // Feeding single bytes must give the same checksum as the block call.
    for (char c : std::string("123456789")) CRC16_Byte(&crc, static_cast<uint8_t>(c));
    EXPECT_EQ(CRC16_Final(crc), 0x29B1);
}

TEST(ByteOrder, BigFormsSwap) {
    // The big-endian forms swap because the host is little-endian, and for the same reason LE_Long
    // below returns its argument.
    EXPECT_EQ(BE_Short(0x1234), 0x3412);
    EXPECT_EQ(BE_Long(0x12345678), 0x78563412);
    // Swapping twice must restore the value bit for bit.
    EXPECT_EQ(BE_Float(BE_Float(1.5f)), 1.5f);
    EXPECT_EQ(LE_Long(7), 7);
    const uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12, 0xFF};
    EXPECT_EQ(LE_ReadLong(bytes), 0x12345678);
    // Reads 0x12 and 0xFF from an odd offset; the high byte sets the sign, so the result is -238.
    EXPECT_EQ(LE_ReadShort(bytes + 3), static_cast<int16_t>(0xFF12));
}

TEST(Random, SequenceFromSeedOne) {
    // From seed 1 the state becomes 214013 + 2531011 = 2745024, and shifting it right by 16 bits
    // gives 41.
    COM_SeedRandom(1);
    // The first values of the generator s = s * 214013 + 2531011, (s >> 16) & 0x7FFF.
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int e : expected) EXPECT_EQ(COM_Random(), e);
    // The same seed restarts the same sequence, so no hidden state remains from the earlier calls.
    COM_SeedRandom(1);
    EXPECT_EQ(COM_Random(), 41);
    for (int i = 0; i < 1000; ++i) {
        int r = COM_Random();
        // A fatal check ends the test at the first bad value instead of repeating the failure up
        // to a thousand times.
        ASSERT_GE(r, 0);
        ASSERT_LE(r, COM_RAND_MAX);
    }
}

}  // namespace
