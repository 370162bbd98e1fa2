// script: loads and parses the configuration text into the script block and
// answers look-ups from the installed block. This module owns the pointer to
// the installed block and its main key count; the block's memory belongs to
// whoever installed it and lives for the rest of the process.
#include "core/script.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/log.h"
#include "core/path.h"

static_assert(std::endian::native == std::endian::little,
              "the script block is made of little-endian words in memory");
static_assert(sizeof(ScriptMainKey) == SCRIPT_MAIN_KEY_WORDS * 4);
static_assert(sizeof(ScriptSubKey) == SCRIPT_SUB_KEY_WORDS * 4);

static constexpr size_t max_line_chars = 511;
static constexpr size_t max_name_chars = SCRIPT_NAME_BYTES - 1;
static constexpr size_t max_value_chars = 127;
static constexpr int max_value_words = (max_value_chars + 3) / 4;

// Word offsets inside one table record.
static constexpr int record_count_word = 8;   // main key: key count; key: value offset
static constexpr int record_last_word = 9;    // main key: first key; key: pattern

static const int32_t *installed;
static int installed_main_keys;

// ---- text helpers -------------------------------------------------------

// A slice of the script text; never owns or terminates anything.
struct Span {
    const char *p;
    size_t n;
};

static bool is_blank(char c) { return c == ' ' || c == '\t'; }
static bool is_line_end(char c) { return c == '\r' || c == '\n'; }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }
static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
static bool is_letter(char c) { return lower(c) >= 'a' && lower(c) <= 'z'; }

static Span skip_blanks(Span s)
{
    while (s.n > 0 && is_blank(s.p[0])) {
        s.p++;
        s.n--;
    }
    return s;
}

static Span trim_blanks(Span s)
{
    s = skip_blanks(s);
    while (s.n > 0 && is_blank(s.p[s.n - 1]))
        s.n--;
    return s;
}

// Position of the first c in s, or s.n.
static size_t find_char(Span s, char c)
{
    const void *hit = s.n ? memchr(s.p, c, s.n) : nullptr;
    return hit ? static_cast<size_t>(static_cast<const char *>(hit) - s.p) : s.n;
}

static Span tail(Span s, size_t from) { return from >= s.n ? Span{s.p + s.n, 0} : Span{s.p + from, s.n - from}; }

static bool equals_nocase(Span s, const char *word)
{
    size_t len = strlen(word);
    if (s.n != len)
        return false;
    for (size_t i = 0; i < len; i++)
        if (lower(s.p[i]) != word[i])
            return false;
    return true;
}

static bool starts_nocase(Span s, const char *prefix)
{
    size_t len = strlen(prefix);
    return s.n >= len && equals_nocase(Span{s.p, len}, prefix);
}

// Copies at most 31 characters into a zero-padded name field.
static void store_name(char name[SCRIPT_NAME_BYTES], Span s)
{
    memset(name, 0, SCRIPT_NAME_BYTES);
    memcpy(name, s.p, s.n < max_name_chars ? s.n : max_name_chars);
}

// Decimal digits from the start of s up to the first non-digit. The
// arithmetic is unsigned so that overflow wraps as a 32-bit word does.
static uint32_t read_decimal(Span s, size_t *used = nullptr)
{
    uint32_t v = 0;
    size_t i = 0;
    for (; i < s.n && is_digit(s.p[i]); i++)
        v = v * 10u + static_cast<uint32_t>(s.p[i] - '0');
    if (used)
        *used = i;
    return v;
}

// Hexadecimal digits up to the first character that is not one; a letter
// beyond f ends the number like any other character.
static uint32_t read_hex(Span s)
{
    uint32_t v = 0;
    for (size_t i = 0; i < s.n; i++) {
        char c = lower(s.p[i]);
        uint32_t d;
        if (is_digit(c))
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else
            break;
        v = v * 16u + d;
    }
    return v;
}

// ---- values -------------------------------------------------------------

struct Value {
    int kind;
    int words;
    uint32_t data[max_value_words];
};

static void set_string(Value *v, Span s)
{
    v->kind = SCRIPT_KIND_STRING;
    v->words = static_cast<int>((s.n + 3) / 4);
    memset(v->data, 0, sizeof(v->data));
    memcpy(v->data, s.p, s.n);
}

static void set_int(Value *v, uint32_t n)
{
    v->kind = SCRIPT_KIND_INT;
    v->words = 1;
    v->data[0] = n;
}

// One field between < and >: a word meaning "not given", empty for 0, or an
// optional minus followed by at least one decimal digit.
static bool parse_port_field(Span f, uint32_t *out)
{
    static constexpr const char *unset_words[] = {"default", "none", "null", "-1"};
    for (const char *w : unset_words) {
        if (equals_nocase(f, w)) {
            *out = static_cast<uint32_t>(-1);
            return true;
        }
    }
    if (f.n == 0) {
        *out = 0;
        return true;
    }
    bool negative = f.p[0] == '-';
    Span digits = tail(f, negative ? 1 : 0);
    size_t used;
    uint32_t n = read_decimal(digits, &used);
    if (digits.n == 0 || used != digits.n)
        return false;
    *out = negative ? 0u - n : n;
    return true;
}

// A pin description after "port:p": group (a letter, or "ower" for the power
// group), pin digits, then one to four <fields> up to the end of the value.
static bool parse_port(Span s, Value *v)
{
    static constexpr uint32_t power_group = 0xFFFF;
    static constexpr int max_fields = 4;
    uint32_t words[6] = {0, 0, static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                         static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
    s = tail(s, strlen("port:p"));
    if (starts_nocase(s, "ower")) {
        words[0] = power_group;
        s = tail(s, 4);
    } else if (s.n > 0 && is_letter(s.p[0])) {
        words[0] = static_cast<uint32_t>(lower(s.p[0]) - 'a' + 1);
        s = tail(s, 1);
    } else {
        return false;
    }
    size_t used;
    words[1] = read_decimal(s, &used);
    s = tail(s, used);
    int fields = 0;
    while (s.n > 0) {
        if (s.p[0] != '<' || fields == max_fields)
            return false;
        Span body = tail(s, 1);
        size_t close = find_char(body, '>');
        if (close == body.n)
            return false;
        if (!parse_port_field(Span{body.p, close}, &words[2 + fields]))
            return false;
        fields++;
        s = tail(body, close + 1);
    }
    if (fields == 0)
        return false;
    v->kind = SCRIPT_KIND_PORT;
    v->words = 6;
    memcpy(v->data, words, sizeof(words));
    return true;
}

// Classifies a value text by the first test that matches: port, prefixed
// string, quoted string, integer, negative integer, plain string. A port
// value that does not describe a pin becomes the rejected kind, no words.
static void parse_value(Span s, Value *v)
{
    if (starts_nocase(s, "port:p")) {
        if (!parse_port(s, v)) {
            v->kind = SCRIPT_KIND_REJECTED;
            v->words = 0;
        }
    } else if (starts_nocase(s, "string:")) {
        set_string(v, tail(s, strlen("string:")));
    } else if (s.n > 0 && s.p[0] == '"') {
        Span body = tail(s, 1);
        set_string(v, Span{body.p, find_char(body, '"')});
    } else if (s.n > 0 && is_digit(s.p[0])) {
        if (s.n >= 2 && lower(s.p[1]) == 'x')
            set_int(v, read_hex(tail(s, 2)));
        else
            set_int(v, read_decimal(s));
    } else if (s.n >= 2 && s.p[0] == '-' && is_digit(s.p[1])) {
        set_int(v, 0u - read_decimal(tail(s, 1)));
    } else {
        set_string(v, s);
    }
}

// ---- parser -------------------------------------------------------------

// The three working tables the text is parsed into before it is packed.
struct ParseState {
    ScriptMainKey *main_keys;
    ScriptSubKey *keys;
    uint32_t *values;
    int main_count;
    int key_count;
    int value_words;
    ScriptLineMap *lines;   // null unless a tool asked for the line numbers
};

static void free_state(ParseState *st)
{
    free(st->main_keys);
    free(st->keys);
    free(st->values);
}

// Finds the end of the line starting at pos: *content gets the characters
// before the line end, *end_len the length of the line end (0 at the end of
// the data, 2 for CR LF). Returns -1 when no line end comes within 511
// characters.
static int find_line(const char *text, size_t length, size_t pos, size_t *content, size_t *end_len)
{
    size_t q = pos;
    if (!is_line_end(text[pos])) {
        size_t limit = length - pos > max_line_chars + 1 ? pos + max_line_chars + 1 : length;
        for (q = pos + 1; q < limit && !is_line_end(text[q]); q++) {
        }
        if (q == limit && q < length)
            return -1;
        if (q == length && length - pos > max_line_chars)
            return -1;
    }
    *content = q - pos;
    if (q == length)
        *end_len = 0;
    else if (text[q] == '\r' && q + 1 < length && text[q + 1] == '\n')
        *end_len = 2;
    else
        *end_len = 1;
    return 0;
}

// Tells a tool about a line the parser drops or reads other than it looks.
static void note_line(ParseState *st, Span line, int line_no, ScriptLineNote what, bool dropped)
{
    ScriptLineMap *map = st->lines;
    if (!map)
        return;
    if (map->note_count < SCRIPT_MAX_NOTES) {
        ScriptNote *n = &map->notes[map->note_count];
        n->line = line_no;
        n->what = what;
        n->dropped = dropped;
        n->main_key = st->main_count - 1;
        n->key = what >= SCRIPT_NOTE_NUMBER_TAIL ? st->key_count : -1;
        size_t len = line.n < sizeof(n->excerpt) - 1 ? line.n : sizeof(n->excerpt) - 1;
        memcpy(n->excerpt, line.p, len);
        n->excerpt[len] = '\0';
    }
    map->note_count++;
}

// "[name]" opens a main key; without a closing bracket the name runs to the
// end of the line.
static int add_main_key(ParseState *st, Span line, int line_no)
{
    Span rest = tail(line, 1);
    size_t close = find_char(rest, ']');
    Span name{rest.p, close};
    if (name.n == 0) {
        note_line(st, line, line_no, SCRIPT_NOTE_EMPTY_HEADER, true);
        return -1;
    }

    if (st->main_count == SCRIPT_MAX_MAIN_KEYS) {
        log_debug("script: too many main keys at line %d (at most %d)\n", line_no, SCRIPT_MAX_MAIN_KEYS);
        return -1;
    }
    ScriptMainKey *mk = &st->main_keys[st->main_count];
    store_name(mk->name, name);
    if (st->lines)
        st->lines->main_key_line[st->main_count] = line_no;
    mk->key_count = 0;
    if (st->main_count == 0) {
        mk->first_key = 0;
    } else {
        const ScriptMainKey *prev = mk - 1;
        mk->first_key = prev->first_key + SCRIPT_SUB_KEY_WORDS * prev->key_count;
    }
    st->main_count++;
    if (close == rest.n)
        note_line(st, line, line_no, SCRIPT_NOTE_NO_BRACKET, false);
    else if (trim_blanks(tail(rest, close + 1)).n > 0)
        note_line(st, line, line_no, SCRIPT_NOTE_AFTER_BRACKET, false);
    if (name.n > max_name_chars)
        note_line(st, line, line_no, SCRIPT_NOTE_NAME_CUT, false);
    return 0;
}

// Tells a tool about a value the parser reads only in part: what follows a
// number's digits or a quoted string's closing quote is ignored, and a ";"
// in an unquoted string is no comment but part of the string.
static void note_value(ParseState *st, Span line, int line_no, Span text)
{
    if (!st->lines || starts_nocase(text, "port:p"))
        return;
    if (starts_nocase(text, "string:")) {
        if (find_char(text, ';') < text.n)
            note_line(st, line, line_no, SCRIPT_NOTE_SEMICOLON, false);
        return;
    }
    if (text.n > 0 && text.p[0] == '"') {
        Span body = tail(text, 1);
        size_t close = find_char(body, '"');
        if (close < body.n && trim_blanks(tail(body, close + 1)).n > 0)
            note_line(st, line, line_no, SCRIPT_NOTE_QUOTE_TAIL, false);
        return;
    }
    bool negative = text.n >= 2 && text.p[0] == '-' && is_digit(text.p[1]);
    if ((text.n > 0 && is_digit(text.p[0])) || negative) {
        size_t used = negative ? 1 : 0;
        if (!negative && text.n >= 2 && lower(text.p[1]) == 'x') {
            used = 2;
            while (used < text.n && (is_digit(text.p[used]) || (lower(text.p[used]) >= 'a' && lower(text.p[used]) <= 'f')))
                used++;
        } else {
            while (used < text.n && is_digit(text.p[used]))
                used++;
        }
        if (used < text.n)
            note_line(st, line, line_no, SCRIPT_NOTE_NUMBER_TAIL, false);
        return;
    }
    if (find_char(text, ';') < text.n)
        note_line(st, line, line_no, SCRIPT_NOTE_SEMICOLON, false);
}

// "name = value" adds a key to the current main key. Lines before the first
// header, lines of blanks and lines without '=' add nothing.
static int add_key(ParseState *st, Span line, int line_no)
{
    Span s = skip_blanks(line);
    if (s.n == 0)
        return 0;
    size_t eq = find_char(s, '=');
    bool indented = s.p != line.p;
    if (st->main_count == 0) {
        if (s.p[0] != ';' || eq < s.n)
            note_line(st, line, line_no, SCRIPT_NOTE_BEFORE_HEADER, true);
        return 0;
    }
    if (indented && s.p[0] == '[')
        note_line(st, line, line_no, SCRIPT_NOTE_INDENTED_HEADER, eq == s.n);
    else if (indented && s.p[0] == ';' && eq < s.n)
        note_line(st, line, line_no, SCRIPT_NOTE_INDENTED_COMMENT, false);
    else if (eq == s.n && s.p[0] != ';')
        note_line(st, line, line_no, SCRIPT_NOTE_NO_EQUALS, true);
    if (eq == s.n)
        return 0;
    Span name = trim_blanks(Span{s.p, eq});
    Span text = trim_blanks(tail(s, eq + 1));
    if (name.n > max_name_chars)
        note_line(st, line, line_no, SCRIPT_NOTE_NAME_CUT, false);
    if (text.n > max_value_chars) {
        note_line(st, line, line_no, SCRIPT_NOTE_VALUE_CUT, false);
        text.n = max_value_chars;
    }

    Value v;
    parse_value(text, &v);
    note_value(st, line, line_no, text);
    if (v.kind == SCRIPT_KIND_REJECTED)
        log_debug("%s: L%d: fix me\n", "__parse_script", 591);

    if (st->key_count == SCRIPT_MAX_KEYS) {
        log_debug("script: too many keys at line %d (at most %d)\n", line_no, SCRIPT_MAX_KEYS);
        return -1;
    }
    if (v.words > SCRIPT_MAX_VALUE_WORDS - st->value_words) {
        log_debug("script: too many value words at line %d (at most %d)\n", line_no, SCRIPT_MAX_VALUE_WORDS);
        return -1;
    }
    ScriptSubKey *k = &st->keys[st->key_count];
    store_name(k->name, name);
    if (st->lines)
        st->lines->key_line[st->key_count] = line_no;
    k->value = st->value_words;
    k->pattern = static_cast<int32_t>(static_cast<uint32_t>(v.kind) << 16 | static_cast<uint32_t>(v.words));
    memcpy(&st->values[st->value_words], v.data, static_cast<size_t>(v.words) * 4);
    st->value_words += v.words;
    st->main_keys[st->main_count - 1].key_count++;
    st->key_count++;
    return 0;
}

static int parse_line(ParseState *st, Span line, int line_no)
{
    if (line.n == 0 || line.p[0] == ';')
        return 0;
    if (line.p[0] == '[')
        return add_main_key(st, line, line_no);
    return add_key(st, line, line_no);
}

// Packs header and tables into one block, with offsets counted from the
// block start.
static int32_t *pack_block(ParseState *st)
{
    int32_t keys_start = SCRIPT_HEADER_WORDS + SCRIPT_MAIN_KEY_WORDS * st->main_count;
    int32_t values_start = keys_start + SCRIPT_SUB_KEY_WORDS * st->key_count;
    for (int i = 0; i < st->main_count; i++)
        st->main_keys[i].first_key += keys_start;
    for (int i = 0; i < st->key_count; i++)
        st->keys[i].value += values_start;

    size_t main_bytes = sizeof(ScriptMainKey) * static_cast<size_t>(st->main_count);
    size_t key_bytes = sizeof(ScriptSubKey) * static_cast<size_t>(st->key_count);
    size_t value_bytes = 4 * static_cast<size_t>(st->value_words);
    char *block = static_cast<char *>(malloc(SCRIPT_HEADER_WORDS * 4 + main_bytes + key_bytes + value_bytes));
    if (!block)
        return nullptr;
    const int32_t header[SCRIPT_HEADER_WORDS] = {st->main_count, 1, 0, 0};
    char *at = block;
    memcpy(at, header, sizeof(header));
    at += sizeof(header);
    memcpy(at, st->main_keys, main_bytes);
    at += main_bytes;
    memcpy(at, st->keys, key_bytes);
    at += key_bytes;
    memcpy(at, st->values, value_bytes);
    return reinterpret_cast<int32_t *>(block);
}

int32_t *__parse_script(const char *text, size_t length) { return script_parse_lines(text, length, nullptr); }

int32_t *script_parse_lines(const char *text, size_t length, ScriptLineMap *lines)
{
    log_debug("the length of script is %d\n", static_cast<int>(length));
    if (!text)
        length = 0;
    if (lines) {
        lines->note_count = 0;
        lines->byte_order_mark = false;
    }
    // Windows editors put a byte-order mark before UTF-8 text; left in, it
    // would make the first header a key line and drop its main key.
    static constexpr char bom[] = "\xEF\xBB\xBF";
    if (length >= 3 && memcmp(text, bom, 3) == 0) {
        text += 3;
        length -= 3;
        if (lines)
            lines->byte_order_mark = true;
    }

    ParseState st = {};
    st.lines = lines;
    st.main_keys = static_cast<ScriptMainKey *>(calloc(SCRIPT_MAX_MAIN_KEYS, sizeof(ScriptMainKey)));
    if (!st.main_keys) {
        log_debug("allocate memory for main key failed(%s)\n", strerror(errno));
        return nullptr;
    }
    st.keys = static_cast<ScriptSubKey *>(calloc(SCRIPT_MAX_KEYS, sizeof(ScriptSubKey)));
    if (!st.keys) {
        log_debug("allocate memory for key data failed(%s)\n", strerror(errno));
        free_state(&st);
        return nullptr;
    }
    st.values = static_cast<uint32_t *>(calloc(SCRIPT_MAX_VALUE_WORDS, sizeof(uint32_t)));
    if (!st.values) {
        log_debug("allocate memory for value data failed(%s)\n", strerror(errno));
        free_state(&st);
        return nullptr;
    }

    size_t pos = 0;
    int line_no = 0;
    while (pos < length) {
        line_no++;
        size_t content, end_len;
        if (find_line(text, length, pos, &content, &end_len) != 0) {
            log_debug("script format error at line %d\n", line_no);
            free_state(&st);
            return nullptr;
        }
        Span line{text + pos, content};
        pos += content + end_len;
        if (parse_line(&st, line, line_no) != 0) {
            free_state(&st);
            return nullptr;
        }
    }

    if (st.main_count == 0) {
        log_debug("mainkey_idx = %d\n", 0);
        free_state(&st);
        return nullptr;
    }
    int32_t *block = pack_block(&st);
    free_state(&st);
    return block;
}

// ---- loading ------------------------------------------------------------

int32_t *script_load(const char *path) { return script_load_lines(path, nullptr); }

int32_t *script_load_lines(const char *path, ScriptLineMap *lines)
{
    if (!path) {
        log_error("script: invalid file name(null)\n");
        return nullptr;
    }
    FILE *f = path_fopen(path, "rb");
    if (!f) {
        log_error("script: can't open %s(%s)\n", path, strerror(errno));
        return nullptr;
    }
    // A directory opens for reading but has no text; its length is not a size.
    struct stat st;
    long len = -1;
    if (fstat(fileno(f), &st) != 0)
        len = -1;
    else if (S_ISDIR(st.st_mode))
        errno = EISDIR;
    else if (fseek(f, 0, SEEK_END) == 0)
        len = ftell(f);
    if (len < 0 || fseek(f, 0, SEEK_SET) != 0) {
        log_error("script: can't open %s(%s)\n", path, strerror(errno));
        fclose(f);
        return nullptr;
    }
    size_t size = static_cast<size_t>(len);
    char *data = static_cast<char *>(malloc(size ? size : 1));
    if (!data) {
        log_error("script: allocate memory for script data failed(%s)\n", strerror(errno));
        fclose(f);
        return nullptr;
    }
    // After a short read only the bytes actually read are parsed.
    size_t got = fread(data, 1, size, f);
    if (got != size)
        log_debug("len = %d, read_len = %d, fix me\n", static_cast<int>(size), static_cast<int>(got));
    fclose(f);
    int32_t *block = script_parse_lines(data, got, lines);
    free(data);
    return block;
}

// ---- the installed script -----------------------------------------------

int script_init(int32_t *block)
{
    if (!block)
        return -1;
    installed = block;
    installed_main_keys = block[0];
    log_debug("script: main key count #%d\n", installed_main_keys);
    log_msg("script: V%d.%d.%d\n", block[1], block[2], block[3]);
    return 0;
}

void script_reset()
{
    installed = nullptr;
    installed_main_keys = 0;
}

int script_main_key_count() { return installed ? installed_main_keys : 0; }

static const int32_t *main_key_record(const int32_t *block, int index)
{
    return block + SCRIPT_HEADER_WORDS + SCRIPT_MAIN_KEY_WORDS * index;
}

static const char *record_name(const int32_t *record) { return reinterpret_cast<const char *>(record); }

int script_main_key_name(int index, char name[SCRIPT_NAME_BYTES])
{
    if (!installed || !name || index < 0 || index >= installed_main_keys)
        return -1;
    memcpy(name, record_name(main_key_record(installed, index)), SCRIPT_NAME_BYTES);
    return 0;
}

// Hands out one found key's value into the zeroed output.
static void fetch_value(const int32_t *key, int32_t *words, int count)
{
    uint32_t pattern = static_cast<uint32_t>(key[record_last_word]);
    int kind = static_cast<int>(pattern >> 16);
    int stored = static_cast<int>(pattern & 0xFFFF);
    const int32_t *value = installed + key[record_count_word];
    switch (kind) {
    case SCRIPT_KIND_INT:
        if (count > 0)
            words[0] = value[0];
        break;
    case SCRIPT_KIND_STRING: {
        int n = stored < count ? stored : count;
        if (n > 0)
            memcpy(words, value, static_cast<size_t>(n) * 4);
        break;
    }
    case SCRIPT_KIND_PORT:
        log_debug("%s: L%d fix me\n", "script_fetch", 157);
        break;
    default:
        log_debug("%s: L%d fix me\n", "script_fetch", 161);
        break;
    }
}

// The key record a look-up of main_key/key finds: in the main keys of that
// name in file order, the first key of that name.
static const int32_t *find_key(const char *main_key, const char *key)
{
    for (int i = 0; i < installed_main_keys; i++) {
        const int32_t *mk = main_key_record(installed, i);
        if (strncmp(record_name(mk), main_key, max_name_chars) != 0)
            continue;
        const int32_t *keys = installed + mk[record_last_word];
        for (int j = 0; j < mk[record_count_word]; j++) {
            const int32_t *k = keys + SCRIPT_SUB_KEY_WORDS * j;
            if (strncmp(record_name(k), key, max_name_chars) == 0)
                return k;
        }
    }
    return nullptr;
}

int script_fetch(const char *main_key, const char *key, int32_t *words, int count)
{
    if (!installed || !main_key || !key || !words)
        return -1;
    if (count > 0)
        memset(words, 0, static_cast<size_t>(count) * 4);
    const int32_t *k = find_key(main_key, key);
    if (!k)
        return -1;
    fetch_value(k, words, count);
    return 0;
}

int script_key_index(const char *main_key, const char *key)
{
    if (!installed || !main_key || !key)
        return -1;
    const int32_t *k = find_key(main_key, key);
    if (!k)
        return -1;
    const int32_t *first = main_key_record(installed, installed_main_keys);
    return static_cast<int>((k - first) / SCRIPT_SUB_KEY_WORDS);
}

size_t script_block_size(const int32_t *block)
{
    if (!block)
        return 0;
    int32_t main_count = block[0];
    int32_t key_count = 0;
    for (int i = 0; i < main_count; i++)
        key_count += main_key_record(block, i)[record_count_word];
    size_t end = SCRIPT_HEADER_WORDS + SCRIPT_MAIN_KEY_WORDS * static_cast<size_t>(main_count) +
                 SCRIPT_SUB_KEY_WORDS * static_cast<size_t>(key_count);
    if (key_count > 0) {
        const int32_t *last = block + end - SCRIPT_SUB_KEY_WORDS;
        size_t value_end = static_cast<size_t>(last[record_count_word]) +
                           (static_cast<uint32_t>(last[record_last_word]) & 0xFFFF);
        if (value_end > end)
            end = value_end;
    }
    return end * 4;
}
