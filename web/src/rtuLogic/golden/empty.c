/*
 * Stores the host API table from the address given to Init and prints a message; a zero address
 * returns -2, and no task is started.
 */
#include "user_task.h"

static rtu_api_t* api = NULL;
static task_t g_task_id_trigger = 0U;
typedef struct
{
    float number_value;
    bool bool_value;
} rtu_var_slot_t;

static rtu_var_slot_t g_var_slots[1];
static rtu_chain_runtime_t g_chain_runtime[1];

PLUGIN_ENTRY int Init(uint32_t api_addr)
{
    int rc = TASK_ERR_CTX;
    api = (rtu_api_t*)(uintptr_t)api_addr;
    if (api == NULL)
    {
        return -2;
    }

    api->printf("plugin init\r\n");
    return TASK_OK;
}

PLUGIN void funcEnd(void) { return; }
