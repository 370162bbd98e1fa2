// The table of items: what the launcher, the rows' planning and the script
// check rely on in every record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/item_table.h"

// The launcher, the rows' planning and the check know an item by its one
// record: each name once (a second record of a name is never reached) and
// short enough for a section header to match it; an item that judges itself
// writes the line that shows its verdict; its keys are read as a number or
// a text of at least one word, each key once.
TEST(ItemTable, EachItemOnceWithItsLineAndKeys)
{
    std::vector<std::string> names;
    for (const ItemRecord &item : item_records()) {
        EXPECT_EQ(std::find(names.begin(), names.end(), item.name), names.end()) << item.name;
        names.push_back(item.name);
        EXPECT_LT(strlen(item.name), static_cast<size_t>(SCRIPT_NAME_BYTES)) << item.name;
        EXPECT_EQ(item_find(item.name), &item) << item.name;
        if (item.verdict == VERDICT_ITEM) {
            EXPECT_NE(item.row_use, ROW_USE_NONE) << item.name;
        }
        std::vector<std::string> keys;
        for (const ScriptKeyRead &read : item.keys) {
            EXPECT_TRUE(read.kind == SCRIPT_KIND_INT || read.kind == SCRIPT_KIND_STRING) << item.name << " " << read.key;
            EXPECT_GE(read.words, 1) << item.name << " " << read.key;
            EXPECT_EQ(std::find(keys.begin(), keys.end(), read.key), keys.end()) << item.name << " " << read.key;
            keys.push_back(read.key);
        }
    }
    ASSERT_EQ(names.size(), 16u);
}

// A key is read the way its section's item reads it, else the way the
// launcher reads every section's; a key another item reads is read by
// nothing here.
TEST(ItemTable, ItemKeysComeBeforeTheCaseKeys)
{
    const ScriptKeyRead *codec_program = item_key_read("Codec", "program");
    ASSERT_NE(codec_program, nullptr);
    EXPECT_EQ(codec_program->words, 8);
    const ScriptKeyRead *rtc_program = item_key_read("rtc", "program");
    ASSERT_NE(rtc_program, nullptr);
    EXPECT_EQ(rtc_program->words, 4);
    const ScriptKeyRead *unknown_name = item_key_read("nothing", "display_name");
    ASSERT_NE(unknown_name, nullptr);
    EXPECT_EQ(unknown_name->kind, SCRIPT_KIND_STRING);
    EXPECT_EQ(item_key_read("rtc", "chip_type"), nullptr);
    EXPECT_EQ(item_key_read("bluetooth", "module_args"), nullptr);
    const ScriptKeyRead *number = item_key_read("camera", "number");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->kind, SCRIPT_KIND_INT);
}
