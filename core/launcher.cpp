// launcher: start-up of the board test.
#include "core/test_case.h"

#include <cstdio>

#include "core/log.h"
#include "core/script.h"

static constexpr const char *script_path = "/res/test_config.cfg";

int pcba_main()
{
    log_open_console();

    int32_t *block = script_load(script_path);
    if (!block) {
        printf("parse script failed\n");
        return -1;
    }
    int rc = script_init(block);
    if (rc != 0) {
        log_error("core: init script failed(%d)\n", rc);
        return -1;
    }
    return 0;
}
