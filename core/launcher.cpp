// launcher: start-up of the board test. Owns the two case lists and the
// manual row counter; it starts each case by its main key name through the
// table of items, every case in a detached thread of its own.
#include "core/test_case.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "core/bounded_call.h"
#include "core/item_table.h"
#include "core/log.h"
#include "core/result_line.h"
#include "core/script.h"
#include "core/thread.h"
#include "ui/graphics.h"
#include "ui/input.h"
#include "ui/screen.h"

static constexpr const char *script_path = "/res/test_config.cfg";
static constexpr const char *banner = "QUIVEX PCBA TEST V2.3";
static constexpr const char *manual_heading = "手动测试";
static constexpr const char *auto_heading = "自动测试";

// List heads: records without a config whose links close each circle.
static TestCase manual_list{nullptr, {}, {}, &manual_list, &manual_list};
static TestCase auto_list{nullptr, {}, {}, &auto_list, &auto_list};
// The row last handed to a manual case; it starts at the manual heading's.
static constexpr int manual_heading_row = 1;
static int manual_print_y = manual_heading_row;

static void list_make_empty(TestCase *head)
{
    head->next = head;
    head->prev = head;
}

static void list_push_front(TestCase *head, TestCase *tc)
{
    tc->next = head->next;
    tc->prev = head;
    head->next->prev = tc;
    head->next = tc;
}

// The items' calls at the end of the run, which talk to devices, any of
// which may hang: the run goes on without a call once its limit has passed.
static void end_of_run_calls(ItemEndCall ItemRecord::*which)
{
    for (const ItemRecord &item : item_records()) {
        const ItemEndCall &call = item.*which;
        if (call.fn)
            call_bounded(call.name, call.limit_ms, call.fn, nullptr, 0, nullptr);
    }
}

TestCase *manual_test_cases() { return &manual_list; }
TestCase *auto_test_cases() { return &auto_list; }

int start_test_case(TestCase *tc)
{
    const char *name = tc->config->name;
    printf("%s\n", name);
    // A record without an entry is treated like a name that has none.
    const ItemRecord *item = item_find(name);
    if (!item || !item->entry) {
        printf(LAUNCH_UNSUPPORTED, name);
        return -1;
    }
    if (item->started)
        printf("%s\n", item->started);
    int rc = start_detached(item->entry, tc);
    if (rc != 0) {
        printf(item->failure, strerror(rc));
        return -1;
    }
    return 0;
}

int assign_manual_row(TestCase *tc)
{
    tc->row.store(++manual_print_y);
    screen_hold_row(manual_print_y);
    return manual_print_y;
}

int start_manual_test_item(TestCase *tc)
{
    assign_manual_row(tc);
    return start_test_case(tc);
}

int start_auto_test_item(TestCase *tc)
{
    printf(LAUNCH_AUTO_ITEM, tc->row.load(), tc->config->name);
    return start_test_case(tc);
}

// Whether the case's item judges itself by its line: a name with an item
// of the build whose verdict is not the operator's.
static bool judges_itself(const TestCase *tc)
{
    const ItemRecord *item = item_find(tc->config->name);
    return item && item->entry && item->verdict == VERDICT_ITEM;
}

int print_summary(TestCase *head)
{
    int status = 0;
    for (TestCase *tc = head->next; tc != head; tc = tc->next) {
        if (tc->result.load() == -1) {
            printf(LAUNCH_CASE_FAILED, tc->config->name);
            status = -1;
        }
    }
    // A case still testing was never verified, whatever its row shows:
    // an item blocked for good, or a thread that never started.
    for (TestCase *tc = head->next; tc != head; tc = tc->next) {
        if (tc->result.load() != -1 && tc->verdict.load() == 0 && judges_itself(tc)) {
            printf(LAUNCH_CASE_NOT_FINISHED, tc->config->name);
            status = -1;
        }
    }
    return status;
}

int auto_heading_row(int manual_count) { return manual_heading_row + manual_count + 1; }

// Copies a text value of the script into a field, bounded and terminated.
static void copy_words_text(char *out, size_t size, const int32_t *words, size_t word_bytes)
{
    size_t n = word_bytes < size - 1 ? word_bytes : size - 1;
    memcpy(out, words, n);
    out[n] = '\0';
}

bool main_key_makes_case(int index, char name[SCRIPT_NAME_BYTES], int32_t display_name[16])
{
    memset(name, 0, SCRIPT_NAME_BYTES);
    script_main_key_name(index, name);
    name[SCRIPT_NAME_BYTES - 1] = '\0';

    // Both keys are always looked up, so that what a lookup logs (a port
    // value, say) shows whichever of them is missing.
    int32_t activated[1];
    int have_name = script_fetch(name, "display_name", display_name, 16) == 0;
    int have_activated = script_fetch(name, "activated", activated, 1) == 0;
    if (!have_name || !have_activated)
        return false;
    return reinterpret_cast<const char *>(display_name)[0] != '\0' && activated[0] == 1;
}

int create_test_cases()
{
    int keys = script_main_key_count();
    TestCaseConfig *configs = static_cast<TestCaseConfig *>(calloc(keys > 0 ? keys : 1, sizeof(TestCaseConfig)));
    if (!configs) {
        log_error(LAUNCH_NO_MEMORY, strerror(errno));
        log_error(LAUNCH_CASES_FAILED, -1);
        return -1;
    }
    int count = 0;
    for (int i = 0; i < keys; i++) {
        char name[SCRIPT_NAME_BYTES];
        int32_t display_name[16];
        if (!main_key_makes_case(i, name, display_name))
            continue;

        TestCaseConfig *cfg = &configs[count];
        memcpy(cfg->name, name, sizeof(cfg->name));
        copy_words_text(cfg->display_name, sizeof(cfg->display_name), display_name, sizeof(display_name));
        cfg->activated = 1;
        int32_t words[4];
        if (script_fetch(name, "program", words, 4) == 0)
            copy_words_text(cfg->program, sizeof(cfg->program), words, sizeof(words));
        cfg->index = count;
        if (script_fetch(name, "category", words, 1) == 0)
            cfg->category = words[0];
        if (script_fetch(name, "run_type", words, 1) == 0)
            cfg->run_type = words[0];

        TestCase *tc = new (std::nothrow) TestCase{};
        if (!tc) {
            printf(LAUNCH_CASE_NO_MEMORY, cfg->index);
            log_error(LAUNCH_CASES_FAILED, -1);
            return -1;
        }
        tc->config = cfg;
        list_push_front(cfg->category != 0 ? &manual_list : &auto_list, tc);
        count++;
    }
    return count;
}

int pcba_main()
{
    // 1. From here on every line of the program goes to the serial console.
    log_open_console();

    // 2. The run goes on even when the display cannot be set up.
    graphics_init();
    input_init();
    input_thread_set_item_hooks(item_input_hooks());

    // 3. to 6. The text screen, the banner, the manual heading with its
    // frame, and the bottom row for the first result line.
    screen_init();
    int width = display_width();
    int height = display_height();
    int q = (width / 4) / 18;
    screen_printf(q - 9, 0, 0, 255, 0, 255, "%s\n", banner);
    screen_printf(q - 3, 1, 255, 255, 0, 255, "%s\n", manual_heading);
    screen_add_frame(255, 255, 0, 255, 0, 24, width / 2, 32, 3);
    set_cur_print_y(result_row_bottom(height));

    // 7. to 12. The cases of the script.
    list_make_empty(&manual_list);
    list_make_empty(&auto_list);
    manual_print_y = manual_heading_row;

    int32_t *block = script_load(script_path);
    if (!block) {
        fputs(LAUNCH_PARSE_FAILED, stdout);
        return -1;
    }
    int rc = script_init(block);
    if (rc != 0) {
        log_error(LAUNCH_INIT_FAILED, rc);
        return -1;
    }
    int count = create_test_cases();
    if (count < 0)
        return -1;
    log_msg(LAUNCH_TOTAL, count);
    if (count == 0) {
        log_warn(LAUNCH_NO_CASE);
        return -1;
    }

    // Result rows never climb above the one under the automatic heading,
    // which follows the last manual row. Some manual items take a result row
    // of their own as soon as their thread runs, so the limit is set before
    // the first of them starts.
    int manual_count = 0;
    for (TestCase *tc = manual_list.next; tc != &manual_list; tc = tc->next)
        manual_count++;
    set_print_row_limit(auto_heading_row(manual_count) + 1);
    // The heading's row is taken before the manual cases draw: a long line
    // of the last of them never runs into it.
    screen_hold_row(auto_heading_row(manual_count));

    // 13. Manual cases take rows 2, 3, ... from the head of their list.
    fputs(LAUNCH_MANUAL, stdout);
    for (TestCase *tc = manual_list.next; tc != &manual_list; tc = tc->next)
        start_manual_test_item(tc);

    // 14. The automatic heading right under the last manual case.
    screen_printf(q - 3, manual_print_y + 1, 255, 255, 0, 255, "%s\n", auto_heading);
    screen_add_frame(255, 255, 0, 255, 0, manual_print_y * 32 + 24, width / 2, 32, 3);

    // 15. Automatic cases take their rows from the bottom when they first print.
    fputs(LAUNCH_AUTO, stdout);
    for (TestCase *tc = auto_list.next; tc != &auto_list; tc = tc->next)
        start_auto_test_item(tc);

    // 16. The input thread ends when the operator holds a key for more than
    // four seconds; then the summary follows.
    run_input_thread();

    // 17. The camera preview stops before the summary.
    end_of_run_calls(&ItemRecord::stop);

    // 18. Only automatic cases are reported.
    int status = print_summary(&auto_list);

    // 19. The camera's devices and frame memory are released.
    end_of_run_calls(&ItemRecord::release);

    fputs(LAUNCH_OVER, stdout);
    return status;
}
