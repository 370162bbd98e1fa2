// pcba-script: looks at a configuration script the way the program parses it.
//   pcba-script block FILE   writes the script block, byte for byte, to stdout
//   pcba-script dump FILE    lists every main key with its keys and values
//   pcba-script check FILE [--screen WxH]
//                            warns about what the program would not do as
//                            written, and lists the cases it would start with
//                            the row each gets on that screen
// The parser's log lines go to stderr so that stdout carries only the result.
// Exit status of block and dump: 0 done, 1 the script did not parse or output
// failed; of check: 0 no warning, 1 warnings, 2 the script did not load;
// 2 for a usage error.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "core/item_table.h"
#include "core/result_line.h"
#include "core/script.h"
#include "core/test_case.h"
#include "ui/graphics.h"

static void usage(FILE *out)
{
    fprintf(out, "usage: pcba-script block FILE   (the script block, binary, on stdout)\n"
                 "       pcba-script dump FILE    (main keys, keys and values, as text)\n"
                 "       pcba-script check FILE [--screen WxH]\n"
                 "                                (warnings, and the cases with their rows;\n"
                 "                                the screen is 1024x600 unless given)\n"
                 "       pcba-script --help\n"
                 "exit status of block and dump: 0 done, 1 the script does not parse or the\n"
                 "                               output failed, 2 a usage error\n"
                 "exit status of check: 0 no warning, 1 warnings, 2 the script does not load\n"
                 "                      or a usage error\n");
}

// Parses path with the program's loader while descriptor 1 points at stderr.
// Returns the block and the descriptor that is the real stdout.
static int32_t *load_quietly(const char *path, int *out_fd)
{
    fflush(stdout);
    *out_fd = dup(STDOUT_FILENO);
    if (*out_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        perror("pcba-script: dup");
        return nullptr;
    }
    int32_t *block = script_load(path);
    fflush(stdout);
    return block;
}

static int write_all(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Text of a name or string in double quotes: bytes that a terminal shows as
// they are (UTF-8 included), escapes for quotes, backslashes and controls.
static void print_quoted(FILE *out, const char *bytes, size_t n)
{
    while (n > 0 && bytes[n - 1] == '\0')
        n--;
    fputc('"', out);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\')
            fprintf(out, "\\%c", c);
        else if (c < 0x20 || c == 0x7f)
            fprintf(out, "\\x%02x", c);
        else
            fputc(c, out);
    }
    fputc('"', out);
}

static void dump_key(FILE *out, const int32_t *block, const ScriptSubKey &k)
{
    int kind = static_cast<int>(static_cast<uint32_t>(k.pattern) >> 16);
    int words = static_cast<int>(static_cast<uint32_t>(k.pattern) & 0xFFFF);
    const int32_t *value = block + k.value;
    fputs("    ", out);
    print_quoted(out, k.name, sizeof(k.name));
    switch (kind) {
    case SCRIPT_KIND_INT:
        fprintf(out, " = integer %d (0x%x)\n", value[0], static_cast<unsigned>(value[0]));
        break;
    case SCRIPT_KIND_STRING:
        fputs(" = string ", out);
        print_quoted(out, reinterpret_cast<const char *>(value), static_cast<size_t>(words) * 4);
        fprintf(out, " (%d word%s)\n", words, words == 1 ? "" : "s");
        break;
    case SCRIPT_KIND_PORT:
        fprintf(out, " = port group %d pin %d fields %d %d %d %d\n", value[0], value[1], value[2], value[3],
                value[4], value[5]);
        break;
    case SCRIPT_KIND_REJECTED:
        fputs(" = rejected port value (no words)\n", out);
        break;
    default:
        fprintf(out, " = unknown kind %d (%d words)\n", kind, words);
        break;
    }
}

static void dump_block(FILE *out, const int32_t *block)
{
    int main_count = block[0];
    fprintf(out, "script V%d.%d.%d, %d main key%s, %zu bytes\n", block[1], block[2], block[3], main_count,
            main_count == 1 ? "" : "s", script_block_size(block));
    for (int i = 0; i < main_count; i++) {
        ScriptMainKey mk;
        memcpy(&mk, block + SCRIPT_HEADER_WORDS + SCRIPT_MAIN_KEY_WORDS * i, sizeof(mk));
        fputs("[", out);
        print_quoted(out, mk.name, sizeof(mk.name));
        fprintf(out, "] %d key%s\n", mk.key_count, mk.key_count == 1 ? "" : "s");
        for (int j = 0; j < mk.key_count; j++) {
            ScriptSubKey k;
            memcpy(&k, block + mk.first_key + SCRIPT_SUB_KEY_WORDS * j, sizeof(k));
            dump_key(out, block, k);
        }
    }
}

// ---- check ------------------------------------------------------------------

// What the program's own code writes on stdout while the tool asks it things
// (the parser's and the row counter's lines) is caught in a file.
struct Capture {
    int saved_fd;
    FILE *file;
};

static int capture_begin(Capture *c)
{
    fflush(stdout);
    c->file = tmpfile();
    c->saved_fd = dup(STDOUT_FILENO);
    if (!c->file || c->saved_fd < 0 || dup2(fileno(c->file), STDOUT_FILENO) < 0) {
        perror("pcba-script: capturing the program's log");
        return -1;
    }
    return 0;
}

static std::string capture_end(Capture *c)
{
    fflush(stdout);
    dup2(c->saved_fd, STDOUT_FILENO);
    close(c->saved_fd);
    std::string text;
    rewind(c->file);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), c->file)) > 0)
        text.append(buf, n);
    fclose(c->file);
    return text;
}

struct Warning {
    int line;   // 0: the file as a whole
    std::string text;
};

static std::vector<Warning> warnings;

// A name or text of the script as it reads in a message: bytes that a
// terminal shows as they are, escapes for controls.
static std::string shown(const char *bytes, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n && bytes[i] != '\0'; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        char esc[8];
        if (c < 0x20 || c == 0x7f) {
            snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A warning; the names and texts of the script in it show their controls
// escaped.
static void warn(int line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void warn(int line, const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    warnings.push_back({line, shown(buf, strlen(buf))});
}

static const char *kind_word(int kind)
{
    return kind == SCRIPT_KIND_INT ? "a number" : "a text";
}

// A known item name that differs from name only in case, or null; the
// launcher matches exactly.
static const char *item_named_alike(const char *name)
{
    for (const ItemRecord &item : item_records())
        if (strcasecmp(item.name, name) == 0)
            return item.name;
    return nullptr;
}

struct CheckScript {
    const int32_t *block;
    const ScriptLineMap *lines;
    int main_count;
    int keys_start;   // word offset of the key table
};

static ScriptMainKey main_key_at(const CheckScript &cs, int i)
{
    ScriptMainKey mk;
    memcpy(&mk, cs.block + SCRIPT_HEADER_WORDS + SCRIPT_MAIN_KEY_WORDS * i, sizeof(mk));
    mk.name[SCRIPT_NAME_BYTES - 1] = '\0';
    return mk;
}

static ScriptSubKey key_at(const CheckScript &cs, int index)
{
    ScriptSubKey k;
    memcpy(&k, cs.block + cs.keys_start + SCRIPT_SUB_KEY_WORDS * index, sizeof(k));
    k.name[SCRIPT_NAME_BYTES - 1] = '\0';
    return k;
}

static int key_kind(const ScriptSubKey &k) { return static_cast<int>(static_cast<uint32_t>(k.pattern) >> 16); }
static int key_words(const ScriptSubKey &k) { return static_cast<int>(static_cast<uint32_t>(k.pattern) & 0xFFFF); }

// The main key whose key table holds key index, or -1.
static int main_key_of_key(const CheckScript &cs, int index)
{
    for (int i = 0; i < cs.main_count; i++) {
        ScriptMainKey mk = main_key_at(cs, i);
        int first = (mk.first_key - cs.keys_start) / SCRIPT_SUB_KEY_WORDS;
        if (index >= first && index < first + mk.key_count)
            return i;
    }
    return -1;
}

// The value's kind against what its reader expects, and a text's length
// against the words the reader asks for.
static void check_key_kind(const CheckScript &cs, const char *section, const ScriptSubKey &k, int line,
                           const ScriptKeyRead *read)
{
    int kind = key_kind(k);
    const int32_t *value = cs.block + k.value;
    if (kind == SCRIPT_KIND_REJECTED) {
        warn(line, "\"%s\" of [%s]: the parser rejects this port value and keeps the key without a value",
             k.name, section);
        return;
    }
    if (!read)
        return;
    if (kind == SCRIPT_KIND_PORT) {
        warn(line, "\"%s\" of [%s] is read as %s, but this value is a port value: the reader gets zeros",
             k.name, section, kind_word(read->kind));
    } else if (read->kind == SCRIPT_KIND_STRING && kind == SCRIPT_KIND_INT) {
        warn(line,
             "\"%s\" of [%s] is read as a text, but this value is the number %d (a value that starts with "
             "a digit is a number): put it in double quotes",
             k.name, section, value[0]);
    } else if (read->kind == SCRIPT_KIND_INT && kind == SCRIPT_KIND_STRING) {
        int32_t as_read = 0;
        memcpy(&as_read, value, key_words(k) > 0 ? 4 : 0);
        std::string text = shown(reinterpret_cast<const char *>(value), static_cast<size_t>(key_words(k)) * 4);
        warn(line,
             "\"%s\" of [%s] is read as a number, but this value is the text \"%s\", which reads as %d: "
             "write it as a number, without quotes",
             k.name, section, text.c_str(), as_read);
    } else if (kind == SCRIPT_KIND_STRING) {
        size_t length = strnlen(reinterpret_cast<const char *>(value), static_cast<size_t>(key_words(k)) * 4);
        size_t most = static_cast<size_t>(read->words) * 4 - 1;
        if (length > most)
            warn(line, "\"%s\" of [%s] is %zu bytes long, but its reader keeps at most %zu", k.name, section,
                 length, most);
    }
}

// Whether a list of names joined by ", " holds name.
static bool list_has(const std::string &list, const char *name)
{
    std::string padded = ", " + list + ", ";
    return padded.find(", " + std::string(name) + ", ") != std::string::npos;
}

// Every key of main key i: read or never read, of the kind its reader
// expects. Sections of a name seen before are looked at for the keys the
// program never reads there.
static void check_keys(const CheckScript &cs, int i, bool known_item, int first_same)
{
    ScriptMainKey mk = main_key_at(cs, i);
    int first = (mk.first_key - cs.keys_start) / SCRIPT_SUB_KEY_WORDS;
    std::string shadowed;
    for (int j = 0; j < mk.key_count; j++) {
        int index = first + j;
        ScriptSubKey k = key_at(cs, index);
        int line = cs.lines->key_line[index];
        int read_index = script_key_index(mk.name, k.name);
        if (read_index != index) {
            if (key_kind(k) == SCRIPT_KIND_REJECTED)
                check_key_kind(cs, mk.name, k, line, nullptr);
            int owner = main_key_of_key(cs, read_index);
            if (owner == i)
                warn(line, "\"%s\" again in [%s] (first at line %d): this one is never read", k.name, mk.name,
                     cs.lines->key_line[read_index]);
            else if (!list_has(shadowed, k.name))
                shadowed += (shadowed.empty() ? "" : ", ") + std::string(k.name);
            continue;
        }
        const ScriptKeyRead *read = item_key_read(mk.name, k.name);
        if (!read && known_item && key_kind(k) != SCRIPT_KIND_REJECTED)
            warn(line, "\"%s\" of [%s] is read by nothing", k.name, mk.name);
        check_key_kind(cs, mk.name, k, line, read);
    }
    if (first_same >= 0) {
        int first_line = cs.lines->main_key_line[first_same];
        if (shadowed.empty())
            warn(cs.lines->main_key_line[i],
                 "[%s] again (first at line %d): every look-up by this name reads the first [%s] first",
                 mk.name, first_line, mk.name);
        else
            warn(cs.lines->main_key_line[i],
                 "[%s] again (first at line %d): the first [%s] has %s, so these keys of this one are never "
                 "read",
                 mk.name, first_line, mk.name, shadowed.c_str());
    }
}

// Whether main key i becomes a case, in the program's words: its
// "display_name" and "activated" as every look-up by its name finds them.
static void check_case_keys(const CheckScript &cs, int i)
{
    ScriptMainKey mk = main_key_at(cs, i);
    int header = cs.lines->main_key_line[i];
    int name_index = script_key_index(mk.name, "display_name");
    if (name_index < 0) {
        warn(header, "[%s] has no \"display_name\": it is not a test case", mk.name);
    } else {
        ScriptSubKey k = key_at(cs, name_index);
        if (key_kind(k) == SCRIPT_KIND_STRING && key_words(k) == 0)
            warn(cs.lines->key_line[name_index], "\"display_name\" of [%s] is empty: it is not a test case",
                 mk.name);
    }
    int on_index = script_key_index(mk.name, "activated");
    if (on_index < 0) {
        warn(header, "[%s] has no \"activated\": it is not a test case", mk.name);
        return;
    }
    ScriptSubKey k = key_at(cs, on_index);
    if (key_kind(k) != SCRIPT_KIND_INT)
        return;   // the kind check has said what it reads as
    int32_t on = cs.block[k.value];
    if (on != 0 && on != 1)
        warn(cs.lines->key_line[on_index],
             "\"activated\" of [%s] is %d, neither 0 nor 1: only 1 runs the case, so it is left out", mk.name,
             on);
}

// One case as the listing shows it.
struct PlannedCase {
    TestCase *tc;
    bool manual;
    int line;                 // its section's header line
    const ItemRecord *item;   // null for a name that is no item
    bool built;
    RowUse use;
    int line_row;             // the row its result line shows in; PRINT_ROW_NONE for none
    bool wants_row;           // its item takes a row of the result rows
};

// The automatic heading's row, in the columns of the case lines.
static void print_heading(int row)
{
    printf("  %5s  %-9s  %4d  %4s  %-10s  \"%s\"\n", "", "heading", row, "", "", "自动测试");
}

// The lines the parser dropped or read other than they look, each with
// what the parser did with it.
static void check_line_notes(const CheckScript &cs)
{
    const ScriptLineMap &lines = *cs.lines;
    int count = lines.note_count < SCRIPT_MAX_NOTES ? lines.note_count : SCRIPT_MAX_NOTES;
    for (int i = 0; i < count; i++) {
        const ScriptNote &n = lines.notes[i];
        std::string owner = n.main_key >= 0 ? main_key_at(cs, n.main_key).name : "";
        const char *text = n.excerpt;
        switch (n.what) {
        case SCRIPT_NOTE_NO_EQUALS:
            warn(n.line, "\"%s\" has no \"=\": the parser drops this line", text);
            break;
        case SCRIPT_NOTE_BEFORE_HEADER:
            warn(n.line, "\"%s\" comes before the first section header: the parser drops this line", text);
            break;
        case SCRIPT_NOTE_INDENTED_HEADER:
            if (n.dropped)
                warn(n.line,
                     "\"%s\" is no section header, as a blank comes before its \"[\": the parser drops this line, "
                     "and the keys under it go to [%s]",
                     text, owner.c_str());
            else
                warn(n.line,
                     "\"%s\" is no section header, as a blank comes before its \"[\": the parser reads it as a key "
                     "of [%s], and the keys under it go there too",
                     text, owner.c_str());
            break;
        case SCRIPT_NOTE_INDENTED_COMMENT:
            warn(n.line,
                 "\"%s\" is no comment, as a blank comes before its \";\": the parser reads it as a key of [%s]",
                 text, owner.c_str());
            break;
        case SCRIPT_NOTE_NO_BRACKET:
            warn(n.line, "\"%s\" has no \"]\": the parser takes the section's name to the end of the line, [%s]",
                 text, owner.c_str());
            break;
        case SCRIPT_NOTE_AFTER_BRACKET:
            warn(n.line, "\"%s\": the parser ignores the text after \"]\"", text);
            break;
        case SCRIPT_NOTE_NAME_CUT:
            warn(n.line, "\"%s\": a name longer than %d characters, which the parser cuts to its first %d", text,
                 SCRIPT_NAME_BYTES - 1, SCRIPT_NAME_BYTES - 1);
            break;
        case SCRIPT_NOTE_VALUE_CUT:
            warn(n.line, "\"%s\": a value longer than 127 characters, which the parser cuts to its first 127",
                 text);
            break;
        case SCRIPT_NOTE_NUMBER_TAIL: {
            // A number where a text is read has its own warning.
            ScriptSubKey k = key_at(cs, n.key);
            const ScriptKeyRead *read = item_key_read(owner.c_str(), k.name);
            if (read && read->kind == SCRIPT_KIND_STRING)
                break;
            warn(n.line, "\"%s\": the parser reads the number %d and ignores what follows its digits", text,
                 cs.block[k.value]);
            break;
        }
        case SCRIPT_NOTE_QUOTE_TAIL:
            warn(n.line, "\"%s\": the parser ignores the text after the closing quote", text);
            break;
        case SCRIPT_NOTE_SEMICOLON:
            warn(n.line,
                 "\"%s\": the \";\" and what follows it are part of the value (a script has no comments at the "
                 "end of a line)",
                 text);
            break;
        case SCRIPT_NOTE_EMPTY_HEADER:
            break;   // the script did not load
        }
    }
    if (lines.note_count > count)
        warn(0, "%d more lines that the parser drops or reads other than they look", lines.note_count - count);
}

static int parse_screen(const char *text, int *width, int *height)
{
    char *end;
    long w = strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X'))
        return -1;
    const char *h_text = end + 1;
    long h = strtol(h_text, &end, 10);
    if (end == h_text || *end != '\0' || w < 32 || h < 32 || w > 8192 || h > 8192)
        return -1;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return 0;
}

static int check_main(const char *path, int width, int height)
{
    static ScriptLineMap lines;
    Capture cap;
    if (capture_begin(&cap) != 0)
        return 2;
    lines.note_count = 0;
    int32_t *block = script_load_lines(path, &lines);
    std::string parse_log = capture_end(&cap);
    if (!block) {
        fputs(parse_log.c_str(), stderr);
        for (int i = 0; i < lines.note_count && i < SCRIPT_MAX_NOTES; i++)
            if (lines.notes[i].what == SCRIPT_NOTE_EMPTY_HEADER)
                fprintf(stderr, "%s:%d: error: \"[]\" is a section header without a name: the parser rejects the "
                                "whole script for it\n",
                        path, lines.notes[i].line);
        fprintf(stderr, "pcba-script: %s does not parse\n", path);
        return 2;
    }

    CheckScript cs{block, &lines, block[0], 0};
    cs.keys_start = SCRIPT_HEADER_WORDS + SCRIPT_MAIN_KEY_WORDS * cs.main_count;
    check_line_notes(cs);

    // The program's own steps, with its log caught: install the script, make
    // the cases, hand out the rows as the start-up and the items do.
    if (capture_begin(&cap) != 0)
        return 2;
    script_init(block);
    for (int i = 0; i < cs.main_count; i++) {
        ScriptMainKey mk = main_key_at(cs, i);
        int first_same = -1;
        for (int j = 0; j < i && first_same < 0; j++)
            if (strcmp(main_key_at(cs, j).name, mk.name) == 0)
                first_same = j;
        bool known = item_find(mk.name) != nullptr;
        if (!known) {
            const char *alike = item_named_alike(mk.name);
            if (alike)
                warn(lines.main_key_line[i], "[%s] is no item the program knows: did you mean [%s]?", mk.name,
                     alike);
            else
                warn(lines.main_key_line[i], "[%s] is no item the program knows: it would start nothing",
                     mk.name);
        }
        check_keys(cs, i, known, first_same);
        if (first_same < 0)
            check_case_keys(cs, i);
    }

    // The k-th case made stands for the k-th main key that makes one.
    std::vector<int> case_line;
    for (int i = 0; i < cs.main_count; i++) {
        char name[TEST_CASE_NAME_BYTES];
        int32_t display_name[16];
        if (main_key_makes_case(i, name, display_name))
            case_line.push_back(lines.main_key_line[i]);
    }
    int count = create_test_cases();

    std::vector<PlannedCase> plan;
    int manual_count = 0;
    for (int list = 0; list < 2; list++) {
        TestCase *head = list == 0 ? manual_test_cases() : auto_test_cases();
        for (TestCase *tc = head->next; tc != head; tc = tc->next) {
            PlannedCase pc{tc, list == 0, 0, nullptr, false, ROW_USE_NONE, PRINT_ROW_NONE, false};
            size_t index = static_cast<size_t>(tc->config->index);
            pc.line = index < case_line.size() ? case_line[index] : 0;
            pc.item = item_find(tc->config->name);
            pc.built = pc.item && pc.item->entry;
            pc.use = pc.built ? pc.item->row_use : ROW_USE_NONE;
            plan.push_back(pc);
            manual_count += pc.manual;
        }
    }

    // Rows: the manual rows first, then the result rows from the bottom in
    // the order the threads take them: at their start, manual cases before
    // automatic ones, then those that take theirs at their verdict.
    bool have_screen = graphics_init_memory(width, height) == 0;
    int bottom = result_row_bottom(height);
    int heading = auto_heading_row(manual_count);
    set_cur_print_y(bottom);
    set_print_row_limit(heading + 1);
    for (PlannedCase &pc : plan)
        if (pc.manual)
            pc.line_row = assign_manual_row(pc.tc);
    for (int late = 0; late < 2; late++) {
        for (PlannedCase &pc : plan) {
            bool at_start = pc.use == ROW_USE_ALWAYS || (pc.use == ROW_USE_UNLESS_SET && !pc.manual);
            if (late ? pc.use != ROW_USE_AT_VERDICT : !at_start)
                continue;
            pc.wants_row = true;
            pc.line_row = pc.use == ROW_USE_UNLESS_SET ? take_result_row(pc.tc) : alloc_print_row();
        }
    }
    capture_end(&cap);
    if (!have_screen) {
        fprintf(stderr, "pcba-script: no %d x %d screen can be had\n", width, height);
        free(block);
        return 2;
    }

    if (count == 0)
        warn(0, "no section is a test case: the program stops at start-up (\"%s%s\")", "(warn): ",
             "core: NO TEST CASE to be run");
    for (const PlannedCase &pc : plan) {
        if (pc.manual && pc.tc->row.load() > bottom)
            warn(pc.line, "manual case [%s] gets row %d, below the last row (%d) of a %d x %d screen",
                 pc.tc->config->name, pc.tc->row.load(), bottom, width, height);
        if (pc.wants_row && pc.line_row == PRINT_ROW_NONE && heading >= bottom)
            warn(pc.line,
                 "[%s] gets no result row: a %d x %d screen has no row for result lines under the automatic "
                 "heading in row %d",
                 pc.tc->config->name, width, height, heading);
        else if (pc.wants_row && pc.line_row == PRINT_ROW_NONE)
            warn(pc.line,
                 "[%s] gets no result row: a %d x %d screen has rows %d to %d for result lines, under the "
                 "automatic heading in row %d, and they are used up",
                 pc.tc->config->name, width, height, heading + 1, bottom, heading);
    }

    // A byte-order mark is read right; the note tells that the file has one.
    if (lines.byte_order_mark)
        printf("%s:1: note: the file starts with a UTF-8 byte-order mark (as Windows editors save UTF-8), "
               "which the parser skips\n",
               path);
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const Warning &a, const Warning &b) { return a.line < b.line; });
    for (const Warning &w : warnings) {
        if (w.line > 0)
            printf("%s:%d: warning: %s\n", path, w.line, w.text.c_str());
        else
            printf("%s: warning: %s\n", path, w.text.c_str());
    }

    printf("%s: %d case%s (%d manual, %d automatic) on a %d x %d screen, rows 0 to %d, in the order the "
           "program starts them:\n",
           path, count, count == 1 ? "" : "s", manual_count, count - manual_count, width, height, bottom);
    printf("  start  list       row  line  section     display name\n");
    int start = 0;
    for (const PlannedCase &pc : plan) {
        if (!pc.manual && start == manual_count)
            print_heading(heading);
        start++;
        std::string note;
        int shown_row = pc.manual ? pc.tc->row.load() : pc.line_row;
        if (!pc.item)
            note = "unknown item, starts nothing";
        else if (!pc.built)
            note = "not in this build, starts nothing";
        else if (pc.use == ROW_USE_NONE)
            note = "writes no result line";
        else if (pc.wants_row && pc.line_row == PRINT_ROW_NONE)
            note = "no row left for its result line";
        else if (pc.manual && pc.wants_row)
            note = "its line shows in row " + std::to_string(pc.line_row);
        if (pc.use == ROW_USE_AT_VERDICT && pc.line_row != PRINT_ROW_NONE)
            note += std::string(note.empty() ? "" : "; ") + "row taken when its verdict is known";
        char row_text[16];
        if (shown_row == PRINT_ROW_NONE || (!pc.manual && !pc.wants_row))
            snprintf(row_text, sizeof(row_text), "-");
        else
            snprintf(row_text, sizeof(row_text), "%d", shown_row);
        std::string display = shown(pc.tc->config->display_name, sizeof(pc.tc->config->display_name));
        std::string section = shown(pc.tc->config->name, sizeof(pc.tc->config->name));
        printf("  %5d  %-9s  %4s  %4d  %-10s  \"%s\"%s%s\n", start, pc.manual ? "manual" : "automatic", row_text,
               pc.line, section.c_str(), display.c_str(), note.empty() ? "" : "  ", note.c_str());
    }
    if (manual_count == count && count > 0)
        print_heading(heading);
    printf("%zu warning%s\n", warnings.size(), warnings.size() == 1 ? "" : "s");
    // The block stays installed: the cases point into what it gave them.
    return warnings.empty() ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 2;
    }
    if (argc >= 2 && strcmp(argv[1], "check") == 0) {
        const char *file = nullptr;
        int width = 1024, height = 600;
        for (int i = 2; i < argc; i++) {
            if (strcmp(argv[i], "--screen") == 0 && i + 1 < argc) {
                if (parse_screen(argv[++i], &width, &height) != 0) {
                    fprintf(stderr, "pcba-script: --screen takes WIDTHxHEIGHT, 32 to 8192 each: %s\n", argv[i]);
                    return 2;
                }
            } else if (!file && argv[i][0] != '-') {
                file = argv[i];
            } else {
                usage(stderr);
                return 2;
            }
        }
        if (!file) {
            usage(stderr);
            return 2;
        }
        return check_main(file, width, height);
    }
    if (argc != 3 || (strcmp(argv[1], "block") != 0 && strcmp(argv[1], "dump") != 0)) {
        usage(stderr);
        return 2;
    }
    int out_fd;
    int32_t *block = load_quietly(argv[2], &out_fd);
    if (!block) {
        fprintf(stderr, "pcba-script: %s does not parse\n", argv[2]);
        return 1;
    }
    int rc = 0;
    if (strcmp(argv[1], "block") == 0) {
        rc = write_all(out_fd, block, script_block_size(block));
    } else {
        FILE *out = fdopen(out_fd, "w");
        if (!out) {
            rc = -1;
        } else {
            dump_block(out, block);
            if (fflush(out) != 0 || ferror(out))
                rc = -1;
        }
    }
    if (rc != 0)
        perror("pcba-script: writing stdout");
    free(block);
    return rc == 0 ? 0 : 1;
}
