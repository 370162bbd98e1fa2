// item_table: every hardware item the program can start, one record each:
// the section name that starts it, its thread, its result line's label and
// row, the keys of its section it reads, the lines printed around its
// thread's start, who judges it, and what the end of the run asks of it.
// The launcher, the result rows' planning and the script check all read
// this one table. An item's label and keys are declared in its own header;
// its record points at them.
#pragma once

#include <span>

#include "core/bounded_call.h"
#include "core/result_line.h"
#include "core/script.h"

struct InputItemHooks;

using ItemEntry = void *(*)(void *);

// Who judges an item: the item itself, by its pass or fail line, or the
// operator watching the screen (keys, LCD, HDMI, codec, camera preview).
enum ItemVerdict : int {
    VERDICT_ITEM,
    VERDICT_OPERATOR,
};

// A call the end of the run makes on an item whether or not a case of it
// ran. Its devices may hang: the run goes on without it once limit_ms has
// passed, naming it in the log line.
struct ItemEndCall {
    BoundedFn fn;        // null: nothing to call
    const char *name;
    int limit_ms;
};

struct ItemRecord {
    const char *name;                      // section name, matched exactly
    ItemEntry entry;                       // null while the item is not part of the build
    const char *label;                     // its result line's first field; null when its
                                           // formats hold their own, or it writes no line
    RowUse row_use;                        // how its thread takes its result row
    std::span<const ScriptKeyRead> keys;   // the keys of its own section it reads
    const char *started;                   // printed before the thread starts, or null
    const char *failure;                   // printed with the error text when creation fails
    ItemVerdict verdict;
    ItemEndCall stop;                      // after the input thread, before the summary
    ItemEndCall release;                   // after the summary
};

// Every record, in the order the launcher searches them.
std::span<const ItemRecord> item_records();

// The first record named name (exactly, case-sensitively), or null.
const ItemRecord *item_find(const char *name);

// The keys the launcher reads of every section, whatever its item: each
// case's settings.
inline constexpr ScriptKeyRead case_keys_read[] = {
    {"display_name", SCRIPT_KIND_STRING, 16},
    {"activated", SCRIPT_KIND_INT, 1},
    {"program", SCRIPT_KIND_STRING, 4},
    {"category", SCRIPT_KIND_INT, 1},
    {"run_type", SCRIPT_KIND_INT, 1},
};

// How key of section main_key is read: by the section's item, when its
// record lists the key (the codec reads "program" as its mode, longer than
// the launcher's copy), else by the launcher as a case setting; null when
// nothing reads it.
const ScriptKeyRead *item_key_read(const char *main_key, const char *key);

// What the input thread hands the items: a lift's point to the camera's
// preview switch, released keys to the key item while it is armed.
const InputItemHooks *item_input_hooks();
