// How long a link's store waits for the device to answer one wake request,
// for both links in one place. They differ on purpose: the Bluetooth store
// sends a second wake after a pause when the first gets no answer, the serial
// store sends one, so the Bluetooth bound is per request and the shorter.
export const WAKE_TIMEOUT_MS: Readonly<Record<'serial' | 'bluetooth', number>> = Object.freeze({
  serial: 7000,
  bluetooth: 6500,
});
