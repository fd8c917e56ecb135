/** Where the Bluetooth upgrade task is kept in local storage. */
export const OTA_TASK_STORAGE_KEY = 'mobile-ota-task-v1';
