/*
 * Host harness for a generated user task: a recording API table, Init, then one
 * round of the trigger task and one run of every chain it woke. task_suspend
 * (and task_sleep inside the trigger task) jump back here, so the task loops run
 * exactly once. Every API call is printed as one line for the test to compare.
 */
#define _GNU_SOURCE
#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "user_task.h"

int Init(uint32_t api_addr);

/* Armed again before every task entry; a jump made before the first setjmp would have no valid
   target. */
static jmp_buf g_back;
/* Decides what task_sleep does: end the task while this is 1, only print while it is 0. */
static int g_in_trigger_task;
/* Slot i of this and the following arrays belongs to the task whose id is i + 1. */
static void (*g_tasks[64])(void);
/* Points at the program's own id variables, which are read again after Init returns and so must
   outlive it. */
static task_t* g_task_ids[64];
static int g_task_states[64];
static int g_task_count;
static int g_woken[64];
static float g_trigger_number;
static uint8_t g_trigger_bool;

static void print_bytes(const char* what, const uint8_t* data, unsigned len)
{
    printf("%s", what);
    for (unsigned i = 0; i < len; ++i) printf(" %02X", data[i]);
    printf("\n");
}

/* Returns the formatted length as printf would, not the length of the escaped line. "A\n" prints
   as print [A\x0A] and returns 2. */
static int mock_printf(const char* format, ...)
{
    char text[8192];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printf("print [");
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p)
    {
        /* The backslash is escaped too, so a literal \x0A in the text cannot be mistaken for an
           escaped newline. */
        if (*p < 0x20 || *p >= 0x7F || *p == '\\') printf("\\x%02X", *p);
        else putchar(*p);
    }
    printf("]\n");
    return n;
}

/* Ids start at 1, one above the slot. With HARNESS_SPAWN_FAIL set, even to an empty value, the
   call returns -5 before it prints, files the task or writes the id. */
static int mock_task_spawn(task_t* id, void (*entry)(void), uint8_t priority, int state)
{
    if (getenv("HARNESS_SPAWN_FAIL")) return -5;
    printf("spawn priority=%u state=%d\n", priority, state);
    g_tasks[g_task_count] = entry;
    g_task_ids[g_task_count] = id;
    g_task_states[g_task_count] = state;
    *id = (task_t)(g_task_count + 1);
    g_task_count++;
    return TASK_OK;
}

static void mock_timer_process(void) { printf("timer_process\n"); }
/* The clock stands still, so the output does not depend on when or how fast the harness runs. */
static uint32_t mock_now_ms(void) { return 1000U; }

/* Every poll fires, whatever its configuration says. The task must already have its id from the
   spawn call, because id minus 1 picks the slot to mark. */
static rtu_trigger_poll_result_t wake(rtu_chain_runtime_t* runtime, uint32_t max_runs, task_t* task, const char* kind)
{
    printf("poll %s max_runs=%u\n", kind, max_runs);
    runtime->trigger_number = g_trigger_number;
    runtime->trigger_bool = g_trigger_bool;
    runtime->busy = 1U;
    g_woken[*task - 1] = 1;
    return RTU_TRIGGER_POLL_FIRED;
}

/* Time and state are ignored, so period and delay are only printed and never waited for. */
static rtu_trigger_poll_result_t mock_poll_timer(rtu_chain_runtime_t* r, uint32_t now, uint32_t max_runs, task_t* task,
                                                 const rtu_timer_trigger_cfg_t* cfg, rtu_timer_trigger_state_t* state)
{
    (void)now;
    (void)state;
    printf("timer cfg period=%u delay=%u boot=%u\n", cfg->period_ms, cfg->start_delay_ms, cfg->run_on_boot);
    return wake(r, max_runs, task, "timer");
}

static rtu_trigger_poll_result_t mock_poll_analog(rtu_chain_runtime_t* r, uint32_t now, uint32_t max_runs, task_t* task,
                                                  const rtu_analog_trigger_cfg_t* cfg, rtu_analog_trigger_state_t* state)
{
    (void)now;
    (void)state;
    printf("analog cfg source=%u index=%u compare=%u t1=%g t2=%g hyst=%g debounce=%u\n", cfg->source, cfg->source_index, cfg->compare,
           (double)cfg->threshold1, (double)cfg->threshold2, (double)cfg->hysteresis, cfg->debounce_ms);
    return wake(r, max_runs, task, "analog");
}

static rtu_trigger_poll_result_t mock_poll_state(rtu_chain_runtime_t* r, uint32_t now, uint32_t max_runs, task_t* task,
                                                 const rtu_state_trigger_cfg_t* cfg, rtu_state_trigger_state_t* state)
{
    (void)now;
    (void)state;
    printf("state cfg source=%u index=%u edge=%u debounce=%u hold=%u\n", cfg->source, cfg->source_index, cfg->edge, cfg->debounce_ms,
           cfg->hold_ms);
    return wake(r, max_runs, task, "state");
}

/* BETWEEN includes both bounds and OUTSIDE excludes them: with bounds 5 and 10, a left value of 5
   is between and not outside. Only these two use right2. An operation without a case here yields
   false. */
static bool mock_compare(int op, float left, float right, float right2)
{
    bool result = false;
    switch (op)
    {
    case RTU_IR_COMPARE_OP_GT: result = left > right; break;
    case RTU_IR_COMPARE_OP_GE: result = left >= right; break;
    case RTU_IR_COMPARE_OP_LT: result = left < right; break;
    case RTU_IR_COMPARE_OP_LE: result = left <= right; break;
    case RTU_IR_COMPARE_OP_EQ: result = left == right; break;
    case RTU_IR_COMPARE_OP_NE: result = left != right; break;
    case RTU_IR_COMPARE_OP_BETWEEN: result = left >= right && left <= right2; break;
    case RTU_IR_COMPARE_OP_OUTSIDE: result = left < right || left > right2; break;
    default: break;
    }
    printf("compare op=%d %g %g %g -> %d\n", op, (double)left, (double)right, (double)right2, result);
    return result;
}

/* The line is printed even when HARNESS_RELAY_FAIL makes the call report failure, so the attempt
   stays visible. */
static bool mock_relay_set(uint8_t relay, bool on)
{
    printf("relay_set %u %d\n", relay, on);
    return getenv("HARNESS_RELAY_FAIL") == NULL;
}
static bool mock_relay_toggle(uint8_t relay)
{
    printf("relay_toggle %u\n", relay);
    return true;
}
/* Fixed answers: relays 2 and 4 read as on, the rest as off, whatever relay_set or relay_toggle
   did before. */
static bool mock_relay_get(uint8_t relay, bool* on)
{
    *on = relay == 2U || relay == 4U;
    return true;
}
/* Reports success without touching the pulse or the runtime, so async_pending keeps its value. */
static bool mock_pulse_async(rtu_async_relay_pulse_t* pulse, rtu_chain_runtime_t* runtime, uint8_t relay, uint32_t pulse_ms)
{
    (void)pulse;
    (void)runtime;
    printf("pulse_async %u %u\n", relay, pulse_ms);
    return true;
}
static bool mock_uart1(uint8_t* data, uint16_t len)
{
    print_bytes("uart1", data, len);
    return true;
}
static bool mock_uart2(uint8_t* data, uint16_t len)
{
    print_bytes("uart2", data, len);
    return true;
}
static bool mock_lorawan(uint8_t* data, uint8_t len, uint8_t fport, bool confirmed)
{
    printf("lorawan fport=%u confirmed=%d", fport, confirmed);
    /* The empty label lets the bytes continue the line begun above, as in "lorawan fport=2
       confirmed=1 0A FF". */
    print_bytes("", data, len);
    return true;
}
/* Scales with the channel: 0 gives 0, 1 about 4000.4 and 2 about 8000.8, where truncating and
   rounding to an integer give different results. */
static bool mock_ai(uint8_t channel, float* value)
{
    *value = 4000.4f * (float)channel;
    return true;
}
static bool mock_av(uint8_t channel, float* value)
{
    *value = 1000.6f * (float)channel;
    return true;
}

/* In a chain the call prints and returns at once, so the steps after the delay still run. */
void task_sleep(uint32_t ms)
{
    if (g_in_trigger_task) longjmp(g_back, 1);
    printf("sleep %u\n", ms);
}
void task_sleep_until(uint32_t ms) { printf("sleep_until %u\n", ms); }
/* Jumps whichever task is named, so code after a suspend call is not reached. */
void task_suspend(task_t* task)
{
    (void)task;
    longjmp(g_back, 1);
}

int main(int argc, char** argv)
{
    /* A missing argument counts as zero. */
    g_trigger_number = argc > 1 ? (float)atof(argv[1]) : 0.0f;
    g_trigger_bool = (uint8_t)(argc > 2 ? atoi(argv[2]) : 0);
    /* The firmware hands over the table's address as 32 bits. */
    rtu_api_t* api = mmap(NULL, sizeof(rtu_api_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (api == MAP_FAILED) return 90;
    api->printf = mock_printf;
    api->task_spawn = mock_task_spawn;
    api->rtu_timer_process = mock_timer_process;
    api->now_ms = mock_now_ms;
    api->rtu_poll_timer_chain = mock_poll_timer;
    api->rtu_poll_analog_chain = mock_poll_analog;
    api->rtu_poll_state_chain = mock_poll_state;
    api->rtu_compare_number = mock_compare;
    api->relay_set = mock_relay_set;
    api->relay_toggle = mock_relay_toggle;
    api->relay_get = mock_relay_get;
    api->rtu_relay_pulse_async_start = mock_pulse_async;
    api->uart1_send = mock_uart1;
    api->uart2_send = mock_uart2;
    api->lorawan_send = mock_lorawan;
    api->ai_get_ua = mock_ai;
    api->av_get_mv = mock_av;

    /* MAP_32BIT keeps the mapping in the low address range, so the cast to 32 bits loses nothing. */
    int rc = Init((uint32_t)(uintptr_t)api);
    printf("init %d\n", rc);
    /* A refused Init still exits with 0; the line above carries the result code. */
    if (rc != TASK_OK) return 0;
    for (int i = 0; i < g_task_count; ++i)
    {
        if (g_task_states[i] != TASK_STATE_READY) continue;
        g_in_trigger_task = 1;
        /* setjmp gives 0 on the first pass and 1 after the jump, so the task is not entered twice.
           The index is unchanged in between and keeps its value. */
        if (setjmp(g_back) == 0) g_tasks[i]();
        /* Cleared before the chains run, or their first sleep would end them. */
        g_in_trigger_task = 0;
    }
    for (int i = 0; i < g_task_count; ++i)
    {
        /* A task polled several times still runs once, since the mark is only a flag. */
        if (!g_woken[i]) continue;
        printf("run task %u\n", *g_task_ids[i]);
        if (setjmp(g_back) == 0) g_tasks[i]();
    }
    /* Printed only when every started task came back, which tells a full run from one cut short. */
    printf("done\n");
    return 0;
}
