// Configuration script: parsing into the block, look-ups, loading, and the
// pcba-script tool that shows a block.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/script.h"
#include "tests/test_root.h"
#include "tests/tool_run.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Parses text with its log captured; the block is returned as bytes.
struct Parsed {
    bool ok;
    Bytes block;
    std::string log;
};

Parsed parse(const std::string &text)
{
    testing::internal::CaptureStdout();
    int32_t *block = __parse_script(text.data(), text.size());
    Parsed p{block != nullptr, {}, testing::internal::GetCapturedStdout()};
    if (block) {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(block);
        p.block.assign(b, b + script_block_size(block));
        free(block);
    }
    return p;
}

// Builds expected blocks word by word.
struct BlockWriter {
    Bytes bytes;
    void word(uint32_t w)
    {
        for (int i = 0; i < 4; i++)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    void name(const char *s)
    {
        size_t n = strlen(s);
        for (size_t i = 0; i < 32; i++)
            bytes.push_back(i < n ? static_cast<uint8_t>(s[i]) : 0);
    }
    void text(const char *s, int words)
    {
        size_t n = strlen(s);
        for (size_t i = 0; i < static_cast<size_t>(words) * 4; i++)
            bytes.push_back(i < n ? static_cast<uint8_t>(s[i]) : 0);
    }
};

// A small script with every construct: comment, CR LF, lone CR, an empty
// line, a main key without keys, hex, quoted string, port, rejected port,
// empty value, negative integer, no line end at the end.
const std::string every_construct =
    "; comment\r\n"
    "[ab]\n"
    "i = 0x1F\n"
    "s = \"abcde\"\n"
    "p = port:PB12<1><default>\n"
    "r = port:PB12\n"
    "\n"
    "[d]\n"
    "[c]\r"
    "e =\r"
    "n=-7";

// The same block, laid out by hand: 3 main keys, 6 keys, 10 value words.
// Keys start at word 4 + 3 * 10 = 34, values at 34 + 6 * 10 = 94.
Bytes every_construct_block()
{
    BlockWriter w;
    w.word(3), w.word(1), w.word(0), w.word(0);
    w.name("ab"), w.word(4), w.word(34);
    w.name("d"), w.word(0), w.word(74);
    w.name("c"), w.word(2), w.word(74);
    w.name("i"), w.word(94), w.word(0x00010001);
    w.name("s"), w.word(95), w.word(0x00020002);
    w.name("p"), w.word(97), w.word(0x00040006);
    w.name("r"), w.word(103), w.word(0x00000000);
    w.name("e"), w.word(103), w.word(0x00020000);
    w.name("n"), w.word(103), w.word(0x00010001);
    w.word(31);
    w.text("abcde", 2);
    w.word(2), w.word(12), w.word(1), w.word(0xFFFFFFFF), w.word(0xFFFFFFFF), w.word(0xFFFFFFFF);
    w.word(static_cast<uint32_t>(-7));
    return w.bytes;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Tests install blocks of their own; each test starts and ends with none.
class Script : public testing::Test {
protected:
    void SetUp() override { script_reset(); }
    void TearDown() override
    {
        script_reset();
        for (int32_t *b : blocks_)
            free(b);
    }

    // Parses and installs text; returns false when it does not parse.
    bool install(const std::string &text)
    {
        testing::internal::CaptureStdout();
        int32_t *block = __parse_script(text.data(), text.size());
        if (block) {
            blocks_.push_back(block);
            script_init(block);
        }
        testing::internal::GetCapturedStdout();
        return block != nullptr;
    }

    // Output words of a fetch, as bytes, with the result and the log.
    struct Fetched {
        int rc;
        std::string bytes;
        std::string log;
    };
    static Fetched fetch(const char *main_key, const char *key, int words)
    {
        std::vector<int32_t> out(static_cast<size_t>(words) + 1, 0x55555555);
        testing::internal::CaptureStdout();
        int rc = script_fetch(main_key, key, out.data(), words);
        Fetched f{rc, std::string(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(words) * 4),
                  testing::internal::GetCapturedStdout()};
        EXPECT_EQ(out[static_cast<size_t>(words)], 0x55555555) << "fetch wrote past its output";
        return f;
    }
    static int32_t fetch_int(const char *main_key, const char *key)
    {
        int32_t v = 0x55555555;
        EXPECT_EQ(script_fetch(main_key, key, &v, 1), 0) << main_key << "/" << key;
        return v;
    }
    // A terminated text of a string key (output one word larger than needed).
    static std::string fetch_text(const char *main_key, const char *key)
    {
        Fetched f = fetch(main_key, key, 40);
        EXPECT_EQ(f.rc, 0) << main_key << "/" << key;
        return std::string(f.bytes.c_str());
    }

    std::vector<int32_t *> blocks_;
};

// ---- block layout ---------------------------------------------------------

TEST(ScriptBlock, LayoutMatchesHandBuiltBytes)
{
    Parsed p = parse(every_construct);
    ASSERT_TRUE(p.ok) << p.log;
    EXPECT_EQ(p.block, every_construct_block());
    EXPECT_EQ(p.log, "(debug): the length of script is " + std::to_string(every_construct.size()) +
                         "\n(debug): __parse_script: L591: fix me\n");
}

TEST(ScriptBlock, MainKeysWithoutKeysEndAtTheTables)
{
    Parsed p = parse("[a]\n[b]\n");
    ASSERT_TRUE(p.ok);
    BlockWriter w;
    w.word(2), w.word(1), w.word(0), w.word(0);
    w.name("a"), w.word(0), w.word(24);
    w.name("b"), w.word(0), w.word(24);
    EXPECT_EQ(p.block, w.bytes);
}

TEST(ScriptBlock, StringOfFourCharactersHasNoTerminatorInTheBlock)
{
    Parsed p = parse("[a]\nk=abcd\n");
    ASSERT_TRUE(p.ok);
    BlockWriter w;
    w.word(1), w.word(1), w.word(0), w.word(0);
    w.name("a"), w.word(1), w.word(14);
    w.name("k"), w.word(24), w.word(0x00020001);
    w.text("abcd", 1);
    EXPECT_EQ(p.block, w.bytes);
}

// ---- lines ------------------------------------------------------------------

TEST(ScriptLines, EveryLineEndParsesLikeLf)
{
    const std::string lf = "[a]\nk = 1\n\n; note\ns = x y\n[b]\nt = 2\n";
    Parsed want = parse(lf);
    ASSERT_TRUE(want.ok);
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"CR LF", "[a]\r\nk = 1\r\n\r\n; note\r\ns = x y\r\n[b]\r\nt = 2\r\n"},
        {"lone CR", "[a]\rk = 1\r\r; note\rs = x y\r[b]\rt = 2\r"},
        {"mixed", "[a]\rk = 1\r\n\n; note\r\ns = x y\n[b]\r\nt = 2\r"},
        {"no end on the last line", "[a]\nk = 1\n\n; note\ns = x y\n[b]\nt = 2"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.text);
        ASSERT_TRUE(p.ok) << c.what;
        EXPECT_EQ(p.block, want.block) << c.what;
    }
}

// Windows editors save UTF-8 with a byte-order mark before the first byte:
// the text parses as it would without it, with any line end. The same bytes
// anywhere else are part of their line.
TEST(ScriptLines, ByteOrderMarkBeforeTheTextIsSkipped)
{
    const std::string bom = "\xEF\xBB\xBF";
    for (const std::string &text : {std::string("[a]\nk = 1\n[b]\nt = 2\n"), std::string("[a]\r\nk = 1\r\n[b]\r\nt = 2\r\n")}) {
        Parsed want = parse(text);
        ASSERT_TRUE(want.ok);
        Parsed p = parse(bom + text);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.block, want.block);
        static ScriptLineMap lines;
        std::string marked = bom + text;
        testing::internal::CaptureStdout();
        int32_t *block = script_parse_lines(marked.data(), marked.size(), &lines);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(lines.byte_order_mark);
        EXPECT_EQ(lines.main_key_line[0], 1);
        EXPECT_EQ(lines.note_count, 0);
        free(block);
        block = script_parse_lines(text.data(), text.size(), &lines);
        ASSERT_NE(block, nullptr);
        EXPECT_FALSE(lines.byte_order_mark);
        free(block);
    }
    // Inside the text the mark is no line's start: "[b]" is a key line
    // without "=", dropped.
    Parsed inside = parse("[a]\nk = 1\n" + bom + "[b]\nt = 2\n");
    ASSERT_TRUE(inside.ok);
    EXPECT_EQ(inside.block, parse("[a]\nk = 1\nt = 2\n").block);
}

TEST(ScriptLines, LineOf511CharactersIsAcceptedAnd512FailsWithItsNumber)
{
    // "k=" and the value make up the line; lines 1 to 4 count, CR LF once.
    const std::string head = "\r\n;c\r\n[a]\r\n\r\n";
    struct Case {
        size_t chars;
        const char *end;
        bool ok;
    } cases[] = {
        {511, "\r\n", true}, {511, "\n", true}, {511, "", true},
        {512, "\r\n", false}, {512, "\n", false}, {512, "", false}, {900, "\n", false},
    };
    for (const Case &c : cases) {
        std::string line = "k=" + repeat('v', c.chars - 2);
        Parsed p = parse(head + line + c.end + (*c.end ? "z=1\n" : ""));
        EXPECT_EQ(p.ok, c.ok) << c.chars << " chars, end \"" << c.end << "\"";
        bool logged = p.log.find("(debug): script format error at line 5\n") != std::string::npos;
        EXPECT_EQ(logged, !c.ok) << p.log;
    }
}

TEST(ScriptLines, LongCommentAndEmptyLinesCountToo)
{
    Parsed p = parse("[a]\n\n\n;" + repeat('c', 511) + "\n");
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.log.find("script format error at line 4\n"), std::string::npos) << p.log;
}

TEST(ScriptLines, TextWithoutMainKeyFails)
{
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"only comments and blanks", "; a\n\n \t \n"},
        {"keys without header", "a = 1\nb = 2\n"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.text);
        EXPECT_FALSE(p.ok) << c.what;
        EXPECT_EQ(p.log, "(debug): the length of script is " + std::to_string(c.text.size()) +
                             "\n(debug): mainkey_idx = 0\n")
            << c.what;
    }
}

// ---- line kinds -----------------------------------------------------------

TEST_F(Script, CommentsAndHeadersCountOnlyAtTheFirstCharacter)
{
    ASSERT_TRUE(install("[a]\n"
                        " ;x = 1\n"
                        "\t[b] = 2\n"
                        ";y = 3\n"
                        "s = a;b\n"));
    EXPECT_EQ(script_main_key_count(), 1);
    EXPECT_EQ(fetch_int("a", ";x"), 1);
    EXPECT_EQ(fetch_int("a", "[b]"), 2);
    EXPECT_EQ(fetch("a", ";y", 1).rc, -1);
    EXPECT_EQ(fetch_text("a", "s"), "a;b");
}

TEST_F(Script, HeaderNameIsTheTextBetweenTheBrackets)
{
    ASSERT_TRUE(install("[ a b ]\nk=1\n[c] rest = ignored\nk=2\n[open\nk=3\n"));
    char name[SCRIPT_NAME_BYTES];
    const char *want[] = {" a b ", "c", "open"};
    ASSERT_EQ(script_main_key_count(), 3);
    for (int i = 0; i < 3; i++) {
        memset(name, 0x55, sizeof(name));
        ASSERT_EQ(script_main_key_name(i, name), 0);
        char padded[SCRIPT_NAME_BYTES] = {};
        memcpy(padded, want[i], strlen(want[i]));
        EXPECT_EQ(memcmp(name, padded, sizeof(name)), 0) << i;
    }
    EXPECT_EQ(fetch_int(" a b ", "k"), 1);
    EXPECT_EQ(fetch("a b", "k", 1).rc, -1);
    EXPECT_EQ(fetch_int("open", "k"), 3);
}

TEST(ScriptLines, EmptyHeaderFailsWithoutMessage)
{
    for (const char *text : {"[]\n", "[a]\nk=1\n[]x\nj=2\n", "[\n"}) {
        Parsed p = parse(text);
        EXPECT_FALSE(p.ok) << text;
        EXPECT_EQ(p.log, "(debug): the length of script is " + std::to_string(strlen(text)) + "\n") << text;
    }
}

TEST(ScriptLines, KeysBeforeTheFirstHeaderLeaveTheTablesAlone)
{
    Parsed with = parse("k = 1\nport = port:PA1\n\"q\" = 2\n[a]\nk = 3\n");
    Parsed without = parse("[a]\nk = 3\n");
    ASSERT_TRUE(with.ok);
    EXPECT_EQ(with.block, without.block);
    EXPECT_EQ(with.log.find("L591"), std::string::npos) << "skipped lines are not parsed";
}

TEST(ScriptLines, KeyLineWithoutEqualsAndBlankLinesAddNothing)
{
    Parsed with = parse("[a]\nnothing here\n \t \n\t\nk = 3\n   \n");
    Parsed without = parse("[a]\nk = 3\n");
    ASSERT_TRUE(with.ok);
    EXPECT_EQ(with.block, without.block);
}

TEST_F(Script, BlanksAndTabsAroundNamesAndValuesAreDropped)
{
    ASSERT_TRUE(install("[a]\n"
                        " \t name one \t= \t value  with\tinner \t\n"
                        "n\t=\t42\t\n"
                        "e = \t \n"
                        "f=\n"
                        "  = nameless\n"));
    EXPECT_EQ(fetch_text("a", "name one"), "value  with\tinner");
    EXPECT_EQ(fetch_int("a", "n"), 42);
    for (const char *key : {"e", "f"}) {
        Fetched f = fetch("a", key, 2);
        EXPECT_EQ(f.rc, 0) << key;
        EXPECT_EQ(f.bytes, std::string(8, '\0')) << key;
    }
    EXPECT_EQ(fetch_text("a", ""), "nameless");
}

TEST(ScriptBlock, EmptyValueIsAStringOfNoWords)
{
    Parsed p = parse("[a]\nk =   \n");
    ASSERT_TRUE(p.ok);
    BlockWriter w;
    w.word(1), w.word(1), w.word(0), w.word(0);
    w.name("a"), w.word(1), w.word(14);
    w.name("k"), w.word(24), w.word(0x00020000);
    EXPECT_EQ(p.block, w.bytes);
}

// ---- value kinds ----------------------------------------------------------

TEST_F(Script, IntegerValues)
{
    struct Case {
        const char *value;
        int32_t want;
    } cases[] = {
        {"31", 31},
        {"0x1F", 31},
        {"0X1F", 31},
        {"0x1f", 31},
        {"0xAbCd", 0xABCD},
        {"-7", -7},
        {"12ms", 12},
        {"1.5", 1},
        {"007", 7},
        {"0x", 0},
        {"0x1g2", 1},        // g is not a hex digit and ends the number
        {"0xz", 0},
        {"9x10", 16},        // any digit before the x makes a hex prefix
        {"-0x10", 0},        // negatives are decimal only
        {"-12abc", -12},
        {"20120926.132600", 20120926},  // a date-time needs quotes to stay text
        {"0xFFFFFFFF", -1},
        {"0x123456789", 0x23456789},
        {"4294967297", 1},   // wraps as a 32-bit word
        {"2147483648", INT32_MIN},
        {"-2147483648", INT32_MIN},
    };
    std::string text = "[a]\n";
    for (size_t i = 0; i < std::size(cases); i++)
        text += "k" + std::to_string(i) + " = " + cases[i].value + "\n";
    ASSERT_TRUE(install(text));
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(fetch_int("a", ("k" + std::to_string(i)).c_str()), cases[i].want) << cases[i].value;
}

TEST_F(Script, StringValuesAndTheirOrderOfTests)
{
    struct Case {
        const char *value;
        const char *want;
    } cases[] = {
        {"abc", "abc"},
        {"string:abc", "abc"},
        {"STRING:abc", "abc"},
        {"\"abc\"", "abc"},
        {"\"ab\"cd", "ab"},
        {"\"abc", "abc"},
        {"\"\"", ""},
        {"string:", ""},
        {"string:\"q\"", "\"q\""},
        {"string:12", "12"},        // the prefix comes before the integer test
        {"\"12\"", "12"},
        {"string:port:pa1<1>", "port:pa1<1>"},
        {"\"port:pa1<1>\"", "port:pa1<1>"},
        {"-", "-"},
        {"+7", "+7"},
        {"-x", "-x"},
        {"yes", "yes"},
        {"a = b", "a = b"},
        {"a;b", "a;b"},
        {"strin:x", "strin:x"},
        {"port:", "port:"},
        {"时钟", "时钟"},
    };
    std::string text = "[a]\n";
    for (size_t i = 0; i < std::size(cases); i++)
        text += "k" + std::to_string(i) + " = " + cases[i].value + "\n";
    ASSERT_TRUE(install(text));
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(fetch_text("a", ("k" + std::to_string(i)).c_str()), cases[i].want) << cases[i].value;
}

TEST(ScriptBlock, StringWordCountsRoundUp)
{
    struct Case {
        const char *value;
        uint32_t pattern;
    } cases[] = {
        {"a", 0x00020001}, {"abcd", 0x00020001}, {"abcde", 0x00020002}, {"string:abc", 0x00020001},
        {"\"abcdefgh\"", 0x00020002}, {"", 0x00020000}, {"7", 0x00010001}, {"port:PA1<1>", 0x00040006},
    };
    for (const Case &c : cases) {
        Parsed p = parse(std::string("[a]\nk=") + c.value + "\n");
        ASSERT_TRUE(p.ok) << c.value;
        uint32_t pattern;
        memcpy(&pattern, p.block.data() + 4 * (4 + 10 + 9), 4);
        EXPECT_EQ(pattern, c.pattern) << c.value;
        EXPECT_EQ(p.block.size(), 4u * (4 + 10 + 10 + (c.pattern & 0xFFFF))) << c.value;
    }
}

// ---- ports ------------------------------------------------------------------

TEST_F(Script, PortValues)
{
    struct Case {
        const char *value;
        int32_t want[6];
    } cases[] = {
        {"port:PB12<1><default>", {2, 12, 1, -1, -1, -1}},
        {"port:power3<0>", {65535, 3, 0, -1, -1, -1}},
        {"PORT:POWER3<0>", {65535, 3, 0, -1, -1, -1}},
        {"port:pz<1><2><3><4>", {26, 0, 1, 2, 3, 4}},
        {"port:Pa7<NONE><Null><-1><>", {1, 7, -1, -1, -1, 0}},
        {"port:PA1<-5><DEFAULT>", {1, 1, -5, -1, -1, -1}},
        {"port:PO2<3>", {15, 2, 3, -1, -1, -1}},
        {"port:PH99999999999<1>", {8, 1215752191, 1, -1, -1, -1}},
    };
    std::string text = "[a]\n";
    for (size_t i = 0; i < std::size(cases); i++)
        text += "k" + std::to_string(i) + " = " + cases[i].value + "\n";
    Parsed p = parse(text);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.log.find("L591"), std::string::npos) << p.log;
    for (size_t i = 0; i < std::size(cases); i++) {
        // Key i's record and its six value words.
        const uint8_t *key = p.block.data() + 4 * (4 + 10 + 10 * i);
        int32_t off, pattern, words[6];
        memcpy(&off, key + 32, 4);
        memcpy(&pattern, key + 36, 4);
        EXPECT_EQ(pattern, 0x00040006) << cases[i].value;
        ASSERT_LE(4u * (static_cast<size_t>(off) + 6), p.block.size());
        memcpy(words, p.block.data() + 4 * off, sizeof(words));
        EXPECT_EQ(std::vector<int32_t>(words, words + 6), std::vector<int32_t>(cases[i].want, cases[i].want + 6))
            << cases[i].value;
    }
}

TEST_F(Script, MalformedPortIsRejectedAndTheKeyStays)
{
    const char *bad[] = {
        "port:PB12",                    // no field
        "port:PB12<1><2><3><4><5>",     // five fields
        "port:P112<1>",                 // no group letter
        "port:p",                       // nothing after the prefix
        "port:PB1x<1>",                 // not a digit before the first field
        "port:PB12 <1>",
        "port:PB12<1x>",
        "port:PB12<1 >",
        "port:PB12<->",
        "port:PB12<def>",
        "port:PB12<1>x",                // not a field after a field
        "port:PB12<1> <2>",
        "port:PB12<1",                  // unclosed field
        "port:POWE<1>",
        "port:P<1>",
    };
    for (const char *value : bad) {
        SCOPED_TRACE(value);
        std::string text = std::string("[a]\nbad = ") + value + "\nafter = 5\n";
        Parsed p = parse(text);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.log, "(debug): the length of script is " + std::to_string(text.size()) +
                             "\n(debug): __parse_script: L591: fix me\n");
        // Key 0: rejected, value offset at the pool start, no words.
        BlockWriter w;
        w.word(1), w.word(1), w.word(0), w.word(0);
        w.name("a"), w.word(2), w.word(14);
        w.name("bad"), w.word(34), w.word(0);
        w.name("after"), w.word(34), w.word(0x00010001);
        w.word(5);
        EXPECT_EQ(p.block, w.bytes);
    }
}

TEST_F(Script, PortAndRejectedKindsAreNotHandedOut)
{
    ASSERT_TRUE(install("[a]\nport = port:PB12<1>\nbad = port:PB12\nafter = 5\n"));
    Fetched port = fetch("a", "port", 6);
    EXPECT_EQ(port.rc, 0);
    EXPECT_EQ(port.bytes, std::string(24, '\0'));
    EXPECT_EQ(port.log, "(debug): script_fetch: L157 fix me\n");
    Fetched bad = fetch("a", "bad", 2);
    EXPECT_EQ(bad.rc, 0);
    EXPECT_EQ(bad.bytes, std::string(8, '\0'));
    EXPECT_EQ(bad.log, "(debug): script_fetch: L161 fix me\n");
    EXPECT_EQ(fetch_int("a", "after"), 5);
}

// ---- names, values and duplicates ------------------------------------------

TEST_F(Script, NamesAreCutTo31AndValuesTo127Characters)
{
    const std::string long_main = repeat('M', 40), long_key = repeat('K', 31) + "tail";
    const std::string value = repeat('v', 200);
    ASSERT_TRUE(install("[" + long_main + "]\n" + long_key + " = " + value + "\nq = \"" + value + "\"\n"));
    char name[SCRIPT_NAME_BYTES];
    ASSERT_EQ(script_main_key_name(0, name), 0);
    EXPECT_EQ(std::string(name, sizeof(name)), repeat('M', 31) + '\0');
    // Names compare on at most 31 characters, so both spellings find the key.
    EXPECT_EQ(fetch_text(repeat('M', 31).c_str(), repeat('K', 31).c_str()), repeat('v', 127));
    EXPECT_EQ(fetch_text(long_main.c_str(), (repeat('K', 31) + "other").c_str()), repeat('v', 127));
    EXPECT_EQ(fetch(repeat('M', 30).c_str(), repeat('K', 31).c_str(), 1).rc, -1);
    // The cut comes before the quote is looked for: 126 characters remain.
    EXPECT_EQ(fetch_text(long_main.c_str(), "q"), repeat('v', 126));
}

TEST_F(Script, DuplicateMainKeysAndKeysFindTheEarliest)
{
    ASSERT_TRUE(install("[a]\nk = 1\nk = 2\n[b]\nk = 9\n[a]\nk = 3\nonly = 4\n"));
    EXPECT_EQ(script_main_key_count(), 3);
    EXPECT_EQ(fetch_int("a", "k"), 1);
    EXPECT_EQ(fetch_int("a", "only"), 4);
    EXPECT_EQ(fetch_int("b", "k"), 9);
    EXPECT_EQ(fetch("A", "k", 1).rc, -1) << "names are case-sensitive";
    EXPECT_EQ(fetch("a", "K", 1).rc, -1);
}

// ---- fetching ---------------------------------------------------------------

TEST_F(Script, FetchZeroesTheOutputFirst)
{
    ASSERT_TRUE(install("[a]\nn = 7\ns = ab\n"));
    Fetched missing_key = fetch("a", "none", 3);
    EXPECT_EQ(missing_key.rc, -1);
    EXPECT_EQ(missing_key.bytes, std::string(12, '\0'));
    Fetched missing_main = fetch("z", "n", 3);
    EXPECT_EQ(missing_main.rc, -1);
    EXPECT_EQ(missing_main.bytes, std::string(12, '\0'));
    Fetched n = fetch("a", "n", 3);
    EXPECT_EQ(n.rc, 0);
    EXPECT_EQ(n.bytes, std::string("\x07\0\0\0\0\0\0\0\0\0\0\0", 12));
    Fetched s = fetch("a", "s", 3);
    EXPECT_EQ(s.bytes, std::string("ab\0\0\0\0\0\0\0\0\0\0", 12));
}

TEST_F(Script, StringFetchCopiesAtMostTheOutputWords)
{
    ASSERT_TRUE(install("[a]\nfour = abcd\nnine = abcdefghi\nempty =\n"));
    struct Case {
        const char *key;
        int words;
        std::string want;
    } cases[] = {
        {"four", 1, "abcd"},                                // exactly full: no terminator
        {"four", 2, std::string("abcd\0\0\0\0", 8)},        // one more word: terminated
        {"nine", 1, "abcd"},
        {"nine", 2, "abcdefgh"},
        {"nine", 4, std::string("abcdefghi\0\0\0\0\0\0\0", 16)},
        {"empty", 1, std::string(4, '\0')},
        {"four", 0, ""},
    };
    for (const Case &c : cases) {
        Fetched f = fetch("a", c.key, c.words);
        EXPECT_EQ(f.rc, 0) << c.key << " " << c.words;
        EXPECT_EQ(f.bytes, c.want) << c.key << " " << c.words;
    }
}

TEST_F(Script, KeyOnlyInASecondMainKeyOfTheSameNameIsFound)
{
    ASSERT_TRUE(install("[rtc]\ndisplay_name = a\n[x]\n[rtc]\nmodule_args = \"20120926.132600\"\n"));
    EXPECT_EQ(fetch_text("rtc", "module_args"), "20120926.132600");
    EXPECT_EQ(fetch_text("rtc", "display_name"), "a");
}

TEST_F(Script, MissingArgumentsFailWithoutTouchingTheOutput)
{
    ASSERT_TRUE(install("[a]\nk = 1\n"));
    int32_t out = 0x55555555;
    EXPECT_EQ(script_fetch(nullptr, "k", &out, 1), -1);
    EXPECT_EQ(script_fetch("a", nullptr, &out, 1), -1);
    EXPECT_EQ(out, 0x55555555);
    EXPECT_EQ(script_fetch("a", "k", nullptr, 1), -1);
    // An output of no words (or a negative count) finds the key, writes nothing.
    EXPECT_EQ(script_fetch("a", "k", &out, 0), 0);
    EXPECT_EQ(script_fetch("a", "k", &out, -3), 0);
    EXPECT_EQ(out, 0x55555555);
}

TEST_F(Script, NothingIsFoundBeforeInstall)
{
    int32_t out = 0x55555555;
    char name[SCRIPT_NAME_BYTES];
    EXPECT_EQ(script_fetch("a", "k", &out, 1), -1);
    EXPECT_EQ(out, 0x55555555);
    EXPECT_EQ(script_main_key_count(), 0);
    EXPECT_EQ(script_main_key_name(0, name), -1);
    EXPECT_EQ(script_init(nullptr), -1);
    EXPECT_EQ(script_main_key_count(), 0);
}

TEST_F(Script, InitLogsCountAndVersion)
{
    testing::internal::CaptureStdout();
    int32_t *block = __parse_script("[a]\n[b]\n", 8);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(block, nullptr);
    blocks_.push_back(block);
    testing::internal::CaptureStdout();
    EXPECT_EQ(script_init(block), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(debug): script: main key count #2\n(msg): script: V1.0.0\n");
    EXPECT_EQ(script_main_key_count(), 2);
    char name[SCRIPT_NAME_BYTES];
    EXPECT_EQ(script_main_key_name(1, name), 0);
    EXPECT_STREQ(name, "b");
    EXPECT_EQ(script_main_key_name(2, name), -1);
    EXPECT_EQ(script_main_key_name(-1, name), -1);
}

// ---- capacities -------------------------------------------------------------

TEST(ScriptCapacity, MainKeysKeysAndValuesStopAtTheirLimits)
{
    auto main_keys = [](int n) {
        std::string t;
        for (int i = 0; i < n; i++)
            t += "[m" + std::to_string(i) + "]\n";
        return t;
    };
    auto keys = [](int n, const std::string &value) {
        std::string t = "[a]\n";
        for (int i = 0; i < n; i++)
            t += "k=" + value + "\n";
        return t;
    };
    const std::string long_string = repeat('s', 127);   // 32 words
    struct Case {
        const char *what;
        std::string text;
        bool ok;
        const char *message;
    } cases[] = {
        {"128 main keys", main_keys(128), true, nullptr},
        {"129 main keys", main_keys(129), false, "script: too many main keys at line 129 (at most 128)\n"},
        {"13107 keys", keys(13107, "1"), true, nullptr},
        {"13108 keys", keys(13108, "1"), false, "script: too many keys at line 13109 (at most 13107)\n"},
        {"131072 value words", keys(4096, long_string), true, nullptr},
        {"131073 value words", keys(4096, long_string) + "k=x\n", false,
         "script: too many value words at line 4098 (at most 131072)\n"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.text);
        EXPECT_EQ(p.ok, c.ok) << c.what;
        if (c.message) {
            EXPECT_NE(p.log.find(std::string("(debug): ") + c.message), std::string::npos) << c.what << p.log;
        }
    }
}

// ---- loading ----------------------------------------------------------------

TEST(ScriptLoad, FileParsesLikeItsText)
{
    TestRoot root = test_root_make();
    ASSERT_EQ(test_root_write(root, "/res/test_config.cfg", every_construct), 0);
    testing::internal::CaptureStdout();
    int32_t *block = script_load("/res/test_config.cfg");
    std::string log = testing::internal::GetCapturedStdout();
    test_root_remove(root);
    ASSERT_NE(block, nullptr) << log;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(block);
    EXPECT_EQ(Bytes(b, b + script_block_size(block)), every_construct_block());
    free(block);
}

TEST(ScriptLoad, FailuresAreLoggedWithThePathAsWritten)
{
    TestRoot root = test_root_make();
    ASSERT_EQ(test_root_mkdirs(root, "/res/dir.cfg"), 0);
    ASSERT_EQ(test_root_write(root, "/res/empty.cfg", ""), 0);
    struct Case {
        const char *path;
        const char *err;
        const char *out;
    } cases[] = {
        {nullptr, "(error): script: invalid file name(null)\n", ""},
        {"/res/test_config.cfg", "(error): script: can't open /res/test_config.cfg(No such file or directory)\n", ""},
        {"/res/dir.cfg", "(error): script: can't open /res/dir.cfg(Is a directory)\n", ""},
        {"/res/empty.cfg", "", "(debug): the length of script is 0\n(debug): mainkey_idx = 0\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int32_t *block = script_load(c.path);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(block, nullptr);
        free(block);
        EXPECT_EQ(err, c.err) << (c.path ? c.path : "null");
        EXPECT_EQ(out, c.out) << (c.path ? c.path : "null");
    }
    test_root_remove(root);
}

// ---- the pcba-script tool ---------------------------------------------------

// Runs the tool with stdout and stderr in files of the test root.
ToolRun run_tool(const TestRoot &root, const std::string &args)
{
    return tool_run("'" + tool_path("pcba-script") + "' " + args, root.dir);
}

TEST(PcbaScriptTool, BlockWritesTheParsedBytes)
{
    ASSERT_EQ(access(tool_path("pcba-script").c_str(), X_OK), 0) << tool_path("pcba-script");
    TestRoot root = test_root_make();
    ASSERT_EQ(test_root_write(root, "/t.cfg", every_construct), 0);
    ToolRun r = run_tool(root, "block '" + test_root_path(root, "/t.cfg") + "'");
    EXPECT_EQ(r.status, 0);
    Bytes want = every_construct_block();
    EXPECT_EQ(r.out, std::string(want.begin(), want.end()));
    EXPECT_NE(r.err.find("(debug): __parse_script: L591: fix me\n"), std::string::npos) << r.err;
    test_root_remove(root);
}

TEST(PcbaScriptTool, DumpShowsEveryKindInFileOrder)
{
    ASSERT_EQ(access(tool_path("pcba-script").c_str(), X_OK), 0) << tool_path("pcba-script");
    TestRoot root = test_root_make();
    ASSERT_EQ(test_root_write(root, "/t.cfg", every_construct), 0);
    ToolRun r = run_tool(root, "dump '" + test_root_path(root, "/t.cfg") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "script V1.0.0, 3 main keys, 416 bytes\n"
              "[\"ab\"] 4 keys\n"
              "    \"i\" = integer 31 (0x1f)\n"
              "    \"s\" = string \"abcde\" (2 words)\n"
              "    \"p\" = port group 2 pin 12 fields 1 -1 -1 -1\n"
              "    \"r\" = rejected port value (no words)\n"
              "[\"d\"] 0 keys\n"
              "[\"c\"] 2 keys\n"
              "    \"e\" = string \"\" (0 words)\n"
              "    \"n\" = integer -7 (0xfffffff9)\n");
    test_root_remove(root);
}

TEST(PcbaScriptTool, FailuresAndUsageHaveTheirExitStatus)
{
    ASSERT_EQ(access(tool_path("pcba-script").c_str(), X_OK), 0) << tool_path("pcba-script");
    TestRoot root = test_root_make();
    ASSERT_EQ(test_root_write(root, "/bad.cfg", "[a]\n" + repeat('x', 600) + "\n"), 0);
    std::string bad = "'" + test_root_path(root, "/bad.cfg") + "'";
    for (const char *mode : {"block ", "dump "}) {
        ToolRun r = run_tool(root, mode + bad);
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.out, "") << mode;
        EXPECT_NE(r.err.find("(debug): script format error at line 2\n"), std::string::npos) << r.err;
    }
    ToolRun missing = run_tool(root, "block /nonexistent/x.cfg");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("(error): script: can't open /nonexistent/x.cfg(No such file or directory)\n"),
              std::string::npos);
    for (const char *args : {"", "block", "show " , "block a b"}) {
        ToolRun r = run_tool(root, std::string(args) + (strcmp(args, "show ") == 0 ? bad : ""));
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("usage"), std::string::npos) << args;
    }
    test_root_remove(root);
}

}  // namespace
