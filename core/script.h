// script: the test configuration script. The text is parsed once at start-up
// into one block of 32-bit little-endian words (header, main key table, key
// table, value pool) and installed; afterwards any thread may look values up
// by main key and key name without a lock.
#pragma once

#include <cstddef>
#include <cstdint>

// Value kinds stored in the high 16 bits of a key's pattern word.
enum : int {
    SCRIPT_KIND_REJECTED = 0,
    SCRIPT_KIND_INT = 1,
    SCRIPT_KIND_STRING = 2,
    SCRIPT_KIND_PORT = 4,
};

// Sizes of the block's parts, in 32-bit words.
constexpr int SCRIPT_HEADER_WORDS = 4;
constexpr int SCRIPT_MAIN_KEY_WORDS = 10;
constexpr int SCRIPT_SUB_KEY_WORDS = 10;
constexpr int SCRIPT_NAME_BYTES = 32;

// The parser's working capacities: 5,120 bytes of main keys, 512 KiB of keys
// and 512 KiB of values. A script that needs more does not parse.
constexpr int SCRIPT_MAX_MAIN_KEYS = 5120 / (SCRIPT_MAIN_KEY_WORDS * 4);     // 128
constexpr int SCRIPT_MAX_KEYS = (512 * 1024) / (SCRIPT_SUB_KEY_WORDS * 4);  // 13,107
constexpr int SCRIPT_MAX_VALUE_WORDS = (512 * 1024) / 4;                    // 131,072

struct ScriptMainKey {
    char name[SCRIPT_NAME_BYTES];
    int32_t key_count;
    int32_t first_key;   // words from the block start
};

struct ScriptSubKey {
    char name[SCRIPT_NAME_BYTES];
    int32_t value;       // words from the block start
    int32_t pattern;     // kind << 16 | word count
};

// A line the parser drops, or reads other than it looks: what it did.
enum ScriptLineNote : int {
    SCRIPT_NOTE_NO_EQUALS,          // a key line without "=": dropped
    SCRIPT_NOTE_BEFORE_HEADER,      // a key line before the first header: dropped
    SCRIPT_NOTE_INDENTED_HEADER,    // "[" after blanks: a key line, dropped without "="
    SCRIPT_NOTE_INDENTED_COMMENT,   // ";" after blanks, with "=": read as a key
    SCRIPT_NOTE_NO_BRACKET,         // a header without "]": the name runs to the line end
    SCRIPT_NOTE_AFTER_BRACKET,      // text after a header's "]": ignored
    SCRIPT_NOTE_EMPTY_HEADER,       // "[]": the whole parse fails
    SCRIPT_NOTE_NAME_CUT,           // a name longer than 31 characters: cut
    SCRIPT_NOTE_VALUE_CUT,          // a value longer than 127 characters: cut
    SCRIPT_NOTE_NUMBER_TAIL,        // a number with more after its digits: the rest ignored
    SCRIPT_NOTE_QUOTE_TAIL,         // text after a quoted string's closing quote: ignored
    SCRIPT_NOTE_SEMICOLON,          // a ";" in an unquoted string: part of the value
};

struct ScriptNote {
    int line;
    ScriptLineNote what;
    bool dropped;          // the line added nothing to the block
    int main_key;          // the main key its keys go to (index), -1 for none
    int key;               // the key it made (index), -1 for none
    char excerpt[48];      // the line's start, zero-terminated
};

constexpr int SCRIPT_MAX_NOTES = 512;

// Where the main keys and keys of a parsed script stand in its text: line
// numbers from 1, indexed like the block's tables (file order); the lines
// the parser dropped or read other than they look (the first
// SCRIPT_MAX_NOTES of them, note_count counting all); whether the text began
// with a UTF-8 byte-order mark, which the parser skips. For the tools that
// point at lines of a script.
struct ScriptLineMap {
    int main_key_line[SCRIPT_MAX_MAIN_KEYS];
    int key_line[SCRIPT_MAX_KEYS];
    ScriptNote notes[SCRIPT_MAX_NOTES];
    int note_count;
    bool byte_order_mark;
};

// Reads the file at path and parses it. Returns a new block (caller owns it,
// release with free) or null. The block is not installed.
int32_t *script_load(const char *path);
// script_load that also fills lines (when not null).
int32_t *script_load_lines(const char *path, ScriptLineMap *lines);

// Parses length bytes of text (no terminating zero needed). Returns a new
// block (release with free), or null when the text does not parse. A UTF-8
// byte-order mark before the text, as Windows editors write one, is skipped.
int32_t *__parse_script(const char *text, size_t length);
// __parse_script that also fills lines (when not null).
int32_t *script_parse_lines(const char *text, size_t length, ScriptLineMap *lines);

// Installs block as the process's script; it must stay alive from then on.
// Returns 0, or -1 for a null block. The program installs once; a later call
// replaces the installed block.
int script_init(int32_t *block);

// Test code only: forgets the installed script, as before script_init.
void script_reset();

// Main key count of the installed script (0 when none is installed).
int script_main_key_count();
// Copies main key index's name, zero-padded, into name. Returns 0, or -1 when
// no script is installed or index is out of range.
int script_main_key_name(int index, char name[SCRIPT_NAME_BYTES]);

// Zeroes words[0..count) and copies the value of main_key/key into it.
// Returns 0 when the key was found, -1 otherwise.
int script_fetch(const char *main_key, const char *key, int32_t *words, int count);
// The key that script_fetch reads for main_key/key, as its index in the
// block's key table (file order); -1 when there is none.
int script_key_index(const char *main_key, const char *key);

// How the program reads a key: the kind its reader expects and the words it
// asks for; a text must end inside those words (one less character than
// their bytes). Each reader lists the keys it reads (core/item_table.h).
struct ScriptKeyRead {
    const char *key;
    int kind;
    int words;
};

// Size in bytes of a block that __parse_script returned: the end of the last
// key's value, or the end of the tables when there are no values.
size_t script_block_size(const int32_t *block);
