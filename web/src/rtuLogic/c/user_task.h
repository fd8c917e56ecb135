/*
 * Host stand-in for the RTU firmware's user-task interface, written from the
 * names the generated source uses. It lets the generated text be compiled with
 * a strict host compiler and run by a small harness; it is not the firmware.
 */
#ifndef USER_TASK_H
#define USER_TASK_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define PLUGIN
#define PLUGIN_ENTRY

#if defined(__GNUC__)
/* Has the compiler check the arguments from the second on against the format string, so a mismatch
   in generated text shows up when it is compiled. */
#define USER_TASK_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#else
#define USER_TASK_PRINTF_LIKE
#endif

/* Declares what a generated task program and its host share: task handles, status codes, trigger
   records and a table of function pointers. The program calls most services through the table,
   while the sleep and suspend functions are linked directly. For each trigger kind a poll function
   takes a read-only configuration, a writable state and the chain's runtime record, through which
   the trigger's values reach the chain. Both sides must be compiled against the same layout,
   because the table is handed over as a bare address. */
typedef uint32_t task_t;

/* A task's local context: task_start(fields) declares it, task_end() closes it. */
#define task_start(...) struct { int _pad; __VA_ARGS__ } _ctx; _ctx._pad = 0
/* Names _ctx, so it compiles only in a scope where task_start has declared it. */
#define task_end() ((void)_ctx)

void task_sleep(uint32_t ms);
void task_sleep_until(uint32_t ms);
void task_suspend(task_t* task);

enum { TASK_OK = 0, TASK_ERR_CTX = -1 };
/* Given at spawn: the harness enters READY tasks itself, and SUSPENDED ones only after a poll has
   woken them. */
enum { TASK_STATE_READY = 1, TASK_STATE_SUSPENDED = 2 };

typedef enum
{
    RTU_TRIGGER_POLL_IDLE = 0,
    RTU_TRIGGER_POLL_FIRED = 1,
    RTU_TRIGGER_POLL_ERROR = -1
} rtu_trigger_poll_result_t;

/* BETWEEN and OUTSIDE need a second bound. The harness evaluates the operations up to OUTSIDE and
   answers false for DELTA and those after it. */
enum
{
    RTU_IR_COMPARE_OP_GT = 1,
    RTU_IR_COMPARE_OP_GE = 2,
    RTU_IR_COMPARE_OP_LT = 3,
    RTU_IR_COMPARE_OP_LE = 4,
    RTU_IR_COMPARE_OP_EQ = 5,
    RTU_IR_COMPARE_OP_NE = 6,
    RTU_IR_COMPARE_OP_BETWEEN = 7,
    RTU_IR_COMPARE_OP_OUTSIDE = 8,
    RTU_IR_COMPARE_OP_DELTA = 9,
    RTU_IR_COMPARE_OP_CONTAINS = 10,
    RTU_IR_COMPARE_OP_PREFIX = 11,
    RTU_IR_COMPARE_OP_SUFFIX = 12
};

enum
{
    RTU_TRIGGER_EDGE_RISING = 1,
    RTU_TRIGGER_EDGE_FALLING = 2,
    RTU_TRIGGER_EDGE_CHANGE = 3,
    RTU_TRIGGER_EDGE_HIGH = 4,
    RTU_TRIGGER_EDGE_LOW = 5
};

/* Numbered apart from the state sources below: 1 is AI here but DI there, so a source number means
   something only with its own configuration type. */
enum { RTU_TRIGGER_SOURCE_AI = 1, RTU_TRIGGER_SOURCE_AV = 2 };
enum { RTU_STATE_TRIGGER_SOURCE_DI = 1, RTU_STATE_TRIGGER_SOURCE_RELAY = 2 };

/* One chain's record, passed to its poll. The harness poll writes trigger_number, trigger_bool and
   busy, and leaves the other members as they were. */
typedef struct
{
    float trigger_number;
    uint8_t trigger_bool;
    uint32_t async_pending;
    uint32_t run_count;
    uint8_t disabled;
    uint8_t busy;
} rtu_chain_runtime_t;

typedef struct
{
    uint32_t period_ms;
    uint32_t start_delay_ms;
    uint32_t run_on_boot;
} rtu_timer_trigger_cfg_t;

/* Kept by the caller between polls, so it must outlive a single round of the trigger task. */
typedef struct
{
    uint32_t next_ms;
    uint8_t started;
} rtu_timer_trigger_state_t;

typedef struct
{
    uint32_t source;
    uint32_t source_index;
    uint32_t compare;
    float threshold1;
    float threshold2;
    float hysteresis;
    uint32_t debounce_ms;
} rtu_analog_trigger_cfg_t;

typedef struct
{
    float last_value;
    uint32_t since_ms;
    uint8_t armed;
} rtu_analog_trigger_state_t;

typedef struct
{
    uint32_t source;
    uint32_t source_index;
    uint32_t edge;
    uint32_t debounce_ms;
    uint32_t hold_ms;
} rtu_state_trigger_cfg_t;

typedef struct
{
    uint8_t last_level;
    uint32_t since_ms;
} rtu_state_trigger_state_t;

typedef struct
{
    uint8_t relay;
    uint32_t until_ms;
    uint8_t active;
} rtu_async_relay_pulse_t;

/* The harness fills the members by name, but a caller finds them by offset, so a change of order
   or type needs both sides rebuilt. */
typedef struct
{
    int (*printf)(const char* format, ...) USER_TASK_PRINTF_LIKE;
    /* Writes the new task's id through the first argument; the poll functions later take a pointer
       to that id to say which task to wake. */
    int (*task_spawn)(task_t* id, void (*entry)(void), uint8_t priority, int state);
    void (*rtu_timer_process)(void);
    uint32_t (*now_ms)(void);
    rtu_trigger_poll_result_t (*rtu_poll_timer_chain)(rtu_chain_runtime_t* runtime, uint32_t now_ms, uint32_t max_runs, task_t* task,
                                                      const rtu_timer_trigger_cfg_t* cfg, rtu_timer_trigger_state_t* state);
    rtu_trigger_poll_result_t (*rtu_poll_analog_chain)(rtu_chain_runtime_t* runtime, uint32_t now_ms, uint32_t max_runs, task_t* task,
                                                       const rtu_analog_trigger_cfg_t* cfg, rtu_analog_trigger_state_t* state);
    rtu_trigger_poll_result_t (*rtu_poll_state_chain)(rtu_chain_runtime_t* runtime, uint32_t now_ms, uint32_t max_runs, task_t* task,
                                                      const rtu_state_trigger_cfg_t* cfg, rtu_state_trigger_state_t* state);
    /* Takes right2 for every operation, even those that compare against a single value. */
    bool (*rtu_compare_number)(int op, float left, float right, float right2);
    bool (*relay_set)(uint8_t relay, bool on);
    bool (*relay_toggle)(uint8_t relay);
    bool (*relay_get)(uint8_t relay, bool* on);
    bool (*rtu_relay_pulse_async_start)(rtu_async_relay_pulse_t* pulse, rtu_chain_runtime_t* runtime, uint8_t relay, uint32_t pulse_ms);
    bool (*uart1_send)(uint8_t* data, uint16_t len);
    bool (*uart2_send)(uint8_t* data, uint16_t len);
    /* The length is 8 bits wide here, so one call carries at most 255 bytes, against 65535 for the
       UART senders. */
    bool (*lorawan_send)(uint8_t* data, uint8_t len, uint8_t fport, bool confirmed);
    /* The reading comes back through value, and the return only tells success. */
    bool (*ai_get_ua)(uint8_t channel, float* value);
    bool (*av_get_mv)(uint8_t channel, float* value);
} rtu_api_t;

#endif
