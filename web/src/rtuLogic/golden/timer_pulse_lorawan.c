/*
 * Runs two cooperating tasks: one polls a timer trigger configured for 60000 ms, the other pulses
 * relay 1 and then sends a two-byte LoRaWAN payload. They share g_chain_runtime[0] and the chain
 * task's handle, both of which are passed to each poll. Init must store the API pointer before
 * spawning either task, because both call through it.
 */
#include "user_task.h"

static rtu_api_t* api = NULL;
static task_t g_task_id_trigger = 0U;
static task_t g_task_id_chain_1 = 0U;

typedef struct
{
    float number_value;
    bool bool_value;
} rtu_var_slot_t;

static rtu_var_slot_t g_var_slots[1];
static rtu_chain_runtime_t g_chain_runtime[1];

/* Chain 1: timer trigger config. */
static const rtu_timer_trigger_cfg_t g_chain_timer_cfg_1 =
{
    .period_ms = 60000U,
    .start_delay_ms = 0U,
    .run_on_boot = 0U,
};
static rtu_timer_trigger_state_t g_chain_timer_state_1 = {0};

/* Chain 1: timer trigger polling. */
PLUGIN static void poll_trigger_chain_1(uint32_t now_ms)
{
    rtu_trigger_poll_result_t poll = api->rtu_poll_timer_chain(&g_chain_runtime[0], now_ms, 0U, &g_task_id_chain_1, &g_chain_timer_cfg_1, &g_chain_timer_state_1);

    if (poll == RTU_TRIGGER_POLL_ERROR)
    {
        return;
    }
}

/* Unified trigger task: processes timer callbacks and polls trigger sources every 10ms. */
PLUGIN static void task_loop_triggers(void)
{
    task_start();

    for(;;)
    {
        api->rtu_timer_process();

        uint32_t now_ms = api->now_ms();

        poll_trigger_chain_1(now_ms);

        task_sleep(10U);
    }

    task_end();
}

/* Chain 1: execution task, only runs after the trigger task wakes it. */
PLUGIN static void task_loop_chain_1(void)
{
    task_start(
        float trigger_number;
        uint8_t trigger_bool;
    );

    for(;;)
    {
        _ctx.trigger_number = g_chain_runtime[0].trigger_number;
        _ctx.trigger_bool = g_chain_runtime[0].trigger_bool;

        /* Single-pass block: a break on failure skips the remaining steps but still reaches the
           wait and run accounting below. */
        do
        {
            if (!api->relay_set(1U, true))
            {
                api->printf("chain 1: relay 1 pulse start failed\r\n");
                break;
            }
            /* Holds the relay on for 500 ms between the two relay_set calls. */
            task_sleep(500U);
            if (!api->relay_set(1U, false))
            {
                api->printf("chain 1: relay 1 pulse end failed\r\n");
                break;
            }

            /* The length passed below, 2U, has to change along with this array. */
            static const uint8_t payload_1_1[] = { 0xAA, 0x55 };
            if (!api->lorawan_send((uint8_t*)payload_1_1, 2U, 1U, false))
            {
                api->printf("chain 1: lorawan send failed\r\n");
                break;
            }
        } while (0);

        /* Rechecks every 10 ms, so the run is counted and busy cleared only once async_pending
           reaches 0. */
        while (g_chain_runtime[0].async_pending > 0U)
        {
            task_sleep(10U);
        }

        g_chain_runtime[0].run_count++;
        g_chain_runtime[0].busy = 0U;
        task_suspend(NULL);
    }

    task_end();
}

PLUGIN_ENTRY int Init(uint32_t api_addr)
{
    int rc = TASK_ERR_CTX;
    api = (rtu_api_t*)(uintptr_t)api_addr;
    if (api == NULL)
    {
        return -2;
    }

    api->printf("plugin init\r\n");
    /* Spawned suspended and before the trigger task, so the handle is filled in by the time
       polling uses it. */
    rc = api->task_spawn(&g_task_id_chain_1, task_loop_chain_1, 4U, TASK_STATE_SUSPENDED);
    if (rc != TASK_OK)
    {
        api->printf("task spawn err %d\r\n", rc);
        return rc;
    }

    rc = api->task_spawn(&g_task_id_trigger, task_loop_triggers, 4U, TASK_STATE_READY);
    if (rc != TASK_OK)
    {
        api->printf("task spawn err %d\r\n", rc);
        return rc;
    }

    return TASK_OK;
}

PLUGIN void funcEnd(void) { return; }
